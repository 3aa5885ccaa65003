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

bool RefreshContact(std::uint32_t uin) {
    // The fingerprint reads the key file: done before taking the lock.
    const KeyedContact fresh = FreshContact(uin);
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Store(fresh.key, fresh.entry);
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
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state.mutex);
        path = state.addressBookPath;
        generation = state.profileGeneration;
    }
    // Read apart, then swapped in whole, so that a look-up on another thread
    // (a packet hook naming a contact) never meets an empty address book; and
    // only while no profile switch has come since the path was taken, or the
    // profile left would replace the new one's address book. The address
    // book's lock is a leaf, taken here inside the state's.
    AddressBook book;
    static_cast<void>(book.Read(path));
    {
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration != generation) {
            return;
        }
        InstallAddressBook(book);
    }

    std::array<std::int32_t, AddressBook::kListRoom> numbers{};
    const int count = ListAddressBookNumbers(numbers);
    for (int k = 1; k <= count; ++k) {
        const auto uin = static_cast<std::uint32_t>(numbers[static_cast<std::size_t>(k)]);
        // The contact key, not the bare display name: for a contact without a
        // display name the bare name is empty, and moving its record (kept
        // under its number) to the empty key would lose it for every look-up
        // by ContactKeyFor, its encryption switch with it.
        const std::string key = ContactKeyFor(uin);
        {
            const std::lock_guard lock(state.mutex);
            if (state.profileGeneration != generation) {
                return;
            }
            if (state.contacts.Find(key).has_value() ||
                MoveRecordsOfNumber(state.contacts, uin, key)) {
                continue;
            }
        }
        // Reads the key file: outside the lock. A record that appeared under
        // the key meanwhile (a title, a key received) is newer and stays.
        const KeyedContact fresh = FreshContact(uin);
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration != generation) {
            return;
        }
        if (!state.contacts.Find(fresh.key).has_value()) {
            state.contacts.Store(fresh.key, fresh.entry);
        }
    }
}

}  // namespace zk
