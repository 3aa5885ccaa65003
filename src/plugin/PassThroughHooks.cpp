/*
 * Defines the four pass-through replacements and the variables that the host's Hook fills with the
 * functions they forward to. The socket replacements touch the shared state under its lock before
 * forwarding; the window replacements only forward.
 */
#include "plugin/PassThroughHooks.h"

#include <mutex>
#include <type_traits>

#include "plugin/PluginState.h"

namespace zk {

host::RecvFn g_underlyingRecv = nullptr;
host::SendFn g_underlyingSend = nullptr;
host::MessageBoxFn g_underlyingMessageBox = nullptr;
host::TrackPopupMenuFn g_underlyingTrackPopupMenu = nullptr;

// Each replacement must have exactly the shape of the host's pointer type. The build fails if a
// signature drifts, which keeps the function handed to Hook callable as the messenger calls it.
static_assert(std::is_same_v<decltype(&RecvHook), host::RecvFn>);
static_assert(std::is_same_v<decltype(&SendHook), host::SendFn>);
static_assert(std::is_same_v<decltype(&MessageBoxHook), host::MessageBoxFn>);
static_assert(std::is_same_v<decltype(&TrackPopupMenuHook), host::TrackPopupMenuFn>);

int ZK_STDCALL RecvHook(SocketHandle socket, char* buffer, int length, int flags) {
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        state.socket = socket;
    }
    if (g_underlyingRecv == nullptr) {
        return -1;
    }
    return g_underlyingRecv(socket, buffer, length, flags);
}

int ZK_STDCALL SendHook(SocketHandle socket, const char* buffer, int length, int flags) {
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        if (state.pluginActive != 0) {
            state.socket = socket;
        }
    }
    if (g_underlyingSend == nullptr) {
        return -1;
    }
    return g_underlyingSend(socket, buffer, length, flags);
}

int ZK_STDCALL MessageBoxHook(WindowHandle owner, const char* text, const char* caption,
                              unsigned type) {
    if (g_underlyingMessageBox == nullptr) {
        return 0;
    }
    return g_underlyingMessageBox(owner, text, caption, type);
}

int ZK_STDCALL TrackPopupMenuHook(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect) {
    if (g_underlyingTrackPopupMenu == nullptr) {
        return 0;
    }
    return g_underlyingTrackPopupMenu(menu, flags, x, y, reserved, owner, rect);
}

}  // namespace zk
