#pragma once
// Identifiers of the plugin's resources and of the controls of its dialogs.
// Plain macros, so that both the resource compiler and C++ code can use them.

// Dialog templates.
#define IDD_SETTINGS 9000  // the settings dialog (CSettingsDlg)
#define IDD_ABOUT 9015     // the About box (CAboutDlg)

// Icons, 16 x 16 in 16 colours. The chat windows and the settings dialog's
// legend show them.
#define IDI_UNENCRYPTED 9010  // the padlock under a red prohibition sign
#define IDI_ENCRYPTED 9013    // a closed padlock
#define IDI_PLAIN 9016        // a closed envelope

// The About box picture, 184 x 67 in 256 colours.
#define IDB_ABOUT 9014

// Controls of the settings dialog.
#define IDC_PLUGIN_ACTIVE 9008           // check box "Wtyczka aktywna"
#define IDC_ABOUT 9010                   // button "O pluginie"
#define IDC_CONTACT_FINGERPRINT 9013     // fingerprint of the contact chosen in the list
#define IDC_CONTACT_LIST 9014            // contacts whose public key is held
#define IDC_OWN_FINGERPRINT 9015         // fingerprint of the user's own public key
#define IDC_UNENCRYPTED_MARKER 9016      // the setting "Niekodowana_str"
#define IDC_ICON_PLAIN 9020              // legend picture: icon 9016
#define IDC_ICON_UNENCRYPTED 9021        // legend picture: icon 9010
#define IDC_ICON_ENCRYPTED 9022          // legend picture: icon 9013
#define IDC_PROTECT_ACTIVE_ATTACKS 9023  // the setting "Chron_przed_atakami_aktywnymi"
#define IDC_UNSIGNED_MARKER 9024         // the setting "Niepodpisana_str"
#define IDC_MORE_ABOUT_ATTACKS 9025      // button: more about active attacks

// A control that nothing refers to.
#define IDC_STATIC (-1)
