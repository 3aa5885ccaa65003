#pragma once
// The plugin's settings and their file, "Zamkowiec.cfg" in the active
// messenger profile (INI syntax of CIniFile):
//
//   [Main]
//   Niepodpisana_str = <niepodpisana>        marker kept for a later feature
//   Chron_przed_atakami_aktywnymi = 0        protection against active attacks
//   Niekodowana_str = <niekodowana>          marker of unencrypted incoming text
//   Active = 1                               the plugin is active ("%d")
//   [123]                                    one section per contact, "%d" of
//   Active = true                            its number: its encryption switch
//
// The keys of "Main" stand in the reverse of the order in which SaveSettings
// sets them; the contact sections follow in the contact table's order. Each
// form of "Active" is read only by its own reader: "Active = true" in "Main"
// reads as 0, "Active = 1" in a contact section as false.
//
// The values in memory are the settings (PluginState: pluginActive, settings,
// each record's switch); the file mirrors them when they are loaded or saved.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactTable.h"
#include "settings/IniFile.h"
#include "state/PluginState.h"

namespace zk {

inline constexpr std::string_view kSettingsFileName = "Zamkowiec.cfg";
inline constexpr std::string_view kMainSection = "Main";
inline constexpr std::string_view kActiveKey = "Active";
inline constexpr std::string_view kUnencryptedMarkerKey = "Niekodowana_str";
inline constexpr std::string_view kProtectActiveAttacksKey = "Chron_przed_atakami_aktywnymi";
inline constexpr std::string_view kUnsignedMarkerKey = "Niepodpisana_str";

// The texts the user sees, in Windows-1250.
// "Nie moge otworzyć pliku Zamkowiec.cfg do zapisu!"
inline constexpr std::string_view kCannotWriteSettingsText =
    "Nie moge otworzy\xE6 pliku Zamkowiec.cfg do zapisu!";

// Reads the settings file of the shared state's configPath: "Active" of
// "Main" into pluginActive when `readActive`, the three settings of the
// settings dialog, and each contact's switch (section "%d" of its number).
// A value the file lacks, or the whole file missing, leaves the setting in
// memory as it was. Then every contact's chat window is brought up to date
// (UpdateChatIcon). Returns true.
// The file is read without the shared state's lock, the values are applied
// under it, the windows are updated after it is released.
bool LoadSettings(bool readActive);

// LoadSettings without its window updates, for the profile switch, which
// must let go of its own lock before it touches a window. `fresh` are the new
// profile's records built apart (FreshContact): they are stored into the table
// in the same hold of the shared state's lock in which the file's values and
// every record's switch are applied, so that no other thread ever finds a
// fresh record with its switch not yet read (a contact we encrypt to would
// be sent to in clear). Returns a copy of every record, in the table's
// order, then an empty record holding each chat window whose texts are now
// sent by another record or by none, for UpdateChatIcon once the caller holds
// no lock.
// The settings file is read without the shared state's lock and applied only
// while the profile whose path was read is still the one in use.
std::vector<ContactEntry> ApplySettings(bool readActive, const std::vector<KeyedContact>& fresh);

// The parts of ApplySettings, for a profile switch that reads the new
// profile's file aside and applies it in the hold of the lock in which it
// publishes the profile: the file at `path` (an empty one for an empty path
// or a file that cannot be read), under the settings file's lock; and its
// values applied to `state`, whose mutex the caller holds.
CIniFile ReadSettingsFile(const std::string& path);
std::vector<ContactEntry> ApplySettingsLocked(PluginState& state, const CIniFile& file,
                                              bool readActive,
                                              const std::vector<KeyedContact>& fresh);

// Writes all settings in memory to the settings file, replacing it whole
// (an atomic replace: a failed save leaves the old file). The old file is not
// read: comments, other keys and sections of contacts no longer in the table
// are gone afterwards. When the file cannot be written (no profile yet, the
// directory is missing, the file is read-only) the result is false; nothing in
// memory changes either way. It shows nothing: the caller, at the top of its
// path, tells the user (kCannotWriteSettingsText) once it holds nothing (the
// receive hook's socket state, a lock), since a box runs a message loop.
bool SaveSettings();

// SaveSettings for the profile of `generation` (PluginState::profileGeneration
// as the caller took it when it began; 0: whichever is in use): kProfileLeft,
// nothing written, once another profile has been published, so that no
// operation of a left profile writes the next one's file.
enum class SaveResult { kSaved, kCannotWrite, kProfileLeft };
SaveResult SaveProfileSettings(std::uint64_t generation);

}  // namespace zk
