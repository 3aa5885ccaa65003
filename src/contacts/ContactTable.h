#pragma once
// The contact table: what the plugin knows about each contact (number, the
// fingerprint of its public key, the encryption switch, the chat window),
// keyed by the contact's display name from the address book, or by its number
// in signed decimal when it has none. The messenger shows that display name in
// its chat window titles, which is how a window finds its contact.
//
// The table behaves as the fixed hash map it has always been, because its
// iteration order is visible (the order of the contact sections in the
// settings file and of the list in the settings dialog):
//   - 17 buckets, never grown or rehashed;
//   - hash: h = h * 33 + byte for each byte of the key, the byte taken as a
//     signed 8-bit value, in unsigned 32-bit arithmetic; bucket = h mod 17;
//   - a new key goes in front of the keys already in its bucket;
//   - iteration: buckets 0 to 16, each from front to back (newest first);
//   - keys are equal only when they are byte for byte equal (case, blanks).
// Keys come from C strings (titles, address-book names, numbers) and so hold
// no NUL byte.
//
// A ContactTable itself has no lock: the plugin's one table lives in the
// shared state (state/PluginState.h) and is used under its mutex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Ports.h"

namespace zk {

// One contact. Records are copied whole. The default value is the empty
// record: no name, number 0, no fingerprint, switch off, no window.
struct ContactEntry {
    // The key under which the record was first stored. It travels with the
    // record when a rename moves it to a new key, so it may differ from the
    // current key; nothing displays it.
    std::string name;
    // The contact's number (UIN), written in signed decimal wherever it is text.
    std::uint32_t uin = 0;
    // Fingerprint text of the contact's public key file; empty while no key
    // of the contact is held.
    std::string fingerprint;
    // Messages to the contact are encrypted; saved as the contact's "Active".
    bool encrypt = false;
    // The chat window last titled for the contact; null while none has been.
    // It may name a window that has since closed.
    WindowHandle chatWindow = nullptr;

    friend bool operator==(const ContactEntry&, const ContactEntry&) = default;
};

class ContactTable {
  public:
    static constexpr std::size_t kBucketCount = 17;

    static std::uint32_t HashKey(std::string_view key);
    static std::size_t BucketOf(std::string_view key) { return HashKey(key) % kBucketCount; }

    // A copy of the record under `key`, or nullopt.
    std::optional<ContactEntry> Find(std::string_view key) const;
    // The record under `key`, an empty one stored first when the key is
    // absent. The reference stays valid until that key is removed or the
    // table cleared.
    ContactEntry& FindOrCreate(std::string_view key);
    // Assigns the whole record to `key`, creating the slot when absent.
    void Store(std::string_view key, const ContactEntry& entry);
    // Removes the key and its record; false when it was absent.
    bool Remove(std::string_view key);
    void Clear();
    std::size_t Size() const { return m_size; }

    // Calls visit(key, record) for every record in the iteration order. The
    // visitor must not change the table; see Keys for a walk that does.
    template <typename Visitor>
    void ForEach(Visitor&& visit) const {
        for (const Bucket& bucket : m_buckets) {
            for (const auto& [key, entry] : bucket) {
                visit(key, entry);
            }
        }
    }
    // The keys in the iteration order, for walks that change the table.
    std::vector<std::string> Keys() const;
    // Every key with a copy of its record, in the iteration order.
    std::vector<std::pair<std::string, ContactEntry>> Snapshot() const;

  private:
    // Front to back; a new key is pushed to the front.
    using Bucket = std::list<std::pair<std::string, ContactEntry>>;

    template <typename BucketType>
    static auto FindNode(BucketType& bucket, std::string_view key);
    ContactEntry* Lookup(std::string_view key);

    std::array<Bucket, kBucketCount> m_buckets;
    std::size_t m_size = 0;
};

// The number in signed decimal ("%d"), as contact keys and settings sections
// write it: 4294967295 is "-1".
std::string SignedDecimal(std::uint32_t uin);

// The contact key of a number: its display name in the address book
// (ContactNameFor with "w"), or SignedDecimal of it when that is empty.
std::string ContactKeyFor(std::uint32_t uin);

// A contact key with its record.
struct KeyedContact {
    std::string key;
    ContactEntry entry;
};

// The fresh record of a number, built apart from the table: under
// ContactKeyFor(uin), name = the key, the number, the fingerprint of its key
// file (empty when none is held), switch off, no window. Reads the address
// book and the key file; takes no lock of the shared state. A profile switch
// builds its contacts' records so and publishes them only with their saved
// switches applied (ApplySettings).
KeyedContact FreshContact(std::uint32_t uin);

class AddressBook;
// The same from an address book and a key directory of the caller's (a
// profile being built aside), not the ones in use.
KeyedContact FreshContactIn(std::uint32_t uin, const AddressBook& book,
                            const std::string& keyDirectory);

}  // namespace zk
