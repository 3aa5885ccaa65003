#include "settings/SettingsDlg.h"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/Fingerprint.h"
#include "crypto/KeyStore.h"
#include "settings/AboutDlg.h"
#include "settings/PluginSettings.h"
#include "settings/SettingsDialogTexts.h"
#include "state/AppOperations.h"
#include "state/ChatWindow.h"
#include "state/PluginState.h"

// The dialog objects exist before any code of the library runs: GCC (the
// plugin's compiler, natively and for Windows) initialises them at compile
// time and `constinit` makes that a promise. Clang before 15 cannot build an
// std::string at compile time; its builds (the fuzz targets, which never load
// the plugin) initialise the object at start-up instead.
#if defined(__clang__) && __clang_major__ < 15
#define ZK_DIALOG_CONSTINIT
#define ZK_DIALOG_CONSTEXPR
#else
#define ZK_DIALOG_CONSTINIT constinit
#define ZK_DIALOG_CONSTEXPR constexpr
#endif

namespace zk {

namespace {

// Never destroyed: the union's destructor leaves the dialog standing at exit.
union SettingsDlgStorage {
    CSettingsDlg dialog;
    ZK_DIALOG_CONSTEXPR SettingsDlgStorage() : dialog() {}
    ~SettingsDlgStorage() {}
};
ZK_DIALOG_CONSTINIT SettingsDlgStorage g_settingsDlg;

}  // namespace

CSettingsDlg& theSettingsDlg = g_settingsDlg.dialog;

namespace {

// Synchronisation with the messenger's threads: every read of the shared
// state (the settings, "Active", the contact table, the icons) is a copy taken
// under its lock, every change a store under it, and no lock is held while
// the dialog calls out. The dialog's own members belong to its thread alone.

SettingsValues CopySettings() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.settings;
}

int CopyActive() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.pluginActive;
}

std::array<IconHandle, 3> CopyIcons() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.icons;
}

IconHandle DialogIconFor(bool active) {
    return CopyIcons()[active ? kIconEncrypted : kIconUnencrypted];
}

void RunSettingsDialog() {
    (void)theSettingsDlg.DoModal();
}

}  // namespace

CSettingsDlg::~CSettingsDlg() = default;

void InstallSettingsDialog() {
    CDialog::AllowDialogs();
    SetSettingsDialogRuntime({&RunSettingsDialog, &CDialog::CloseAllDialogs});
}

std::span<const MessageMapEntry> CSettingsDlg::GetMessageMap() const {
    static constexpr MessageMapEntry kMap[] = {
        {kIdPluginActive, ControlNotification::kClicked,
         static_cast<DialogHandler>(&CSettingsDlg::OnPluginActive)},
        {kIdAbout, ControlNotification::kClicked,
         static_cast<DialogHandler>(&CSettingsDlg::OnAbout)},
        {kIdContactList, ControlNotification::kSelectionChanged,
         static_cast<DialogHandler>(&CSettingsDlg::OnContactSelChange)},
        {kIdProtectActiveAttacks, ControlNotification::kClicked,
         static_cast<DialogHandler>(&CSettingsDlg::OnProtectActiveAttacks)},
        {kIdMoreAboutAttacks, ControlNotification::kClicked,
         static_cast<DialogHandler>(&CSettingsDlg::OnMoreAboutAttacks)},
    };
    return kMap;
}

void CSettingsDlg::DoDataExchange(CDataExchange& dx) {
    CDialog::DoDataExchange(dx);
    // The three settings held by the dialog, as they are now.
    SettingsValues values = CopySettings();

    DDX_Control(dx, kIdIconEncrypted, m_iconEncrypted);
    DDX_Control(dx, kIdIconUnencrypted, m_iconUnencrypted);
    DDX_Control(dx, kIdIconPlain, m_iconPlain);
    DDX_Control(dx, kIdContactList, m_contactList);
    DDX_Check(dx, kIdPluginActive, m_active);
    DDX_Text(dx, kIdContactFingerprint, m_contactFingerprint);
    DDX_CBString(dx, kIdContactList, m_contactName);
    DDX_Text(dx, kIdOwnFingerprint, m_ownFingerprint);
    // A setting counts as taken over when its exchange ran, also when the
    // validation right after it failed (the text was taken, as it is).
    const bool tookUnencrypted = !dx.Failed();
    DDX_Text(dx, kIdUnencryptedMarker, values.m_unencryptedMarker);
    DDV_MaxChars(dx, values.m_unencryptedMarker, kMaxMarkerLength);
    const bool tookProtect = !dx.Failed();
    DDX_Check(dx, kIdProtectActiveAttacks, values.m_protectActiveAttacks);
    const bool tookUnsigned = !dx.Failed();
    DDX_Text(dx, kIdUnsignedMarker, values.m_unsignedMarker);
    DDV_MaxChars(dx, values.m_unsignedMarker, kMaxMarkerLength);

    if (!dx.m_bSaveAndValidate) {
        return;
    }
    // Only what was taken over is stored: a setting behind a failed field
    // keeps whatever it is now, also if another thread changed it meanwhile.
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    if (state.profileGeneration != m_profileGeneration) {
        return;  // the values shown are the left profile's
    }
    if (tookUnencrypted) {
        state.settings.m_unencryptedMarker = std::move(values.m_unencryptedMarker);
    }
    if (tookProtect) {
        state.settings.m_protectActiveAttacks = values.m_protectActiveAttacks;
    }
    if (tookUnsigned) {
        state.settings.m_unsignedMarker = std::move(values.m_unsignedMarker);
    }
}

bool CSettingsDlg::OnInitDialog() {
    DialogWindow* window = GetWindow();
    // 1. The standard initialisation.
    (void)CDialog::OnInitDialog();
    // 2. The check box from "Active", of the profile the dialog opens on.
    m_profileGeneration = TakeProfile().generation;
    m_active = CopyActive();
    (void)UpdateData(false);
    // 3. The dialog's large icon tells whether the plugin is active.
    window->SetBigIcon(DialogIconFor(m_active != 0));
    // 4. The contacts whose public key is held; the list sorts them and
    //    nothing is chosen.
    std::vector<std::string> withKeys;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        state.contacts.ForEach([&withKeys](const std::string& key, const ContactEntry& record) {
            if (!record.fingerprint.empty()) {
                withKeys.push_back(key);
            }
        });
    }
    for (const std::string& key : withKeys) {
        m_contactList.AddString(key);
    }
    // 5. With nothing chosen: "Brak klucza".
    OnContactSelChange();
    // 6. The own key's fingerprint, empty when it cannot be read.
    std::array<char, kFingerprintBufferSize> fingerprint{};
    m_ownFingerprint = ComputeFingerprint(fingerprint, kOwnKeyUin) >= 0
                           ? std::string(fingerprint.data())
                           : std::string();
    // 7.
    (void)UpdateData(false);
    // 8. The legend's padlocks; 9020 keeps the template's envelope.
    const std::array<IconHandle, 3> icons = CopyIcons();
    m_iconUnencrypted.SetIcon(icons[kIconUnencrypted]);
    m_iconEncrypted.SetIcon(icons[kIconEncrypted]);
    // 9. The height as made from the template.
    m_fullHeight = window->Rect().Height();
    // 10. Cut to the protection check box.
    OnProtectActiveAttacks();
    // 11.
    (void)UpdateData(false);
    return true;
}

void CSettingsDlg::OnPluginActive() {
    DialogWindow* window = GetWindow();
    // 1, 2. "Active" follows the check box.
    (void)UpdateData(true);
    const int active = m_active;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration != m_profileGeneration) {
            return;  // opened on a profile left since: nothing of it applies
        }
        state.pluginActive = active;
    }
    // 3. The host's menu item, as "Active" of the profile in force is (a
    //    switch may have published another since the change above).
    ShowActiveInMenu();
    if (active != 0) {
        // 4. Every contact's switch as the settings file has it, and every
        //    open chat window's padlock with it. The three settings held by
        //    the dialog are read too; the controls keep what the user
        //    entered, which the next taking-over puts back.
        (void)LoadSettings(false);
        window->SetBigIcon(DialogIconFor(true));
        return;
    }
    // 5. Every open chat window shows the neutral icon and takes 2000
    //    characters; the table keeps the switches.
    std::vector<ContactEntry> records;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        state.contacts.ForEach([&records](const std::string&, const ContactEntry& record) {
            records.push_back(record);
        });
    }
    for (ContactEntry& copy : records) {
        copy.encrypt = false;
        (void)UpdateChatIcon(std::move(copy));
    }
    window->SetBigIcon(DialogIconFor(false));
    (void)ShowNotification(texts::kPluginOffNotice);
    // 6. Nothing is saved here: OK does that.
}

void CSettingsDlg::OnAbout() {
    (void)ShowNotification(texts::kAboutNotice);
    // Modal over this dialog, on its thread.
    (void)theAboutDlg.DoModal();
}

void CSettingsDlg::OnContactSelChange() {
    (void)UpdateData(true);
    m_contactFingerprint = texts::kNoKey;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        // A listed contact may have disappeared or lost its key meanwhile.
        if (const auto record = state.contacts.Find(m_contactName);
            record && !record->fingerprint.empty()) {
            m_contactFingerprint = record->fingerprint;
        }
    }
    (void)UpdateData(false);
}

void CSettingsDlg::OnProtectActiveAttacks() {
    DialogWindow* window = GetWindow();
    (void)UpdateData(true);
    const bool protect = CopySettings().m_protectActiveAttacks != 0;
    ScreenRect rect = window->Rect();
    rect.bottom = rect.top + (protect ? m_fullHeight : m_fullHeight - kFingerprintSectionHeight);
    window->Move(rect);
}

void CSettingsDlg::OnMoreAboutAttacks() {
    (void)ShowNotification(texts::kMoreAboutAttacksNotice);
    GetWindow()->ShowMessage(texts::kMoreAboutAttacksText);
}

void CSettingsDlg::OnOK() {
    // The controls are taken over and the settings saved even when a field
    // fails its validation (the message is shown each time); a failed save
    // has shown its own message. The standard OK then validates again and
    // keeps the dialog open until every field passes.
    (void)UpdateData(true);
    if (SaveProfileSettings(m_profileGeneration) == SaveResult::kCannotWrite) {
        if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
            boxes->Show(std::string(kCannotWriteSettingsText));
        }
    }
    CDialog::OnOK();
}

}  // namespace zk
