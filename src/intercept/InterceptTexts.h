#pragma once
// The texts that the message rewriting shows the user, as Windows-1250 bytes.
// Each has its readable form beside it; \r\n stands for CR LF.

namespace zk::texts {

// "*** Odebrano i zapisano klucz publiczny.\r\n"
inline constexpr char kKeyStoredHead[] = "*** Odebrano i zapisano klucz publiczny.\r\n";

// "*** Klucz publiczny różni się od ostatniego!\r\n"
inline constexpr char kKeyChangedWarning[] =
    "*** Klucz publiczny r\xF3\xBF"
    "ni si\xEA"
    " od ostatniego!\r\n";

// "Fingerprint: " (followed by the fingerprint text, which ends in a blank, and \r\n)
inline constexpr char kFingerprintLabel[] = "Fingerprint: ";
inline constexpr char kLineEnd[] = "\r\n";

// The closing text, in three pieces joined with nothing between them:
// "Rozmowy do tego kontaktu będą od teraz szyfrowane.\r\n Jeśli chcesz aby
// rozmowy od tego kontaktu były szyfrowane, wyślij swój klucz publiczny
// klikając prawym przyciskiem na okno rozmowy i wybranie opcji "
// + "\"Wyślij mój klucz\"" + " o ile wcześniej tego nie zrobiłeś."
inline constexpr char kKeyStoredClosing[] =
    "Rozmowy do tego kontaktu b\xEA"
    "d\xB9"
    " od teraz szyfrowane.\r\n Je\x9C"
    "li chcesz aby rozmowy od tego kontaktu by\xB3"
    "y szyfrowane, wy\x9C"
    "lij sw\xF3"
    "j klucz publiczny klikaj\xB9"
    "c prawym przyciskiem na okno rozmowy i wybranie opcji "
    // The chat menu's command: "Wyślij mój klucz", in double quotes.
    "\"Wy\x9C"
    "lij m\xF3"
    "j klucz\""
    " o ile wcze\x9C"
    "niej tego nie zrobi\xB3"
    "e\x9C"
    ".";

// "Nie moge otworzyc pliku do zapisu"
inline constexpr char kCannotOpenKeyFileForWriting[] = "Nie moge otworzyc pliku do zapisu";

// "*** Odebrano klucz publiczny o nieobsługiwanej długości.\r\nZamkowiec przyjmuje
// tylko klucze RSA 1024-bitowe, więc tego klucza nie zapisano, a szyfrowanie do
// tego kontaktu pozostaje bez zmian."
inline constexpr char kUnsupportedKeyNotice[] =
    "*** Odebrano klucz publiczny o nieobs\xB3ugiwanej d\xB3ugo\x9C"
    "ci.\r\nZamkowiec przyjmuje tylko klucze RSA 1024-bitowe, wi\xEA"
    "c tego klucza nie zapisano, a szyfrowanie do tego kontaktu pozostaje bez zmian.";

}  // namespace zk::texts
