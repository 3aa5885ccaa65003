#pragma once
// The replacement of the messenger's MessageBoxA. The messenger warns that a
// message is too long with a box whose text mentions its limit of 2000
// characters; while a chat is encrypted its input takes only 1356, which is
// the limit the user needs to hear about. So every box of the messenger whose
// text contains "2000 znak" shows the plugin's warning instead, with the
// buttons and icon the messenger asked for, and the messenger receives the
// button the user pressed. Every other box passes through untouched. The
// replacement keeps no state and depends on no setting: it applies whether
// the plugin is active or not.

#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk {

// The underlying MessageBoxA, which the host's Hook hands back when the
// replacement is installed. Set once, before the messenger can call the hook.
extern host::MessageBoxFn g_underlyingMessageBox;

// True when `text` is the messenger's length warning: it contains
// "2000 znak" (case and Polish letters exact). A null text contains nothing.
bool IsLengthWarning(const char* text);

// MessageBoxA's shape. The length warning becomes the plugin's text and
// caption (same owner and type); anything else is passed on unchanged.
// Returns the underlying function's result, 0 while there is none.
int ZK_STDCALL MessageBoxHook(WindowHandle owner, const char* text, const char* caption,
                              unsigned type);

}  // namespace zk
