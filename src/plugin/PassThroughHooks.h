#pragma once
// The replacements of the messenger's recv, send, MessageBoxA and
// TrackPopupMenu as they stand until their own behaviour exists: each has the
// exact shape of the function it replaces and calls the underlying function
// with the unchanged arguments. RecvHook remembers the socket it was called
// for (and SendHook the socket of a send made while the plugin is active), as
// the key-sending command needs it.
//
// The underlying functions are the ones that the host's Hook hands back when a
// replacement is installed: it writes them before the messenger's calls can
// reach the replacement, and nothing changes them afterwards. While one is
// missing (the host did not hook that function) its replacement returns 0 (or
// -1 for the socket functions, with no data moved) without calling anything.

#include "platform/Ports.h"
#include "plugin/HostExports.h"

namespace zk {

extern host::RecvFn g_underlyingRecv;
extern host::SendFn g_underlyingSend;
extern host::MessageBoxFn g_underlyingMessageBox;
extern host::TrackPopupMenuFn g_underlyingTrackPopupMenu;

int ZK_STDCALL RecvHook(SocketHandle socket, char* buffer, int length, int flags);
int ZK_STDCALL SendHook(SocketHandle socket, const char* buffer, int length, int flags);
int ZK_STDCALL MessageBoxHook(WindowHandle owner, const char* text, const char* caption,
                              unsigned type);
int ZK_STDCALL TrackPopupMenuHook(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect);

}  // namespace zk
