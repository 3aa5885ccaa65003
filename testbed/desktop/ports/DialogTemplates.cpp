// Dialogs 9000 and 9015 as res/zamkowiec.rc has them: identifiers, kinds,
// Windows-1250 texts (readable form beside each), rectangles in dialog units
// and the styles that change behaviour, in tab order. A test compares them
// with the resource script.

#include "desktop/ports/DialogTemplates.h"

#include "platform/ResourceIds.h"
#include "platform/posix/PosixPlatform.h"

namespace zk {
namespace {

using desktop::ControlKind;
using desktop::ControlTemplate;
using desktop::DialogTemplate;
using desktop::kStyleDisabled;
using desktop::kStyleReadOnly;
using desktop::kStyleSorted;
using desktop::kStyleTabStop;
using desktop::kStyleUpperCase;

constexpr int kIdOkButton = 1;

ControlTemplate Control(int id, ControlKind kind, const char* text, int x, int y, int width,
                        int height, unsigned styles = 0, int imageId = 0) {
    return ControlTemplate{id, kind, text, {x, y, width, height}, styles, imageId};
}

DialogTemplate SettingsDialog() {
    DialogTemplate dialog;
    dialog.id = kSettingsDialogTemplate;
    // "Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4"
    dialog.caption = "Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4";
    dialog.rect = {0, 0, 327, 260};
    dialog.hasCaption = true;
    dialog.hasCloseBox = true;
    dialog.module = kApplicationTitle;
    dialog.controls = {
        // "Wtyczka aktywna"
        Control(kIdPluginActive, ControlKind::kAutoCheckBox, "Wtyczka aktywna", 7, 2, 80, 13,
                kStyleTabStop),
        Control(kIdOkButton, ControlKind::kPushButton, "&OK", 294, 2, 26, 14, kStyleTabStop),
        Control(kIdAbout, ControlKind::kPushButton, "O pluginie", 255, 2, 38, 14, kStyleTabStop),
        Control(kIdContactFingerprint, ControlKind::kEdit, "", 82, 208, 220, 12,
                kStyleReadOnly | kStyleUpperCase | kStyleTabStop),
        // "Aby rozmówca mógł DO NAS szyfrować, wysyłamy NASZ klucz publiczyny
        // (opcja z menu kontekstowego wywoływanego prawym klawiszem myszy w
        // OKNIE ROZMOWY z daną osobą)\nAbyśmy mogli szyfrować do rozmówcy,
        // musi on zrobić to samo."
        Control(kIdStatic, ControlKind::kStatic,
                "Aby rozm\xF3"
                "wca m\xF3"
                "g\xB3"
                " DO NAS szyfrowa\xE6"
                ", wysy\xB3"
                "amy NASZ klucz publiczyny (opcja z menu kontekstowego wywo\xB3"
                "ywanego prawym klawiszem myszy w OKNIE ROZMOWY z dan\xB9"
                " osob\xB9"
                ")\nAby\x9C"
                "my mogli szyfrowa\xE6"
                " do rozm\xF3"
                "wcy, musi on zrobi\xE6"
                " to samo.",
                13, 30, 299, 24),
        // "Szybki kurs kryptografi kluczem publicznym dla niewtajemniczonych:"
        Control(kIdStatic, ControlKind::kGroupBox,
                "Szybki kurs kryptografi kluczem publicznym dla niewtajemniczonych:", 7, 19, 313,
                41),
        // "Legenda - symbole w oknie rozmowy z daną osobą oznaczają:"
        Control(kIdStatic, ControlKind::kGroupBox,
                "Legenda - symbole w oknie rozmowy z dan\xB9"
                " osob\xB9"
                " oznaczaj\xB9"
                ":",
                7, 64, 299, 106),
        Control(kIdIconUnencrypted, ControlKind::kIcon, "", 13, 100, 20, 20, 0,
                kIconUnencryptedResource),
        Control(kIdIconEncrypted, ControlKind::kIcon, "", 14, 75, 20, 20, 0,
                kIconEncryptedResource),
        // "Wiadomości DO rozmówcy będa szyfrowane\n(musimy posiadac klucz
        // publiczny tej osoby)"
        Control(kIdStatic, ControlKind::kStatic,
                "Wiadomo\x9C"
                "ci DO rozm\xF3"
                "wcy b\xEA"
                "da szyfrowane\n(musimy posiadac klucz publiczny tej osoby)",
                43, 75, 144, 20),
        // "Wiadomości DO rozmówcy nie będa szyfrowane\n(mimo posiadania klucza
        // publicznego tej osoby)"
        Control(kIdStatic, ControlKind::kStatic,
                "Wiadomo\x9C"
                "ci DO rozm\xF3"
                "wcy nie b\xEA"
                "da szyfrowane\n(mimo posiadania klucza publicznego tej osoby)",
                43, 101, 156, 19),
        // "Taki tekst zostanie dodany gdy wiadmość do nas nie była szyfrowana,
        // ale tylko w przypadku gdy nasze wiadomości do tej osoby są
        // szyfrowane."
        Control(kIdStatic, ControlKind::kStatic,
                "Taki tekst zostanie dodany gdy wiadmo\x9C"
                "\xE6"
                " do nas nie by\xB3"
                "a szyfrowana, ale tylko w przypadku gdy nasze wiadomo\x9C"
                "ci do tej osoby s\xB9"
                " szyfrowane.",
                70, 147, 231, 19),
        // "Wtyczka jest nieaktywna lub nie posiadmy klucza publicznego danej
        // osoby i tym samym nie możemy do niej szyfrować."
        Control(kIdStatic, ControlKind::kStatic,
                "Wtyczka jest nieaktywna lub nie posiadmy klucza publicznego danej osoby i tym "
                "samym nie mo\xBF"
                "emy do niej szyfrowa\xE6"
                ".",
                43, 126, 204, 18),
        Control(kIdContactList, ControlKind::kComboBox, "", 12, 206, 68, 61,
                kStyleSorted | kStyleTabStop),
        // "Fingerprint klucza publicznego (MD5) , pozwala sprawdzić czy klucze
        // publiczne nie zostały podmienione w czasie wysyłania."
        Control(kIdStatic, ControlKind::kStatic,
                "Fingerprint klucza publicznego (MD5) , pozwala sprawdzi\xE6"
                " czy klucze publiczne nie zosta\xB3"
                "y podmienione w czasie wysy\xB3"
                "ania.",
                12, 189, 196, 16),
        // "Własny fingerprint:"
        Control(kIdStatic, ControlKind::kStatic,
                "W\xB3"
                "asny fingerprint:",
                12, 220, 65, 11),
        Control(kIdOwnFingerprint, ControlKind::kEdit, "", 82, 220, 220, 12,
                kStyleReadOnly | kStyleUpperCase | kStyleTabStop),
        Control(kIdUnencryptedMarker, ControlKind::kEdit, "", 12, 150, 55, 12),
        Control(kIdIconPlain, ControlKind::kIcon, "", 14, 123, 20, 20, 0, kIconNeutralResource),
        // "Ochrona przed atakami aktywnymi (gdy dane w połączeniu są na bieżąco
        // podmieniane)"
        Control(kIdProtectActiveAttacks, ControlKind::kAutoCheckBox,
                "Ochrona przed atakami aktywnymi (gdy dane w po\xB3\xB9"
                "czeniu s\xB9"
                " na bie\xBF\xB9"
                "co podmieniane)",
                12, 172, 302, 10, kStyleTabStop),
        Control(kIdUnsignedMarker, ControlKind::kEdit, "", 12, 235, 55, 12, kStyleDisabled),
        // "(Bedzie w nastepnej wersji) Taki tekst zostanie dodany do wiadomości
        // gdy nie posiadamy klucze publicznego nadawcy i tym samym nie możemy
        // sprawdzić autentyczności"
        Control(kIdStatic, ControlKind::kStatic,
                "(Bedzie w nastepnej wersji) Taki tekst zostanie dodany do wiadomo\x9C"
                "ci gdy nie posiadamy klucze publicznego nadawcy i tym samym nie mo\xBF"
                "emy sprawdzi\xE6"
                " autentyczno\x9C"
                "ci",
                70, 234, 245, 16),
        Control(kIdStatic, ControlKind::kGroupBox, "", 7, 183, 313, 71),
        // "Więcej o atakach aktywnych..."
        Control(kIdMoreAboutAttacks, ControlKind::kPushButton,
                "Wi\xEA"
                "cej o atakach aktywnych...",
                210, 190, 107, 14, kStyleTabStop),
    };
    return dialog;
}

DialogTemplate AboutDialog() {
    DialogTemplate dialog;
    dialog.id = kAboutDialogTemplate;
    dialog.rect = {0, 0, 121, 89};
    dialog.module = kApplicationTitle;
    dialog.controls = {
        Control(kIdOkButton, ControlKind::kPushButton, "OK", 97, 45, 24, 14, kStyleTabStop),
        Control(kIdStatic, ControlKind::kBitmap, "", 0, 0, 128, 41, 0, kAboutBitmapResource),
        // "Zamkowiec 0.4.14 \nzamkowiec.example.org"
        Control(kIdStatic, ControlKind::kStatic, "Zamkowiec 0.4.14 \nzamkowiec.example.org", 2, 43,
                88, 17),
        // "Autorzy: zespół Zamkowca\nSzyfrowanie: biblioteka OpenSSL\n
        // Podziękowania dla testerów"
        Control(kIdStatic, ControlKind::kStatic,
                "Autorzy: zesp\xF3\xB3"
                " Zamkowca\nSzyfrowanie: biblioteka OpenSSL\nPodzi\xEA"
                "kowania dla tester\xF3"
                "w",
                2, 64, 112, 25),
    };
    return dialog;
}

}  // namespace

const desktop::DialogTemplate* DesktopDialogTemplate(int templateId) {
    // Built at first use (not at load, so that nothing in the library runs
    // before its entry point) and kept for the life of the library.
    static const DialogTemplate settings = SettingsDialog();
    static const DialogTemplate about = AboutDialog();
    if (templateId == settings.id) {
        return &settings;
    }
    if (templateId == about.id) {
        return &about;
    }
    return nullptr;
}

}  // namespace zk
