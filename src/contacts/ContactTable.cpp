#include "contacts/ContactTable.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "contacts/AddressBook.h"
#include "crypto/Fingerprint.h"
#include "plugin/PluginState.h"

namespace zk {

std::uint32_t ContactTable::HashKey(std::string_view key) {
    std::uint32_t h = 0;
    for (const char c : key) {
        // Each byte counts as a signed 8-bit value: 0xB9 adds -71, that is
        // 0xFFFFFFB9 in unsigned 32-bit arithmetic.
        const auto byte = static_cast<std::int32_t>(static_cast<signed char>(c));
        h = h * 33u + static_cast<std::uint32_t>(byte);
    }
    return h;
}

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
    return it->second;
}

ContactEntry& ContactTable::FindOrCreate(std::string_view key) {
    if (ContactEntry* entry = Lookup(key)) {
        return *entry;
    }
    Bucket& bucket = m_buckets[BucketOf(key)];
    bucket.emplace_front(std::string(key), ContactEntry{});
    ++m_size;
    return bucket.front().second;
}

void ContactTable::Store(std::string_view key, const ContactEntry& entry) {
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
    return std::to_string(static_cast<std::int32_t>(uin));
}

std::string ContactKeyFor(std::uint32_t uin) {
    std::string name = ContactNameFor(static_cast<std::int32_t>(uin), "w");
    if (name.empty()) {
        return SignedDecimal(uin);
    }
    return name;
}

bool RefreshContact(std::uint32_t uin) {
    const std::string key = ContactKeyFor(uin);
    // The fingerprint reads the key file: done before taking the lock. A
    // missing or unreadable key leaves the cleared buffer, the empty text.
    std::array<char, 80> fingerprint{};
    static_cast<void>(ComputeFingerprint(fingerprint, uin));
    ContactEntry entry;
    entry.name = key;
    entry.uin = uin;
    entry.fingerprint.assign(fingerprint.begin(),
                             std::find(fingerprint.begin(), fingerprint.end(), '\0'));

    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Store(key, entry);
    return true;
}

namespace {

// Moves every record that carries `uin` under a key other than `key` to
// `key`, whole, and removes its old key. When several move, the record under
// `key` ends with the fields of the last one in the table's order. Returns
// whether any moved. The caller holds the state's mutex.
bool MoveRecordsOfNumber(ContactTable& contacts, std::uint32_t uin, const std::string& key) {
    bool moved = false;
    // The walk goes over the keys as they were; the record created under
    // `key` by the first move is never one to move, since its key is `key`.
    for (const std::string& visited : contacts.Keys()) {
        if (visited == key) {
            continue;
        }
        const std::optional<ContactEntry> record = contacts.Find(visited);
        if (!record || record->uin != uin) {
            continue;
        }
        contacts.Store(key, *record);
        contacts.Remove(visited);
        moved = true;
    }
    return moved;
}

}  // namespace

void ZK_STDCALL BuddyListChangeHandler() {
    PluginState& state = TheState();
    std::string path;
    {
        const std::lock_guard lock(state.mutex);
        path = state.addressBookPath;
    }
    // ReadAddressBook replaces the whole table in one swap, so it is not
    // cleared first: a clear would let a look-up on another thread (a packet
    // hook naming a contact) meet an empty address book in between.
    static_cast<void>(ReadAddressBook(path));

    std::array<std::int32_t, AddressBook::kListRoom> numbers{};
    const int count = ListAddressBookNumbers(numbers);
    for (int k = 1; k <= count; ++k) {
        const auto uin = static_cast<std::uint32_t>(numbers[static_cast<std::size_t>(k)]);
        // The contact key, not the bare display name: for a contact without a
        // display name the bare name is empty, and moving its record (kept
        // under its number) to the empty key would lose it for every look-up
        // by ContactKeyFor, its encryption switch with it.
        const std::string key = ContactKeyFor(uin);
        bool known = false;
        {
            const std::lock_guard lock(state.mutex);
            known = state.contacts.Find(key).has_value() ||
                    MoveRecordsOfNumber(state.contacts, uin, key);
        }
        if (!known) {
            RefreshContact(uin);  // reads the key file: outside the lock
        }
    }
}

}  // namespace zk
