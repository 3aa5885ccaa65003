#pragma once
// The replacement of the messenger's TrackPopupMenu: the chat window's context
// menu gains the plugin's three commands.
//
// When the messenger opens a popup menu at a point over one of the text
// controls of a chat window whose contact is in the contact table, and the
// plugin is active, a separator and three items are appended to the
// messenger's menu:
//   1333 "Wyślij mój klucz"             sends the user's own public key to
//                                        the contact;
//   1334 "Nie szyfruj do <key>"         checked while messages to the contact
//                                        are not encrypted (switch off, or no
//                                        key of the contact held); choosing it
//                                        switches encryption the other way;
//   1335 "Odszyfruj zawartość schowka"  decrypts the clipboard's text with the
//                                        user's own key; greyed unless the
//                                        clipboard holds more than 192
//                                        characters.
// The underlying function shows the menu. A choice of one of the plugin's
// items is carried out and hidden from the messenger (it receives 0); any
// other result reaches the messenger unchanged. Every other menu passes
// through untouched.
//
// Chat control classes (compared without regard to case) and how the chat
// window is reached from the control under the menu's point:
//   "RICHEDIT", "AfxWnd42s"      its parent;
//   "Internet Explorer_Server"   its fifth ancestor.
//
// Threads: the hook runs on the chat window's thread. It reads the shared
// state under its lock and calls out (the menu, windows, the clipboard,
// message boxes, notices, the socket, the settings file) only after
// releasing it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk {

// The plugin's commands.
inline constexpr int ID_SEND_MY_KEY = 1333;
inline constexpr int ID_DONT_ENCRYPT = 1334;
inline constexpr int ID_DECRYPT_CLIPBOARD = 1335;

// TPM_RETURNCMD: the caller asks for the chosen command as the result.
inline constexpr unsigned kTpmReturnCmd = 0x0100;

// The clipboard copy holds at most this many characters (a 2000-byte buffer
// with its terminator).
inline constexpr std::size_t kClipboardCopyLength = 1999;
// Command 1335 is enabled only for a clipboard copy longer than this.
inline constexpr std::size_t kShortestDecryptableClipboard = 193;
// The label of command 1334 holds at most this many characters.
inline constexpr std::size_t kDontEncryptLabelLength = 99;

// The underlying TrackPopupMenu, which the host's Hook hands back when the
// replacement is installed. Set once, before the messenger can call the hook.
extern host::TrackPopupMenuFn g_underlyingTrackPopupMenu;

// TrackPopupMenu's shape; see above. Returns 0 while there is no underlying
// function. Takes the shared state's mutex: must not be called while holding
// it.
int ZK_STDCALL TrackPopupMenuHook(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect);

// The chat window that a control under a menu's point belongs to, as the
// class table above says; null for a control of any other class, or when the
// ancestor does not exist.
WindowHandle ChatWindowOfControl(Windows& windows, WindowHandle control);

// The clipboard's text as the menu copies it: up to its first NUL, at most
// kClipboardCopyLength characters; empty when the clipboard cannot be opened
// or holds no text.
std::string ClipboardCopy();

// The label of command 1334: "Nie szyfruj do " and the contact key, at most
// kDontEncryptLabelLength characters.
std::string DontEncryptLabel(std::string_view contactKey);

}  // namespace zk
