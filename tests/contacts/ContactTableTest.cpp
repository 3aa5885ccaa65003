/*
 * Tests the contact table, a fixed set of hash buckets keyed by byte strings, and the plugin code
 * that fills it from the address book. The first group checks the table alone: its hash, exact key
 * matching, in-place replacement and the order of Keys(), which goes bucket by bucket with the
 * newest key first inside each. The second group uses the plugin-state fixture to write an address
 * book and key files, then checks how ContactKeyFor picks a key and what RefreshContact stores.
 * The last group runs BuddyListChangeHandler over cases that each give a former and a new address
 * book.
 */
#include "contacts/ContactTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PluginStateFixture.h"
#include "contacts/AddressBook.h"
#include "state/SharedContacts.h"

namespace zk {
namespace {

using test::BookContact;
using test::SomeWindow;

// --- The table itself -------------------------------------------------------

TEST(ContactTableHash, GivesTheKnownValuesAndBuckets) {
    struct Case {
        std::string key;
        std::uint32_t hash;
        std::size_t bucket;
    };
    // The expected values fit a hash that starts at 0 and takes h * 33 + byte for each byte read
    // as signed, with the bucket being the hash mod 17. For "Ala" that is (65 * 33 + 108) * 33 +
    // 97 = 74446, and 74446 mod 17 = 3.
    const Case cases[] = {
        {"Ala", 74446, 3},
        {"12345", 59964287, 0},
        {"\xB9", 4294967225u, 15},  // a byte from 0x80 up counts as negative: -71
        {"", 0, 0},
        {"0", 48, 14},
        {"A", 65, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hash, ContactTable::HashKey(c.key)) << c.key;
        EXPECT_EQ(c.bucket, ContactTable::BucketOf(c.key)) << c.key;
    }
}

// Keys compare as raw bytes, with no case folding, trimming or prefix match.
TEST(ContactTable, MatchesKeysByteForByte) {
    ContactTable table;
    ContactEntry ala;
    ala.uin = 123;
    table.Store("Ala", ala);
    ASSERT_TRUE(table.Find("Ala"));
    EXPECT_EQ(123u, table.Find("Ala")->uin);
    for (const char* other : {"ala", "ALA", "Ala ", " Ala", "Al", "Ala\xB9"}) {
        EXPECT_FALSE(table.Find(other)) << other;
    }
}

// FindOrCreate returns a reference into the table, so the write through it lands in the stored
// record. A second call with the same key returns that record instead of adding one.
TEST(ContactTable, FindOrCreateAddsOneEmptyRecord) {
    ContactTable table;
    table.FindOrCreate("Nobody").chatWindow = SomeWindow(1);
    EXPECT_EQ(1u, table.Size());
    ContactEntry expected;
    expected.chatWindow = SomeWindow(1);
    EXPECT_EQ(expected, table.FindOrCreate("Nobody"));  // the same record, not a second one
    EXPECT_EQ(1u, table.Size());
    EXPECT_EQ(0u, table.Find("Nobody")->uin);
}

// Store overwrites every field, the stored name included, while the record keeps its place in its
// bucket's chain.
TEST(ContactTable, StoreReplacesTheWholeRecordInPlace) {
    ContactTable table;
    table.Store("0", {"0", 1, "fp", true, SomeWindow(1)});
    table.Store("A", {"A", 2, {}, false, nullptr});
    table.Store("0", {"x", 3, {}, false, nullptr});
    const ContactEntry expected{"x", 3, {}, false, nullptr};
    EXPECT_EQ(expected, table.Find("0"));
    // "0" and "A" share bucket 14; overwriting "0" does not move it in front.
    EXPECT_EQ((std::vector<std::string>{"A", "0"}), table.Keys());
}

// Keys() walks the buckets from 0 upward, and within a bucket a newly created key goes in front.
TEST(ContactTable, IteratesBucketsInOrderNewestFirstWithinEach) {
    ContactTable table;
    for (const char* key : {"Ala", "0", "12345", "A"}) {
        table.FindOrCreate(key);
    }
    // Buckets 0 ("12345"), 3 ("Ala"), 14 ("A" put in front of "0").
    EXPECT_EQ((std::vector<std::string>{"12345", "Ala", "A", "0"}), table.Keys());
}

// With a hundred keys, every one of the kBucketCount buckets is used. Keys() still lists each key
// exactly once in bucket order, newest first inside a bucket, and each key still finds its own
// uin.
TEST(ContactTable, KeepsSeventeenBucketsForAHundredContacts) {
    ContactTable table;
    std::map<std::string, int> insertedAt;
    for (int i = 0; i < 100; ++i) {
        const std::string key = "Kontakt " + std::to_string(i);
        table.FindOrCreate(key).uin = static_cast<std::uint32_t>(i);
        insertedAt[key] = i;
    }
    ASSERT_EQ(100u, table.Size());
    const std::vector<std::string> keys = table.Keys();
    ASSERT_EQ(100u, keys.size());
    EXPECT_EQ(100u, std::set<std::string>(keys.begin(), keys.end()).size());
    std::set<std::size_t> buckets;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        buckets.insert(ContactTable::BucketOf(keys[i]));
        if (i == 0) {
            continue;
        }
        const std::size_t previous = ContactTable::BucketOf(keys[i - 1]);
        const std::size_t current = ContactTable::BucketOf(keys[i]);
        ASSERT_LE(previous, current) << keys[i];
        if (previous == current) {
            // A larger insertion index on the earlier key means the newer key is listed first.
            EXPECT_GT(insertedAt[keys[i - 1]], insertedAt[keys[i]]) << "newest first in a bucket";
        }
    }
    EXPECT_EQ(ContactTable::kBucketCount, buckets.size());
    // Every record is still found under its key.
    for (const auto& [key, i] : insertedAt) {
        ASSERT_TRUE(table.Find(key));
        EXPECT_EQ(static_cast<std::uint32_t>(i), table.Find(key)->uin);
    }
}

// Remove reports whether the key was there and matches exactly as Find does. A removed key that is
// created again goes back to the front of its bucket.
TEST(ContactTable, RemoveAndClear) {
    ContactTable table;
    for (const char* key : {"0", "A", "Ala"}) {
        table.FindOrCreate(key);
    }
    EXPECT_TRUE(table.Remove("A"));
    EXPECT_FALSE(table.Remove("A"));
    EXPECT_FALSE(table.Remove("a"));
    EXPECT_EQ((std::vector<std::string>{"Ala", "0"}), table.Keys());
    table.FindOrCreate("A");  // back in front of its bucket
    EXPECT_EQ((std::vector<std::string>{"Ala", "A", "0"}), table.Keys());
    table.Clear();
    EXPECT_EQ(0u, table.Size());
    EXPECT_TRUE(table.Keys().empty());
    EXPECT_FALSE(table.Find("Ala"));
}

// --- Contact keys and RefreshContact ------------------------------------------

class ContactRefreshTest : public test::PluginStateTest {};

// A contact is keyed by its display name when the address book gives one, otherwise by its number
// printed as a signed 32-bit value, so 4294967295 becomes "-1". Numbers missing from the book are
// keyed by number too.
TEST_F(ContactRefreshTest, KeysAContactByDisplayNameElseBySignedNumber) {
    WriteAddressBook({{"Ala", "123"}, {"", "12345"}});
    EXPECT_EQ("Ala", ContactKeyFor(123));
    EXPECT_EQ("12345", ContactKeyFor(12345));
    EXPECT_EQ("999", ContactKeyFor(999));  // not in the address book
    EXPECT_EQ("-1", ContactKeyFor(4294967295u));
}

// RefreshContact fills in the name, the number and the fingerprint of the contact's installed key,
// which is 48 characters here. A number without a key file gets an empty fingerprint.
TEST_F(ContactRefreshTest, StoresAFreshRecordWithTheKeysFingerprint) {
    WriteAddressBook({{"Ala", "123"}, {"", "12345"}});
    InstallKey(123);
    EXPECT_TRUE(RefreshContact(123));
    EXPECT_TRUE(RefreshContact(12345));
    EXPECT_EQ(48u, test::TestFingerprint().size());
    const std::map<std::string, ContactEntry> expected{
        {"Ala", {"Ala", 123, test::TestFingerprint(), false, nullptr}},
        {"12345", {"12345", 12345, "", false, nullptr}},  // no key held
    };
    EXPECT_EQ(expected, Records());
}

// An existing record is overwritten, not merged: the switch goes back to false and the window to
// null.
TEST_F(ContactRefreshTest, ResetsTheSwitchAndTheWindowOfAnExistingRecord) {
    WriteAddressBook({{"Ala", "123"}});
    Put("Ala", {"old", 7, "stale", true, SomeWindow(1)});
    RefreshContact(123);
    const ContactEntry expected{"Ala", 123, "", false, nullptr};
    EXPECT_EQ(expected, Record("Ala"));
}

// --- BuddyListChangeHandler -------------------------------------------------

struct BuddyCase {
    const char* what;
    std::vector<BookContact> former;  // the address book the change replaces (empty: none)
    std::vector<std::pair<std::string, ContactEntry>> before;  // stored in this order
    std::vector<BookContact> book;                             // empty: no address book file
    // The whole table after the handler runs, compared as a map, so any extra or missing record
    // fails the case.
    std::map<std::string, ContactEntry> after;
};

class BuddyListChangeTest : public test::PluginStateTest,
                            public ::testing::WithParamInterface<BuddyCase> {};

// The former book is written before the records are stored and the new one after them, so the
// handler sees the new book replacing the former with the records already in place.
TEST_P(BuddyListChangeTest, BringsTheTableUpToDate) {
    const BuddyCase& c = GetParam();
    SCOPED_TRACE(c.what);
    if (!c.former.empty()) {
        WriteAddressBook(c.former);
    }
    for (const auto& [key, entry] : c.before) {
        Put(key, entry);
    }
    if (!c.book.empty()) {
        WriteAddressBook(c.book, false);
    }
    BuddyListChangeHandler();
    EXPECT_EQ(c.after, Records());
}

// kAla carries a fingerprint, a switch that is on and a window, so any case that refreshed it
// would show up as reset fields.
const ContactEntry kAla{"Ala", 123, "fp-ala", true, SomeWindow(1)};
// A record of number 123 that a profile left behind in the table: its own
// key file's fingerprint, its own switch.
const ContactEntry kOtherProfilesAla{"Ala", 123, "fp-other", false, nullptr};

// Taken together, the cases show the handler moving a record when its number's display name
// changes, and keeping the moved contents as they were, even the stored name, as the second case
// shows. Unchanged, deleted and other profiles' records are left alone. Only a number with no
// record of its own gets a fresh one, and a second number under a name already taken gets none.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuddyListChangeTest,
    ::testing::Values(
        BuddyCase{"renamed contact keeps its record under the new name",
                  {{"Ala", "123"}},
                  {{"Ala", kAla}},
                  {{"Alicja", "123"}},
                  {{"Alicja", kAla}}},
        BuddyCase{"contact keyed by number gets its new display name",
                  {},
                  {{"123", {"123", 123, "fp", true, SomeWindow(2)}}},
                  {{"Ala", "123"}},
                  {{"Ala", {"123", 123, "fp", true, SomeWindow(2)}}}},
        BuddyCase{"unchanged contact is not refreshed: switch and window stay",
                  {{"Ala", "123"}},
                  {{"Ala", kAla}},
                  {{"Ala", "123"}},
                  {{"Ala", kAla}}},
        BuddyCase{"new number gets a fresh record",
                  {},
                  {},
                  {{"Bob", "999"}},
                  {{"Bob", {"Bob", 999, "", false, nullptr}}}},
        BuddyCase{"contact deleted from the address book keeps its record",
                  {{"Ala", "123"}},
                  {{"Ala", kAla}},
                  {{"Ola", "456"}},
                  {{"Ala", kAla}, {"Ola", {"Ola", 456, "", false, nullptr}}}},
        BuddyCase{"second number with the same display name gets no record",
                  {},
                  {},
                  {{"Ala", "123"}, {"Ala", "456"}},
                  {{"Ala", {"Ala", 123, "", false, nullptr}}}},
        // Another profile named the contact otherwise: its record stays apart
        // (whichever of the two the table visits last).
        BuddyCase{"a rename moves this profile's record, not another profile's of the number",
                  {{"Ala", "123"}},
                  {{"Alka", kOtherProfilesAla}, {"Ala", kAla}},
                  {{"Alicja", "123"}},
                  {{"Alicja", kAla}, {"Alka", kOtherProfilesAla}}},
        BuddyCase{"the same, the other profile's record visited last",
                  {{"Ala", "123"}},
                  {{"123", kOtherProfilesAla}, {"Ala", kAla}},
                  {{"Alicja", "123"}},
                  {{"Alicja", kAla}, {"123", kOtherProfilesAla}}},
        BuddyCase{
            "a rename to the name another profile gives the number takes this profile's record",
            {{"Ala", "123"}},
            {{"Alicja", kOtherProfilesAla}, {"Ala", kAla}},
            {{"Alicja", "123"}},
            {{"Alicja", kAla}}},
        BuddyCase{"a number new to this profile does not take another profile's record",
                  {{"Ola", "456"}},
                  {{"Alka", kOtherProfilesAla}},
                  {{"Ola", "456"}, {"Ala", "123"}},
                  {{"Ala", {"Ala", 123, "", false, nullptr}},
                   {"Alka", kOtherProfilesAla},
                   {"Ola", {"Ola", 456, "", false, nullptr}}}},
        BuddyCase{"contact without a display name stays under its number",
                  {{"", "12345"}},
                  {{"12345", {"12345", 12345, "fp", true, SomeWindow(4)}}},
                  {{"", "12345"}},
                  {{"12345", {"12345", 12345, "fp", true, SomeWindow(4)}}}},
        BuddyCase{"contact whose display name was removed moves to its number",
                  {{"Ala", "123"}},
                  {{"Ala", kAla}},
                  {{"", "123"}},
                  {{"123", kAla}}},
        BuddyCase{"no address book changes nothing", {}, {{"Ala", kAla}}, {}, {{"Ala", kAla}}}),
    [](const ::testing::TestParamInfo<BuddyCase>& param) {
        // Parameter names must be plain identifiers, so the index is used instead of the
        // description with its spaces.
        return "Case" + std::to_string(param.index);
    });

}  // namespace
}  // namespace zk
