/*
 * Tests AddressBook against files built by testbed::BuildAddressBook. Such a file has a nine-byte
 * signature ending in NUL, a 32-bit record count N at byte 9, and N offsets from byte 13. The
 * records follow, each with four strings and a number string, and each offset is counted from the
 * end of all N offsets. Parse fills at most 409 slots and reports a status and a count of dropped
 * records. Field and NameFor look numbers up in the slots, ListNumbers copies them out from
 * position 1, and Read adds file access and a size limit. The free functions wrap one shared
 * table, and FoldChar is checked for every byte.
 */
#include "contacts/AddressBook.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "AddressBookWriter.h"
#include "common/Cp1250.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using testbed::AddressBookRecord;
using testbed::BuildAddressBook;
using testbed::ContactRecord;
using testbed::OffsetPosition;
using testbed::PatchLe32;

// kUntouched is a value no record in these tests carries, so seeing it means a position was never
// written.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kUntouched = -123;

// ListNumbers into an array whose every position starts as kUntouched; returns
// the listed numbers and checks that nothing outside 1..count was written.
std::vector<std::int32_t> Listed(const AddressBook& book) {
    std::array<std::int32_t, AddressBook::kListRoom> numbers;
    numbers.fill(kUntouched);
    const int count = book.ListNumbers(numbers);
    EXPECT_GE(count, 0);
    // Listing starts at index 1, so position 0 must never change. A count of 3 fills positions 1,
    // 2 and 3 only.
    EXPECT_EQ(kUntouched, numbers[0]);
    for (std::size_t i = static_cast<std::size_t>(count) + 1; i < numbers.size(); ++i) {
        EXPECT_EQ(kUntouched, numbers[i]) << "position " << i;
    }
    return {numbers.begin() + 1, numbers.begin() + 1 + count};
}

std::vector<AddressBookRecord> Contacts(const std::vector<std::int32_t>& numbers) {
    std::vector<AddressBookRecord> records;
    for (const std::int32_t n : numbers) {
        records.push_back(ContactRecord("Name " + std::to_string(n), std::to_string(n)));
    }
    return records;
}

// Three contacts 11, 22, 33, the fixture that the damaged files start from.
const std::vector<AddressBookRecord>& ThreeContacts() {
    static const auto records = Contacts({11, 22, 33});
    return records;
}

// Looks at every slot, not only at the listing. Numbers, offsets and all four strings must be zero
// or empty, which also catches leftover text in slots that have no number.
bool IsEmpty(const AddressBook& book) {
    for (const AddressBookEntry& e : book.Slots()) {
        if (e.number != 0 || e.offset != 0 || !e.strings[0].empty() || !e.strings[1].empty() ||
            !e.strings[2].empty() || !e.strings[3].empty()) {
            return false;
        }
    }
    return true;
}

TEST(AddressBook, ReadsRecordsThroughTheirOffsets) {
    std::vector<AddressBookRecord> records = {
        {{"Jan", "janek", "+48 600 100 200", "Jan Kowalski"}, "1;1001;x"},
        ContactRecord("Ala", "2002"),
        {{"", "", "", ""}, "3003"},
    };
    // The reversed order places the records in the file in another sequence than their offsets.
    // Equal results therefore show that records are found through their offsets, not read one
    // after another.
    for (const auto order : {testbed::RecordOrder::kFileOrder, testbed::RecordOrder::kReversed}) {
        const auto image = BuildAddressBook(records, order);
        AddressBook book;
        const auto result = book.Parse(image.bytes);
        EXPECT_EQ(AddressBookStatus::kRead, result.status);
        EXPECT_EQ(0, result.droppedRecords);
        EXPECT_EQ((std::vector<std::int32_t>{1001, 2002, 3003}), Listed(book));

        const auto slots = book.Slots();
        // The end of the offset table, which offsets count from. For 3 records this is 13 + 4·3 =
        // 25.
        const std::size_t dataStart = OffsetPosition(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(static_cast<std::int32_t>(image.recordStarts[i] - dataStart),
                      slots[i].offset);
            EXPECT_EQ(records[i].strings, slots[i].strings);
        }
        // Slot 3 holds no record, so unused slots read as empty with number 0.
        EXPECT_TRUE(slots[3].strings[3].empty());
        EXPECT_EQ(0, slots[3].number);

        // The selectors pick the strings in file order: 'i' the first, 'n' the second, 'p' the
        // third and 'w' the fourth.
        EXPECT_EQ("Jan", book.Field(1001, 'i'));
        EXPECT_EQ("janek", book.Field(1001, 'n'));
        EXPECT_EQ("+48 600 100 200", book.Field(1001, 'p'));
        EXPECT_EQ("Jan Kowalski", book.Field(1001, 'w'));
        EXPECT_EQ("Ala", book.NameFor(2002, "w"));
        // Empty strings in the file are null fields; no name gives an empty text.
        EXPECT_EQ(std::nullopt, book.Field(2002, 'i'));
        EXPECT_EQ(std::nullopt, book.Field(3003, 'w'));
        EXPECT_EQ("", book.NameFor(3003, "w"));
    }
}

// The number is read like atoi from the text after the first ';', or from the whole string if
// there is none. Reading stops at the next non-digit. So "x;12;34;56" gives 12, and "x;;5" gives 0
// because the text after the first ';' starts with ';'.
TEST(AddressBook, NumberStringForms) {
    const struct {
        const char* text;
        std::int32_t number;
    } cases[] = {
        {"abc;12345;def", 12345},
        {"12345", 12345},
        {"abc;def", 0},
        {"abc;12345", 12345},
        {" -7x", -7},
        {"x; +42;y", 42},
        {"x;\t\n\v\f\r 9;", 9},
        {"x;;5", 0},
        {";007;", 7},
        {"x;12;34;56", 12},
        {"x;- 5;", 0},
        {"x;+-5;", 0},
        {"", 0},
        {"x;2147483647;", kMax},
        {"x;-2147483648;", kMin},
        // Beyond 32 bits: saturated, never wrapped.
        {"x;2147483648;", kMax},
        {"x;4294967295;", kMax},
        {"x;-99999999999999999999;", kMin},
    };
    std::vector<AddressBookRecord> records;
    for (const auto& c : cases) {
        records.push_back({{"", "", "", "name"}, c.text});
    }
    AddressBook book;
    ASSERT_EQ(AddressBookStatus::kRead, book.Parse(BuildAddressBook(records).bytes).status);
    // Slot i holds record i because BuildAddressBook keeps the file order by default.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].number, book.Slots()[i].number) << '"' << cases[i].text << '"';
    }
}

TEST(AddressBook, Selectors) {
    AddressBook book;
    ASSERT_EQ(AddressBookStatus::kRead,
              book.Parse(BuildAddressBook(std::vector<AddressBookRecord>{
                                              {{"one", "", "three", "Name"}, "x;-5;y"},
                                              {{"", "", "", "No number"}, "x;;y"},
                                          })
                             .bytes)
                  .status);
    // 'd' writes any number in signed decimal without looking at the table.
    EXPECT_EQ("-5", book.Field(-5, 'd'));
    // The cast turns 4294967295 into -1, and 'd' writes that signed value.
    EXPECT_EQ("-1", book.Field(static_cast<std::int32_t>(4294967295U), 'd'));
    EXPECT_EQ("-2147483648", book.Field(kMin, 'd'));
    EXPECT_EQ("777", book.Field(777, 'd'));
    EXPECT_EQ("0", book.Field(0, 'd'));

    EXPECT_EQ("one", book.Field(-5, 'i'));
    EXPECT_EQ(std::nullopt, book.Field(-5, 'n'));
    EXPECT_EQ("three", book.Field(-5, 'p'));
    EXPECT_EQ("Name", book.Field(-5, 'w'));
    // Field does not fold its selector, so 'W', 'D' and 'I' answer nothing, as unknown letters do.
    for (const char other : {'x', 'W', 'D', 'I', '\0', ' '}) {
        EXPECT_EQ(std::nullopt, book.Field(-5, other)) << static_cast<int>(other);
    }
    // A number in no slot, and 0, which marks a record without number.
    EXPECT_EQ(std::nullopt, book.Field(777, 'w'));
    EXPECT_EQ(std::nullopt, book.Field(0, 'w'));

    // NameFor tries the selectors from left to right and returns the first field found. Unknown
    // letters are skipped, as "xw" shows. A blank ends the search, so "w d" gives "" for 777 even
    // though 'd' would have answered. An empty selector string gives "".
    const struct {
        std::int32_t number;
        const char* selectors;
        const char* name;
    } names[] = {
        {-5, "w", "Name"},   {-5, "iw", "one"},  {-5, "nw", "Name"}, {-5, "d", "-5"},
        {777, "w", ""},      {777, "wd", "777"}, {777, "w d", ""},   {777, "w;d", ""},
        {777, "w\td", ""},   {-5, "", ""},       {-5, "xw", "Name"}, {0, "w", ""},
        {777, "wAd", "777"},  // 'A' folds to 'a', not a blank
    };
    for (const auto& n : names) {
        EXPECT_EQ(n.name, book.NameFor(n.number, n.selectors))
            << n.number << " \"" << n.selectors << '"';
    }
    // A selector string ends at a NUL as it would in C.
    EXPECT_EQ("", book.NameFor(777, std::string_view("w\0d", 3)));
}

TEST(AddressBook, DuplicatesAreListedEachTimeAndTheFirstSlotAnswers) {
    AddressBook book;
    ASSERT_EQ(AddressBookStatus::kRead,
              book.Parse(BuildAddressBook(std::vector<AddressBookRecord>{
                                              ContactRecord("First", "500"),
                                              ContactRecord("Other", "600"),
                                              {{"", "", "", ""}, "no number"},
                                              ContactRecord("Second", "500"),
                                          })
                             .bytes)
                  .status);
    // The record without a number (0) is not listed, while 500 appears once for each slot that
    // holds it. Lookups stop at the first slot.
    EXPECT_EQ((std::vector<std::int32_t>{500, 600, 500}), Listed(book));
    EXPECT_EQ("First", book.NameFor(500, "w"));
}

TEST(AddressBook, EmptyAndClearedTables) {
    AddressBook book;
    EXPECT_TRUE(IsEmpty(book));
    EXPECT_TRUE(Listed(book).empty());

    // N = 0 is a valid, empty address book.
    EXPECT_EQ(AddressBookStatus::kRead,
              book.Parse(BuildAddressBook(std::vector<AddressBookRecord>{}).bytes).status);
    // Parsing an empty book leaves no slot filled, just like a never-read table.
    EXPECT_TRUE(IsEmpty(book));

    ASSERT_EQ(AddressBookStatus::kRead, book.Parse(BuildAddressBook(ThreeContacts()).bytes).status);
    ASSERT_EQ(3U, Listed(book).size());
    // Clear empties every slot, so later lookups fail as if nothing had been read.
    book.Clear();
    EXPECT_TRUE(IsEmpty(book));
    EXPECT_EQ(std::nullopt, book.Field(11, 'w'));
    EXPECT_EQ("", book.NameFor(11, "w"));
}

TEST(AddressBook, OnlyTheFirst409RecordsAreRead) {
    std::vector<std::int32_t> numbers;
    for (std::int32_t n = 1; n <= 500; ++n) {
        numbers.push_back(n);
    }
    const auto image = BuildAddressBook(Contacts(numbers));
    AddressBook book;
    const auto result = book.Parse(image.bytes);
    EXPECT_EQ(AddressBookStatus::kRead, result.status);
    // Records past the 409th are neither read nor counted as dropped.
    EXPECT_EQ(0, result.droppedRecords);
    // Offsets are relative to the end of all 500 offsets (13 + 4·500), not 409.
    const std::vector<std::int32_t> expected(numbers.begin(), numbers.begin() + 409);
    EXPECT_EQ(expected, Listed(book));
    EXPECT_EQ("Name 409", book.NameFor(409, "w"));
    EXPECT_EQ("", book.NameFor(410, "w"));
    // Slot 408 holds the 409th record. Its offset is measured from OffsetPosition(500), the end of
    // the whole table, not from the end of the first 409 offsets.
    EXPECT_EQ(static_cast<std::int32_t>(image.recordStarts[408] - OffsetPosition(500)),
              book.Slots()[408].offset);
}

// Damaged and hostile files: each gives a defined result.
TEST(AddressBook, DamagedFiles) {
    const auto image = BuildAddressBook(ThreeContacts());
    const std::string good = image.bytes;
    const auto& starts = image.recordStarts;
    const auto cut = [&](std::size_t size) { return good.substr(0, size); };
    const auto patched = [&](std::size_t position, std::int32_t value) {
        std::string bytes = good;
        PatchLe32(bytes, position, value);
        return bytes;
    };
    // The offset of the third record, which is written into another record's offset to make two
    // offsets point at one record.
    const std::int32_t lastRecordOffset = static_cast<std::int32_t>(starts[2] - OffsetPosition(3));
    // An offset equal to the file's length, pointing just past its last byte.
    const std::int32_t pastEnd = static_cast<std::int32_t>(good.size() - OffsetPosition(3));
    using S = AddressBookStatus;

    // Each case names one kind of damage with its expected status, dropped count and listing.
    // Failures of the signature or header give an empty table. After the header, damage only drops
    // records. A bad offset drops its own record, and a file cut short drops every record it
    // reaches into.
    const struct {
        const char* name;
        std::string bytes;
        AddressBookStatus status;
        int dropped;
        std::vector<std::int32_t> numbers;
    } cases[] = {
        {"intact", good, S::kRead, 0, {11, 22, 33}},
        {"empty file", "", S::kNotAnAddressBook, 0, {}},
        {"signature without NUL", "dbfile3.X" + good.substr(9), S::kNotAnAddressBook, 0, {}},
        {"other version", "dbfile2." + good.substr(8), S::kNotAnAddressBook, 0, {}},
        {"only eight bytes", cut(8), S::kNotAnAddressBook, 0, {}},
        {"ends after signature", cut(9), S::kTruncatedHeader, 0, {}},
        {"ends inside N", cut(12), S::kTruncatedHeader, 0, {}},
        {"negative N", patched(9, -1), S::kRead, 0, {}},
        {"most negative N", patched(9, kMin), S::kRead, 0, {}},
        // 13 + 4·N lies far past the end: no record can be found.
        {"huge N", patched(9, kMax), S::kRead, 409, {}},
        // 4·N wraps to 0 in 32 bits, which would put the data area at 13.
        {"N wrapping 32 bits", patched(9, 0x40000000), S::kRead, 409, {}},
        {"ends inside the offsets", cut(OffsetPosition(1) + 2), S::kRead, 3, {}},
        {"offset past the end", patched(OffsetPosition(1), kMax), S::kRead, 1, {11, 33}},
        {"offset at the end", patched(OffsetPosition(1), pastEnd), S::kRead, 1, {11, 33}},
        {"offset before the file",
         patched(OffsetPosition(0), -static_cast<std::int32_t>(OffsetPosition(3)) - 1),
         S::kRead,
         1,
         {22, 33}},
        {"most negative offset", patched(OffsetPosition(0), kMin), S::kRead, 1, {22, 33}},
        {"two records at one offset",
         patched(OffsetPosition(0), lastRecordOffset),
         S::kRead,
         0,
         {33, 22, 33}},
        // The last record's number string has lost its NUL.
        {"unterminated last string", cut(good.size() - 1), S::kRead, 1, {11, 22}},
        {"cut inside the last record", cut(starts[2] + 3), S::kRead, 1, {11, 22}},
        {"cut inside the middle record", cut(starts[1] + 3), S::kRead, 2, {11}},
        {"cut after the first record", cut(starts[1]), S::kRead, 2, {11}},
    };
    // Each case parses into a fresh AddressBook, so nothing from an earlier case can remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddressBook book;
        const auto result = book.Parse(c.bytes);
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.dropped, result.droppedRecords);
        EXPECT_EQ(c.numbers, Listed(book));
        // Only failed parses must leave every slot empty. A kRead result can still have dropped
        // slots, which later tests check separately.
        if (c.status != S::kRead) {
            EXPECT_TRUE(IsEmpty(book));
        }
    }
}

// A dropped record's slot keeps number 0 and no strings, so its number is neither listed nor
// named.
TEST(AddressBook, DroppedRecordKeepsNoTextOfItsOwn) {
    std::string bytes = BuildAddressBook(ThreeContacts()).bytes;
    bytes.pop_back();  // the last number string loses its NUL
    AddressBook book;
    ASSERT_EQ(1, book.Parse(bytes).droppedRecords);
    const AddressBookEntry& dropped = book.Slots()[2];
    EXPECT_EQ(0, dropped.number);
    EXPECT_EQ((std::array<std::string, 4>{}), dropped.strings);
    EXPECT_EQ("", book.NameFor(33, "w"));
}

// Each string keeps at most 2047 characters. Lengths 2046 and 2047 come through whole, while 2048
// and 3000 are cut to 2047. The rest is skipped up to its NUL, which is why the later strings and
// the next record still read correctly.
TEST(AddressBook, LongStringsAreCutTo2047Characters) {
    for (const std::size_t length : {2046U, 2047U, 2048U, 3000U}) {
        SCOPED_TRACE(length);
        const std::string longName(length, 'x');
        const std::vector<AddressBookRecord> records = {
            {{"i", longName, "p", "Name"}, "x;123;y"},
            ContactRecord("Next", "456"),
        };
        AddressBook book;
        const auto result = book.Parse(BuildAddressBook(records).bytes);
        ASSERT_EQ(AddressBookStatus::kRead, result.status);
        EXPECT_EQ(0, result.droppedRecords);
        // The rest of the long string is skipped: the strings after it are intact.
        EXPECT_EQ(std::string(std::min<std::size_t>(length, 2047), 'x'), book.Field(123, 'n'));
        EXPECT_EQ("p", book.Field(123, 'p'));
        EXPECT_EQ("Name", book.Field(123, 'w'));
        EXPECT_EQ("Next", book.NameFor(456, "w"));
    }

    // A long string that the end of the file cuts off drops its record.
    std::string bytes = BuildAddressBook(std::vector<AddressBookRecord>{
                                             ContactRecord("First", "1"),
                                             {{std::string(3000, 'y'), "", "", "Cut"}, "2"},
                                         })
                            .bytes;
    bytes.resize(bytes.size() - 16);  // "\0\0\0Cut\0" "2\0" and the last 7 'y'
    // Checks that the cut really ends inside the long first string, so that its NUL and everything
    // after it are gone.
    ASSERT_EQ('y', bytes.back());
    AddressBook book;
    EXPECT_EQ(1, book.Parse(bytes).droppedRecords);
    EXPECT_EQ((std::vector<std::int32_t>{1}), Listed(book));
}

TEST(AddressBook, ReadsTheFile) {
    test::TempDir dir;
    const std::string path = dir.File("smseab.dat");
    test::WriteFileBytes(path, BuildAddressBook(ThreeContacts()).bytes);
    AddressBook book;
    EXPECT_EQ(AddressBookStatus::kRead, book.Read(path).status);
    EXPECT_EQ((std::vector<std::int32_t>{11, 22, 33}), Listed(book));

    // A failed read leaves the table empty, not holding the previous file.
    const auto missing = book.Read(dir.File("missing.dat"));
    EXPECT_EQ(AddressBookStatus::kCannotOpen, missing.status);
    // A failed open also reports a nonzero system error code.
    EXPECT_NE(0, missing.systemError);
    EXPECT_TRUE(IsEmpty(book));

    // A directory cannot be opened on Windows; on Linux its read fails.
    ASSERT_EQ(AddressBookStatus::kRead, book.Read(path).status);
    const auto directory = book.Read(dir.path().string());
    EXPECT_TRUE(directory.status == AddressBookStatus::kCannotOpen ||
                directory.status == AddressBookStatus::kReadError);
    EXPECT_TRUE(IsEmpty(book));

    test::WriteFileBytes(path, "not an address book");
    // Content without the signature is refused even though the file opens and is small.
    EXPECT_EQ(AddressBookStatus::kNotAnAddressBook, book.Read(path).status);
}

TEST(AddressBook, RefusesFilesAboveTheSizeLimit) {
    test::TempDir dir;
    const std::string path = dir.File("smseab.dat");
    // A valid book padded to exactly the limit is read; one byte more is refused.
    std::string bytes = BuildAddressBook(ThreeContacts()).bytes;
    // The padding follows the records and is never reached through an offset, so the file reads as
    // before. Only its size matters here.
    bytes.resize(AddressBook::kMaxFileSize, 'z');
    test::WriteFileBytes(path, bytes);
    AddressBook book;
    EXPECT_EQ(AddressBookStatus::kRead, book.Read(path).status);
    EXPECT_EQ(3U, Listed(book).size());

    bytes.push_back('z');
    test::WriteFileBytes(path, bytes);
    EXPECT_EQ(AddressBookStatus::kTooLarge, book.Read(path).status);
    // A refused file also empties the table.
    EXPECT_TRUE(IsEmpty(book));
}

// The plugin's shared table behind the free functions.
TEST(AddressBook, SharedTable) {
    test::TempDir dir;
    const std::string path = dir.File("smseab.dat");
    test::WriteFileBytes(path, BuildAddressBook(std::vector<AddressBookRecord>{
                                                    ContactRecord("Ola", "42"),
                                                    ContactRecord("", "43"),
                                                })
                                   .bytes);
    // The table is shared by the whole process, so any book left by another test is dropped first.
    ClearAddressBook();
    ASSERT_EQ(AddressBookStatus::kRead, ReadAddressBook(path).status);

    std::array<std::int32_t, AddressBook::kListRoom> numbers{};
    // The shared listing also leaves position 0 alone.
    numbers[0] = kUntouched;
    ASSERT_EQ(2, ListAddressBookNumbers(numbers));
    EXPECT_EQ(kUntouched, numbers[0]);
    EXPECT_EQ(42, numbers[1]);
    EXPECT_EQ(43, numbers[2]);
    EXPECT_EQ("Ola", ContactNameFor(42, "w"));
    // Contact 43 has an empty name, which reads as no name and gives "".
    EXPECT_EQ("", ContactNameFor(43, "w"));
    EXPECT_EQ("Ola", AddressBookField(42, 'w'));
    EXPECT_EQ("43", AddressBookField(43, 'd'));

    ClearAddressBook();
    EXPECT_EQ(0, ListAddressBookNumbers(numbers));
    EXPECT_EQ("", ContactNameFor(42, "w"));

    ASSERT_EQ(AddressBookStatus::kRead, ReadAddressBook(path).status);
    // A failed read of the shared table empties it, as the listing and lookup below show.
    EXPECT_EQ(AddressBookStatus::kCannotOpen, ReadAddressBook(dir.File("gone.dat")).status);
    EXPECT_EQ(0, ListAddressBookNumbers(numbers));
    EXPECT_EQ(std::nullopt, AddressBookField(42, 'w'));
}

// FoldChar lower-cases the ASCII capitals, maps every byte in blanks to ' ', and maps each Polish
// letter to its plain lower-case letter. Every other byte of the 256 comes back unchanged.
TEST(FoldChar, EveryByte) {
    std::array<char, 256> expected;
    for (int b = 0; b < 256; ++b) {
        expected[static_cast<std::size_t>(b)] =
            static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
    const unsigned char blanks[] = {0x00, 0x7E, 0x21, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26,
                                    0x2A, 0x28, 0x29, 0x5F, 0x2B, 0x60, 0x2D, 0x3D, 0x5B,
                                    0x5D, 0x7B, 0x7D, 0x3B, 0x27, 0x3A, 0x22, 0x2C, 0x2F,
                                    0x5C, 0x7C, 0x3C, 0x3E, 0x3F, 0x0D, 0x0A, 0x09};
    for (const unsigned char b : blanks) {
        expected[b] = ' ';
    }
    // The Polish letters, taken from their UTF-8 form so that the code points
    // are checked as well as the table.
    std::string polish;
    // The Polish letters' Windows-1250 bytes come from Utf8ToCp1250, so the test depends on that
    // conversion rather than on bytes typed by hand.
    ASSERT_TRUE(Utf8ToCp1250(
        "\xC4\x84\xC4\x85\xC4\x86\xC4\x87\xC4\x98\xC4\x99\xC5\x81\xC5\x82\xC5\x83\xC5\x84"
        "\xC3\x93\xC3\xB3\xC5\x9A\xC5\x9B\xC5\xB9\xC5\xBA\xC5\xBB\xC5\xBC",  // ĄąĆćĘęŁłŃńÓóŚśŹźŻż
        polish));
    const std::string folded = "aacceellnnoosszzzz";
    // Each Polish letter needs exactly one folded letter. For example, both forms of the letter
    // with a tail on A fold to 'a'.
    ASSERT_EQ(folded.size(), polish.size());
    for (std::size_t i = 0; i < polish.size(); ++i) {
        expected[static_cast<unsigned char>(polish[i])] = folded[i];
    }
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(expected[static_cast<std::size_t>(b)], FoldChar(static_cast<char>(b)))
            << "byte " << b;
    }
}

}  // namespace
}  // namespace zk
