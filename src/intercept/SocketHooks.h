#pragma once
// The replacements of the messenger's `recv` and `send` from "wsock32.dll",
// as the host's Hook installs them, and the underlying functions that Hook
// hands back. Each has exactly the shape and calling convention of the
// function it replaces.
//
// The underlying functions are written by the host's Hook before the
// messenger's calls can reach the replacements, and never change afterwards.
// While one is missing its replacement returns -1 without calling anything.

#include <cstdint>

#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk {

extern host::RecvFn g_underlyingRecv;
extern host::SendFn g_underlyingSend;

// HookedRecv and HookedSend on the underlying functions.
int ZK_STDCALL RecvHook(SocketHandle socket, char* buffer, int length, int flags);
int ZK_STDCALL SendHook(SocketHandle socket, const char* buffer, int length, int flags);

}  // namespace zk
