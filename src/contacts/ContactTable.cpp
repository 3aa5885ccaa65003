/*
 * Implements the fixed 17-bucket contact map and builds fresh contact records. Each look-up hashes
 * the key to one bucket and scans that bucket's list for an exact byte match. FindOrCreate, Store
 * and Remove keep m_size equal to the number of nodes, and Keys and Snapshot use it to reserve
 * space. FreshContact and FreshContactIn build a record outside any table: its key is the address
 * book's 'w' name, or the number in signed decimal. Its fingerprint is read from the key file into
 * a zeroed 80-byte buffer and cut at the first NUL.
 */
#include "contacts/ContactTable.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "contacts/AddressBook.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyStore.h"

namespace zk {

std::uint32_t ContactTable::HashKey(std::string_view key) {
    std::uint32_t h = 0;
    for (const char c : key) {
        // Each byte counts as a signed 8-bit value: 0xB9 adds -71, that is
        // 0xFFFFFFB9 in unsigned 32-bit arithmetic.
        const auto byte = static_cast<std::int32_t>(static_cast<signed char>(c));
        // The product wraps modulo 2^32. Example key "ab": h = 97, then 97 * 33 + 98 = 3299, which
        // lands in bucket 3299 % 17 = 1.
        h = h * 33u + static_cast<std::uint32_t>(byte);
    }
    return h;
}

// One template body serves both the const and the mutable bucket, so the iterator it returns has
// the constness of the bucket it was given.
template <typename BucketType>
auto ContactTable::FindNode(BucketType& bucket, std::string_view key) {
    return std::find_if(bucket.begin(), bucket.end(),
                        [key](const auto& node) { return node.first == key; });
}

ContactEntry* ContactTable::Lookup(std::string_view key) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    const auto it = FindNode(bucket, key);
    return it == bucket.end() ? nullptr : &it->second;
}

std::optional<ContactEntry> ContactTable::Find(std::string_view key) const {
    const Bucket& bucket = m_buckets[BucketOf(key)];
    const auto it = FindNode(bucket, key);
    if (it == bucket.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller keeps no reference into the table once the lock is released.
    return it->second;
}

ContactEntry& ContactTable::FindOrCreate(std::string_view key) {
    // Reuses an existing node, so a bucket never holds the same key twice.
    if (ContactEntry* entry = Lookup(key)) {
        return *entry;
    }
    Bucket& bucket = m_buckets[BucketOf(key)];
    // Pushing to the front keeps the newest-first order within a bucket. std::list nodes never
    // move, so the returned reference survives later insertions.
    bucket.emplace_front(std::string(key), ContactEntry{});
    ++m_size;
    return bucket.front().second;
}

void ContactTable::Store(std::string_view key, const ContactEntry& entry) {
    // Overwrites every field, the stored name included, with those of `entry`.
    FindOrCreate(key) = entry;
}

bool ContactTable::Remove(std::string_view key) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    const auto it = FindNode(bucket, key);
    if (it == bucket.end()) {
        return false;
    }
    bucket.erase(it);
    --m_size;
    return true;
}

void ContactTable::Clear() {
    for (Bucket& bucket : m_buckets) {
        bucket.clear();
    }
    m_size = 0;
}

std::vector<std::string> ContactTable::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(m_size);
    // Copies the keys, so the caller may Store or Remove while walking them. ForEach alone forbids
    // that.
    ForEach([&keys](const std::string& key, const ContactEntry&) { keys.push_back(key); });
    return keys;
}

std::vector<std::pair<std::string, ContactEntry>> ContactTable::Snapshot() const {
    std::vector<std::pair<std::string, ContactEntry>> records;
    records.reserve(m_size);
    ForEach([&records](const std::string& key, const ContactEntry& entry) {
        records.emplace_back(key, entry);
    });
    return records;
}

std::string SignedDecimal(std::uint32_t uin) {
    // Values above 2147483647 turn negative in the conversion: 2147483648 becomes "-2147483648".
    return std::to_string(static_cast<std::int32_t>(uin));
}

std::string ContactKeyFor(std::uint32_t uin) {
    // Goes through the shared address book and its lock. The result is empty when no slot has the
    // number or that slot has no display name.
    std::string name = ContactNameFor(static_cast<std::int32_t>(uin), "w");
    if (name.empty()) {
        return SignedDecimal(uin);
    }
    return name;
}

KeyedContact FreshContactIn(std::uint32_t uin, const AddressBook& book,
                            const std::string& keyDirectory) {
    KeyedContact fresh;
    // Reads the caller's table directly, so the shared address book's lock is not taken.
    fresh.key = book.NameFor(static_cast<std::int32_t>(uin), "w");
    if (fresh.key.empty()) {
        fresh.key = SignedDecimal(uin);
    }
    std::array<char, 80> fingerprint{};
    // With no key directory, no file is read and the fingerprint stays empty.
    if (!keyDirectory.empty()) {
        static_cast<void>(ComputeFingerprintOfFile(fingerprint, keyDirectory + KeyFileName(uin)));
    }
    fresh.entry.name = fresh.key;
    fresh.entry.uin = uin;
    // Takes the characters up to the first NUL, or all 80 when there is none.
    fresh.entry.fingerprint.assign(fingerprint.begin(),
                                   std::find(fingerprint.begin(), fingerprint.end(), '\0'));
    return fresh;
}

KeyedContact FreshContact(std::uint32_t uin) {
    KeyedContact fresh;
    fresh.key = ContactKeyFor(uin);
    // A missing or unreadable key leaves the cleared buffer, the empty text.
    std::array<char, 80> fingerprint{};
    static_cast<void>(ComputeFingerprint(fingerprint, uin));
    fresh.entry.name = fresh.key;
    fresh.entry.uin = uin;
    fresh.entry.fingerprint.assign(fingerprint.begin(),
                                   std::find(fingerprint.begin(), fingerprint.end(), '\0'));
    return fresh;
}

}  // namespace zk
