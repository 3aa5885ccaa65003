#pragma once
// Chat windows: how a title names its contact, and the padlock icon and input
// limit that show the state of encryption to that contact.
//
// A chat window is a dialog (class "#32770") that the messenger titles
// "<contact key>(<more>)", in practice "Name (number)". Its message input is
// its child control 1022. While messages to the contact are encrypted the
// input takes at most 1356 characters, which still fit the messenger's
// 2000-character packet once encrypted.

#include <string>
#include <string_view>

#include "contacts/ContactTable.h"

namespace zk {

inline constexpr std::string_view kChatWindowClass = "#32770";
inline constexpr int kMessageInputControlId = 1022;
inline constexpr int kEncryptedInputLimit = 1356;
inline constexpr int kPlainInputLimit = 2000;

struct ChatKey {
    // The contact key that the title names.
    std::string key;
    // The title contains a ';' somewhere: such a title names no contact.
    bool hasSemicolon = false;
};

// The key is the title up to, not including, its first '(' when that '(' is
// the second character or later; the whole title when it has no '(' or
// begins with one. Nothing is trimmed: "Ala (123)" gives "Ala " with its blank.
ChatKey ChatKeyFromTitle(std::string_view title);

class ContactTable;

// The key of the table's record for a chat window's title key. The messenger
// titles a chat "Name (number)", so the title key "Name " carries a blank that
// the contact's display name "Name" lacks, and an exact match alone would never
// tie a named contact to its own window. The exact text is tried first (a
// contact's record kept under it matches as it always did), then the text
// without its trailing blanks; an empty record (number 0, left under the
// exact text by a look-up) gives way to a contact's record under the trimmed
// text. When neither has a record, the exact text is the key.
// The caller holds the shared state's lock.
std::string MatchChatKey(const ContactTable& contacts, const std::string& titleKey);

// Shows the state of encryption in a chat window: the state of the record a
// text typed in it is sent by (TitleContactLocked on its latest title, the
// record as the table holds it then), so that the padlock never promises
// what the send does not do. The copy of a record (never a reference into the
// table: it is used after the shared state's lock is released) gives the
// window, and the state only for a window the messenger never titled:
//   plugin active, key held (fingerprint not empty), switch on:
//       closed padlock (9013), input limit 1356;
//   plugin active, key held, switch off:
//       padlock under a prohibition sign (9010), input limit 2000;
//   otherwise: the neutral icon, input limit 2000.
// The icon is set small and big; the limit goes to control 1022 when the
// window has one. A record without a window, or whose window has closed, is
// skipped. The first call that reaches an existing window captures that
// window's small icon as the neutral icon, once per process. Returns true.
// Takes the shared state's mutex: must not be called while holding it.
bool UpdateChatIcon(ContactEntry entry);

// An empty record holding just `window`: UpdateChatIcon of it shows a titled
// chat window the state of the record its texts are sent by.
inline ContactEntry WindowOnly(WindowHandle window) {
    ContactEntry entry;
    entry.chatWindow = window;
    return entry;
}

}  // namespace zk
