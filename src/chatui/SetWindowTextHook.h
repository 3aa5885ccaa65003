#pragma once
// The replacement of the messenger's SetWindowTextA: ties each chat window to
// its contact when the messenger titles it, and shows the contact's padlock.

#include "platform/Ports.h"

namespace zk {

// SetWindowTextA's shape: window, NUL-terminated Windows-1250 text, nonzero on
// success.
using SetWindowTextFn = int(ZK_STDCALL*)(WindowHandle window, const char* text);

// The underlying SetWindowTextA, which the host's Hook hands back when the
// replacement is installed. Set once, before the messenger can call the hook.
extern SetWindowTextFn g_underlyingSetWindowText;

// Records the window and updates its icon (TrackChatWindowTitle), then calls
// the underlying function with the unchanged arguments and returns its
// result; 0 while there is no underlying function.
int ZK_STDCALL SetWindowTextHook(WindowHandle window, const char* text);

// The hook's own work, without the underlying call. For a dialog (class
// "#32770" exactly) given a title that contains no ';':
//   - the record under the title's key gets the window;
//   - without one, a key that begins with a non-zero number (read as atoi
//     reads it) adds that contact (RefreshContact) and the record under the
//     key, created if absent, gets the window;
//   - in every case the record under the key, created empty if absent, has
//     its icon updated (UpdateChatIcon).
// Anything else is left alone. Takes the shared state's mutex: must not be
// called while holding it.
void TrackChatWindowTitle(WindowHandle window, const char* text);

}  // namespace zk
