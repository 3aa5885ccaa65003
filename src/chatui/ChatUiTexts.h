#pragma once
// The texts of the chat window's context menu and of the length warning, as
// Windows-1250 bytes. Each has its readable form beside it. Literals are split
// after every escaped byte, so that a following letter is never read as part
// of the escape.

namespace zk::texts {

// ---- The context menu's commands ----------------------------------------------

// "Wyślij mój klucz"
inline constexpr char kSendMyKeyLabel[] =
    "Wy\x9C"
    "lij m\xF3"
    "j klucz";

// "Nie szyfruj do " followed by the contact key.
inline constexpr char kDontEncryptLabelPrefix[] = "Nie szyfruj do ";

// "Odszyfruj zawartość schowka"
inline constexpr char kDecryptClipboardLabel[] =
    "Odszyfruj zawarto\x9C"
    "\xE6"
    " schowka";

// ---- Switching encryption on without the contact's key --------------------------

// "Poproś rozmówce o przysłanie swojego klucza publicznego (opcja z menu
// kontekstowego wywoływanego prawym klawiszem myszy w oknie rozmowy"
// (the text as users have always seen it, unclosed parenthesis included)
inline constexpr char kNoContactKeyText[] =
    "Popro\x9C"
    " rozm\xF3"
    "wce o przys\xB3"
    "anie swojego klucza publicznego (opcja z menu kontekstowego wywo\xB3"
    "ywanego prawym klawiszem myszy w oknie rozmowy";

// "Nie można szyfrować do tej osoby bez posiadania jej klucza publicznego"
inline constexpr char kNoContactKeyCaption[] =
    "Nie mo\xBF"
    "na szyfrowa\xE6"
    " do tej osoby bez posiadania jej klucza publicznego";

// "ZAMKOWIEC: brak klucza publicznego"
inline constexpr char kNoContactKeyNotice[] = "ZAMKOWIEC: brak klucza publicznego";

// ---- Decrypting the clipboard ------------------------------------------------------

// "Wiadomość odszyfrowana kluczem prywatnym"
inline constexpr char kDecryptedClipboardCaption[] =
    "Wiadomo\x9C"
    "\xE6"
    " odszyfrowana kluczem prywatnym";

// ---- Sending the own key: failures the key store leaves to its caller --------------

// "Nie udało się wysłać klucza publicznego."
inline constexpr char kSendKeyFailed[] =
    "Nie uda\xB3"
    "o si\xEA"
    " wys\xB3"
    "a\xE6"
    " klucza publicznego.";

// "Plik pub.pem z kluczem publicznym jest uszkodzony lub za długi, by go wysłać."
inline constexpr char kOwnKeyFileUnusable[] =
    "Plik pub.pem z kluczem publicznym jest uszkodzony lub za d\xB3"
    "ugi, by go wys\xB3"
    "a\xE6"
    ".";

// "Nie wysłano klucza: ta rozmowa nie jest powiązana z numerem kontaktu."
inline constexpr char kNoContactNumber[] =
    "Nie wys\xB3"
    "ano klucza: ta rozmowa nie jest powi\xB9"
    "zana z numerem kontaktu.";

// ---- The message-length warning ------------------------------------------------------

// What marks the messenger's own warning: "2000 znak", as in "2000 znaków".
inline constexpr char kLengthWarningTrigger[] = "2000 znak";

// "Tekst nie może być dłuższy niż 1356 znaków"
inline constexpr char kLengthWarningText[] =
    "Tekst nie mo\xBF"
    "e by\xE6"
    " d\xB3"
    "u\xBF"
    "szy ni\xBF"
    " 1356 znak\xF3"
    "w";

// "Zamkowiec"
inline constexpr char kLengthWarningCaption[] = "Zamkowiec";

}  // namespace zk::texts
