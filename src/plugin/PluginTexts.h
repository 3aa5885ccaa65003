#pragma once
// The texts that the plugin shell shows or hands to the host, as
// Windows-1250 bytes. Each has its readable form beside it.

namespace zk::texts {

// The plugin menu item's label: "Zamkowiec"
inline constexpr char kMenuLabel[] = "Zamkowiec";

// "Ścieżka katalogu profilu jest za długa (najwyżej 236 znaków). Zamkowiec
// pozostaje nieaktywny dla tego profilu."
inline constexpr char kProfilePathTooLong[] =
    "\x8C"
    "cie\xBF"
    "ka katalogu profilu jest za d\xB3"
    "uga (najwy\xBF"
    "ej 236 znak\xF3"
    "w). Zamkowiec pozostaje nieaktywny dla tego profilu.";

// "Host nie podał katalogu profilu. Zamkowiec pozostaje nieaktywny."
inline constexpr char kNoProfileDirectory[] =
    "Host nie poda\xB3"
    " katalogu profilu. Zamkowiec pozostaje nieaktywny.";

// "Nie można otworzyć okna ustawień."
inline constexpr char kCannotOpenSettings[] =
    "Nie mo\xBF"
    "na otworzy\xE6"
    " okna ustawie\xF1"
    ".";

// The plugin information block that the host reads: name, version and
// description, back to back, each with its NUL.
inline constexpr char kPluginName[] = "Zamkowiec";
inline constexpr char kPluginVersion[] = "0.4.14";
// "Autorzy: zespół Zamkowca\r\n\r\nWiadomości są szyfrowane przezroczyście,
// silną kryptografią. Wybierasz kontakty, do których szyfrujesz; wiadomości
// przychodzące są zawsze deszyfrowane. Kłódki w oknie rozmowy pokazują stan
// szyfrowania. Można też odszyfrować schowek. Ta wersja beta nie chroni przed
// atakami typu man-in-the-middle."
inline constexpr char kPluginDescription[] =
    "Autorzy: zesp\xF3\xB3"
    " Zamkowca\r\n\r\nWiadomo\x9C"
    "ci s\xB9"
    " szyfrowane przezroczy\x9C"
    "cie, siln\xB9"
    " kryptografi\xB9"
    ". Wybierasz kontakty, do kt\xF3"
    "rych szyfrujesz; wiadomo\x9C"
    "ci przychodz\xB9"
    "ce s\xB9"
    " zawsze deszyfrowane. K\xB3\xF3"
    "dki w oknie rozmowy pokazuj\xB9"
    " stan szyfrowania. Mo\xBF"
    "na te\xBF"
    " odszyfrowa\xE6"
    " schowek. Ta wersja beta nie chroni przed atakami typu man-in-the-middle.";

}  // namespace zk::texts
