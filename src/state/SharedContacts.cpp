#include "state/SharedContacts.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contacts/AddressBook.h"
#include "state/ChatWindow.h"
#include "state/PluginState.h"

namespace zk {

bool RefreshContact(std::uint32_t uin) {
    // The fingerprint reads the key file: done before taking the lock.
    const KeyedContact fresh = FreshContact(uin);
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Store(fresh.key, fresh.entry);
    return true;
}

namespace {

// Moves the record under `former`, the key the replaced address book gave
// `uin`, to `key`, whole (over a record there), and removes the old key.
// Returns whether one moved. Records of the number under other keys are
// other profiles' (the table keeps them across switches, and this profile's
// records of a number are all under the key its address book gives it):
// they stay where they are, so that a rename never carries another
// profile's switch and fingerprint into this one. The caller holds the
// state's mutex.
bool MoveRecordOfNumber(ContactTable& contacts, std::uint32_t uin, const std::string& former,
                        const std::string& key) {
    if (former == key) {
        return false;
    }
    const std::optional<ContactEntry> record = contacts.Find(former);
    if (!record || record->uin != uin) {
        return false;
    }
    contacts.Store(key, *record);
    contacts.Remove(former);
    return true;
}

}  // namespace

void ZK_STDCALL BuddyListChangeHandler() {
    PluginState& state = TheState();
    std::string path;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state.mutex);
        ++state.contactListChanges;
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
    std::array<std::int32_t, AddressBook::kListRoom> numbers{};
    // The key each number had in the address book replaced: this profile's
    // record of the number is under it.
    std::vector<std::string> formerKeys(numbers.size());
    int count = 0;
    {
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration != generation) {
            return;
        }
        count = book.ListNumbers(numbers);
        for (int k = 1; k <= count; ++k) {
            formerKeys[static_cast<std::size_t>(k)] =
                ContactKeyFor(static_cast<std::uint32_t>(numbers[static_cast<std::size_t>(k)]));
        }
        InstallAddressBook(book);
    }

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
            if (MoveRecordOfNumber(state.contacts, uin, formerKeys[static_cast<std::size_t>(k)],
                                   key) ||
                state.contacts.Find(key).has_value()) {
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
    // Windows titled before their contact's record appeared, or whose
    // contact was renamed, are tied to their record now and shown its state.
    std::vector<ContactEntry> rematched;
    {
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration != generation) {
            return;
        }
        rematched = RematchChatWindowsLocked(state);
    }
    for (ContactEntry& copy : rematched) {
        static_cast<void>(UpdateChatIcon(std::move(copy)));
    }
}

}  // namespace zk
