#include "settings/PluginSettings.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/NeverDestroyed.h"
#include "contacts/ContactTable.h"
#include "platform/HoldCheck.h"
#include "settings/IniFile.h"
#include "state/ChatWindow.h"
#include "state/PluginState.h"

namespace zk {
namespace {

// Serialises the loads and saves of the settings file. A save takes its
// snapshot of the settings and writes it while holding this lock, so two saves
// on different threads cannot leave the older snapshot in the file; a load
// reads the file under it, so it never meets a replace half way (on Windows a
// replace fails while the file is open). Lock order: this lock, then the
// shared state's mutex; never the other way round.
CountedMutex& SettingsFileMutex() {
    static NeverDestroyed<CountedMutex> mutex;
    return mutex.get();
}

struct ContactSwitch {
    std::uint32_t uin = 0;
    bool encrypt = false;
    // The record is the one the profile's address book names for its number
    // (not one left from another profile, where the contact had another name).
    bool current = false;
};

}  // namespace

CIniFile ReadSettingsFile(const std::string& path) {
    CIniFile file;
    const std::lock_guard fileLock(SettingsFileMutex());
    // Before the first profile switch there is no file to read.
    if (!path.empty()) {
        file.Load(path);
    }
    return file;
}

std::vector<ContactEntry> ApplySettings(bool readActive, const std::vector<KeyedContact>& fresh) {
    PluginState& state = TheState();
    std::string path;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state.mutex);
        path = state.configPath;
        generation = state.profileGeneration;
    }
    const CIniFile file = ReadSettingsFile(path);
    const std::lock_guard lock(state.mutex);
    // A file read for a profile left meanwhile is not applied to the next.
    if (state.profileGeneration != generation) {
        return {};
    }
    return ApplySettingsLocked(state, file, readActive, fresh);
}

std::vector<ContactEntry> ApplySettingsLocked(PluginState& state, const CIniFile& file,
                                              bool readActive,
                                              const std::vector<KeyedContact>& fresh) {
    std::vector<ContactEntry> updated;
    for (const KeyedContact& contact : fresh) {
        state.contacts.Store(contact.key, contact.entry);
    }
    if (readActive) {
        int active = state.pluginActive;
        file.GetInt(kMainSection, kActiveKey, active);
        state.pluginActive = active;
    }
    SettingsValues& values = state.settings;
    // A marker longer than the settings dialog allows (40 characters) may
    // come from a hand-edited file; it is kept unchanged here, and each
    // user of a marker bounds it where it copies it.
    file.GetString(kMainSection, kUnencryptedMarkerKey, values.m_unencryptedMarker);
    file.GetInt(kMainSection, kProtectActiveAttacksKey, values.m_protectActiveAttacks);
    file.GetString(kMainSection, kUnsignedMarkerKey, values.m_unsignedMarker);

    // Windows titled before their contact's record appeared are tied to it;
    // a window whose texts are now sent by another record, or by none, is
    // repainted with the records.
    std::vector<ContactEntry> rematched = RematchChatWindowsLocked(state);
    updated.reserve(state.contacts.Size() + rematched.size());
    for (const std::string& key : state.contacts.Keys()) {
        // The key is present: only the switch changes.
        ContactEntry& record = state.contacts.FindOrCreate(key);
        file.GetBool(SignedDecimal(record.uin), kActiveKey, record.encrypt);
        updated.push_back(record);
    }
    for (ContactEntry& window : rematched) {
        if (window.uin == 0) {
            updated.push_back(std::move(window));  // a window whose record changed is in already
        }
    }
    return updated;
}

bool LoadSettings(bool readActive) {
    // An open chat window of each contact shows its switch; also when no file
    // was read.
    for (ContactEntry& copy : ApplySettings(readActive, {})) {
        UpdateChatIcon(std::move(copy));
    }
    return true;
}

bool SaveSettings() {
    return SaveProfileSettings(0) != SaveResult::kCannotWrite;
}

SaveResult SaveProfileSettings(std::uint64_t generation) {
    PluginState& state = TheState();
    bool written = false;
    {
        const std::lock_guard fileLock(SettingsFileMutex());
        std::string path;
        int active = 0;
        SettingsValues values;
        std::vector<ContactSwitch> switches;
        {
            // The path and the values of one profile, read in one hold.
            const std::lock_guard lock(state.mutex);
            if (generation != 0 && state.profileGeneration != generation) {
                return SaveResult::kProfileLeft;
            }
            path = state.configPath;
            active = state.pluginActive;
            values = state.settings;
            switches.reserve(state.contacts.Size());
            state.contacts.ForEach([&switches](const std::string& key, const ContactEntry& record) {
                switches.push_back({record.uin, record.encrypt, key == ContactKeyFor(record.uin)});
            });
            // A record of the number under the name this profile's address
            // book gives it is written last, so that its switch stands in the
            // number's section and not that of a record another profile left.
            std::stable_partition(switches.begin(), switches.end(),
                                  [](const ContactSwitch& contact) { return !contact.current; });
        }

        // Each key goes directly below its section's header, so the keys of
        // "Main" end up in the reverse of this order. A setter refuses only a
        // line that could not be read back (a marker holding a line feed or
        // longer than a line may be); that one key is then left out of the
        // file and a later load keeps the value in memory.
        CIniFile file;
        file.SetInt(kMainSection, kActiveKey, active);
        file.SetString(kMainSection, kUnencryptedMarkerKey, values.m_unencryptedMarker);
        file.SetInt(kMainSection, kProtectActiveAttacksKey, values.m_protectActiveAttacks);
        file.SetString(kMainSection, kUnsignedMarkerKey, values.m_unsignedMarker);
        // Every contact gets its section, also one whose key is not held. Two
        // records with one number share the section; the later one's switch
        // stands in it, the one under the address book's name being last.
        for (const ContactSwitch& contact : switches) {
            file.SetBool(SignedDecimal(contact.uin), kActiveKey, contact.encrypt);
        }
        // Without a profile there is no settings file to write: an empty
        // path would name a file relative to the messenger's working
        // directory.
        written = !path.empty() && file.Save(path);
    }
    // The caller tells the user (kCannotWriteSettingsText) once it holds
    // nothing: a save may run inside the receive hook.
    return written ? SaveResult::kSaved : SaveResult::kCannotWrite;
}

}  // namespace zk
