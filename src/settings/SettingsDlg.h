#pragma once
// The settings dialog (template 9000), opened from the plugin's item in the
// host's menu on a thread of its own, one at a time. It switches the plugin
// on and off, explains the chat windows' padlocks, lists the contacts whose
// public key is held with their fingerprints, shows the fingerprint of the
// user's own key, and edits the protection against active attacks and the
// marker texts. OK saves the settings; the close box and Escape close it
// without saving.
//
// The settings it edits have one home, the shared state (state/PluginState.h):
// "Active" is PluginState::pluginActive, and the three settings that the
// dialog object holds for the life of the library are PluginState::settings
// (m_unencryptedMarker, m_protectActiveAttacks, m_unsignedMarker). The dialog
// keeps no copies of them: its data exchange copies them out of the shared
// state under its lock, exchanges the copies with the controls, and, when it
// takes the controls over, stores the values it took back under the lock. So
// the packet hooks and the dialog always see one value. m_active is the check
// box's own member, copied from and to "Active" where the dialog says so.
//
// Threads: the dialog's code runs on the settings thread while the
// messenger's threads run the hooks on the same state. It takes the shared
// state's lock only for short copies and stores, and never holds it while it
// calls out (the dialog's window, chat windows, notices, message boxes, the
// host, the settings file).

#include <cstdint>
#include <span>
#include <string>

#include "platform/ResourceIds.h"
#include "settings/DialogBase.h"

namespace zk {

// The 40-character limit of the two marker fields.
inline constexpr int kMaxMarkerLength = 40;
// How much shorter the dialog is while the protection against active attacks
// is off: the fingerprint section is cut off.
inline constexpr int kFingerprintSectionHeight = 125;

class CSettingsDlg : public CDialog {
  public:
    constexpr CSettingsDlg() : CDialog(kSettingsDialogTemplate) {}
    ~CSettingsDlg() override;

    // The dialog window's height in pixels as created from the template,
    // measured at each opening.
    int m_fullHeight = 0;
    CStatic m_iconEncrypted;           // legend picture 9022
    CStatic m_iconUnencrypted;         // legend picture 9021
    CStatic m_iconPlain;               // legend picture 9020
    CComboBox m_contactList;           // contact list 9014
    int m_active = 1;                  // check box 9008, "Wtyczka aktywna"
    std::string m_contactFingerprint;  // field 9013: the chosen contact's fingerprint
    std::string m_contactName;         // the entry chosen in list 9014
    std::string m_ownFingerprint;      // field 9015: the own key's fingerprint
    // The profile the dialog was opened on (PluginState::profileGeneration):
    // once a switch has published another, the dialog stores nothing into it
    // and OK saves nothing, so the left profile's values never reach the next
    // profile's memory or file.
    std::uint64_t m_profileGeneration = 0;

  protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    std::span<const MessageMapEntry> GetMessageMap() const override;

    // "Wtyczka aktywna" clicked: "Active" follows the check box.
    void OnPluginActive();
    // "O pluginie" clicked: a notice, then the About box.
    void OnAbout();
    // Another contact chosen: its fingerprint, or "Brak klucza".
    void OnContactSelChange();
    // The protection check box clicked: the window's height follows it.
    void OnProtectActiveAttacks();
    // "Więcej o atakach aktywnych..." clicked: a notice and a message box.
    void OnMoreAboutAttacks();
};

// The one settings dialog, shown again and again by the same object; never
// destroyed (see common/NeverDestroyed.h).
extern CSettingsDlg& theSettingsDlg;

// Connects the dialog to the plugin shell: dialogs may open, the settings
// thread shows theSettingsDlg, and the shell's unload ends it (and an About
// box over it). Called when the plugin starts.
void InstallSettingsDialog();

}  // namespace zk
