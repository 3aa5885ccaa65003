/*
 * Forwards the messenger's replaced recv and send to HookedRecv and HookedSend, along with the
 * underlying functions stored in the two globals.
 */
#include "intercept/SocketHooks.h"

#include <type_traits>

#include "intercept/RecvHook.h"
#include "intercept/SendHook.h"

namespace zk {

host::RecvFn g_underlyingRecv = nullptr;
host::SendFn g_underlyingSend = nullptr;

// The build fails if a replacement's type or calling convention differs from the function type
// that Hook installs.
static_assert(std::is_same_v<decltype(&RecvHook), host::RecvFn>);
static_assert(std::is_same_v<decltype(&SendHook), host::SendFn>);

int ZK_STDCALL RecvHook(SocketHandle socket, char* buffer, int length, int flags) {
    return HookedRecv(g_underlyingRecv, socket, buffer, length, flags);
}

int ZK_STDCALL SendHook(SocketHandle socket, const char* buffer, int length, int flags) {
    return HookedSend(g_underlyingSend, socket, buffer, length, flags);
}

}  // namespace zk
