#pragma once
// The texts that the settings dialog and its dialog layer show, as
// Windows-1250 bytes, each with its readable form beside it. Literals are
// split after every escaped byte, so that a following letter is never read as
// part of the escape. (The texts of the dialog templates themselves are the
// resource script's.)

#include <string>

namespace zk::texts {

// "Brak klucza": shown for a contact whose key is not held ("no key").
inline constexpr char kNoKey[] = "Brak klucza";

// "UWAGA: wiadomości nię bedą deszyfrowane" (the notice when the user
// switches the plugin off; the wording is the product's, "nię" included)
inline constexpr char kPluginOffNotice[] =
    "UWAGA: wiadomo\x9C"
    "ci ni\xEA"
    " bed\xB9"
    " deszyfrowane";

// "ZAMKOWIEC:  Hall of fame :-)" (two blanks after the colon): the notice
// before the About box opens.
inline constexpr char kAboutNotice[] = "ZAMKOWIEC:  Hall of fame :-)";

// "To będzie w finalnej wersji:)": the notice of "Więcej o atakach aktywnych..."
inline constexpr char kMoreAboutAttacksNotice[] =
    "To b\xEA"
    "dzie w finalnej wersji:)";

// "Tu w nastepnej - koncowej  wersji bedzie informacja o atakach aktywnych, na
// czym polegają i jak się bronić" (two blanks before "wersji"): the message
// box that follows that notice.
inline constexpr char kMoreAboutAttacksText[] =
    "Tu w nastepnej - koncowej  wersji bedzie informacja o atakach aktywnych, na czym "
    "polegaj\xB9"
    " i jak si\xEA"
    " broni\xE6";

// The standard maximum-length validation message of the dialog layer, in the
// English wording users of such dialogs have always seen:
// "Please enter no more than <n> characters."
inline std::string MaxCharsMessage(int maxChars) {
    return "Please enter no more than " + std::to_string(maxChars) + " characters.";
}

}  // namespace zk::texts
