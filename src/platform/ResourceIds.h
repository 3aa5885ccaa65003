#pragma once
// Identifiers of the plugin's resources: its icons, its dialog templates, their
// controls and the pictures they show, as the resource script
// (res/zamkowiec.rc with res/resource.h) gives them. The core cannot include
// the resource header, so the numbers are repeated here; a test compares both.

namespace zk {

// The icons a chat window shows.
inline constexpr int kIconUnencryptedResource = 9010;  // padlock under a prohibition sign
inline constexpr int kIconEncryptedResource = 9013;    // closed padlock
inline constexpr int kIconNeutralResource = 9016;      // closed envelope

// Dialog templates.
inline constexpr int kSettingsDialogTemplate = 9000;  // CSettingsDlg
inline constexpr int kAboutDialogTemplate = 9015;     // CAboutDlg

// The About box picture (bitmap resource).
inline constexpr int kAboutBitmapResource = 9014;

// Controls of the settings dialog.
inline constexpr int kIdPluginActive = 9008;          // check box "Wtyczka aktywna"
inline constexpr int kIdAbout = 9010;                 // button "O pluginie"
inline constexpr int kIdContactFingerprint = 9013;    // fingerprint of the chosen contact
inline constexpr int kIdContactList = 9014;           // contacts whose key is held
inline constexpr int kIdOwnFingerprint = 9015;        // fingerprint of the own key
inline constexpr int kIdUnencryptedMarker = 9016;     // "Niekodowana_str"
inline constexpr int kIdIconPlain = 9020;             // legend: icon 9016
inline constexpr int kIdIconUnencrypted = 9021;       // legend: icon 9010
inline constexpr int kIdIconEncrypted = 9022;         // legend: icon 9013
inline constexpr int kIdProtectActiveAttacks = 9023;  // "Chron_przed_atakami_aktywnymi"
inline constexpr int kIdUnsignedMarker = 9024;        // "Niepodpisana_str"
inline constexpr int kIdMoreAboutAttacks = 9025;      // button: more about active attacks

// A control that nothing refers to.
inline constexpr int kIdStatic = -1;

}  // namespace zk
