/*
 * Routes the messenger's five hookable calls through a table of atomic function addresses. Each
 * adapter here gives a POSIX socket call or a desktop call the Winsock or user32 shape, and the
 * static_asserts check that shape against the host's function types. g_imports starts with these
 * adapters in ImportIndex order. Each Call function loads its slot with acquire ordering and calls
 * whatever address it finds there, so a replaced address takes effect at the next call.
 */
#include "messenger/posix/ImportTable.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "desktop/Desktop.h"

namespace zk::testbed::messenger {
namespace {

// The value a failed recv or send returns, with the reason left in errno.
constexpr int kSocketError = -1;  // SOCKET_ERROR

// Winsock's recv: a count of bytes, 0 at the peer's orderly close, or
// SOCKET_ERROR with the reason in the per-thread error code (errno here).
int ZK_STDCALL UnderlyingRecv(SocketHandle socket, char* buffer, int length, int flags) {
    // A negative length is rejected before the cast to size_t, where -1 would turn into a huge
    // size.
    if (length < 0) {
        errno = EINVAL;
        return kSocketError;
    }
    const ssize_t n =
        ::recv(static_cast<int>(socket), buffer, static_cast<std::size_t>(length), flags);
    // The count fits in an int, because it cannot exceed length.
    return n < 0 ? kSocketError : static_cast<int>(n);
}

// Winsock's send never raises SIGPIPE; a closed peer is an error result.
int ZK_STDCALL UnderlyingSend(SocketHandle socket, const char* buffer, int length, int flags) {
    if (length < 0) {
        errno = EINVAL;
        return kSocketError;
    }
    // MSG_NOSIGNAL is added to whatever flags the caller passes.
    const ssize_t n = ::send(static_cast<int>(socket), buffer, static_cast<std::size_t>(length),
                             flags | MSG_NOSIGNAL);
    return n < 0 ? kSocketError : static_cast<int>(n);
}

// A null text is set as an empty string; the desktop's bool becomes the 1 or 0 of a Win32 BOOL.
int ZK_STDCALL UnderlyingSetWindowText(WindowHandle window, const char* text) {
    return desktop::SetWindowText(window, text == nullptr ? std::string() : std::string(text)) ? 1
                                                                                               : 0;
}

int ZK_STDCALL UnderlyingMessageBox(WindowHandle owner, const char* text, const char* caption,
                                    unsigned type) {
    // A box without a caption is captioned "Error", as user32 does.
    return desktop::ShowMessageBox(owner, text == nullptr ? std::string() : std::string(text),
                                   caption == nullptr ? std::string("Error") : std::string(caption),
                                   type);
}

// reserved and rect are ignored; only the menu, flags, position and owner reach the desktop.
int ZK_STDCALL UnderlyingTrackPopupMenu(host::MenuHandle menu, unsigned flags, int x, int y,
                                        int reserved, WindowHandle owner,
                                        const host::PopupRect* rect) {
    (void)reserved;
    (void)rect;
    return desktop::TrackPopupMenu(menu, flags, x, y, owner);
}

// The messenger's functions have exactly the shapes the plugin's hooks take.
static_assert(std::is_same_v<decltype(&UnderlyingRecv), host::RecvFn>);
static_assert(std::is_same_v<decltype(&UnderlyingSend), host::SendFn>);
static_assert(std::is_same_v<decltype(&UnderlyingSetWindowText), host::SetWindowTextFn>);
static_assert(std::is_same_v<decltype(&UnderlyingMessageBox), host::MessageBoxFn>);
static_assert(std::is_same_v<decltype(&UnderlyingTrackPopupMenu), host::TrackPopupMenuFn>);

// The order must match ImportIndex, because Current indexes by it: recv is slot 0, send 1,
// SetWindowTextA 2, MessageBoxA 3 and TrackPopupMenu 4.
ImportSlot g_imports[kImportCount] = {
    {"wsock32.dll", "recv", reinterpret_cast<void*>(&UnderlyingRecv)},
    {"wsock32.dll", "send", reinterpret_cast<void*>(&UnderlyingSend)},
    {"user32.dll", "SetWindowTextA", reinterpret_cast<void*>(&UnderlyingSetWindowText)},
    {"user32.dll", "MessageBoxA", reinterpret_cast<void*>(&UnderlyingMessageBox)},
    {"user32.dll", "TrackPopupMenu", reinterpret_cast<void*>(&UnderlyingTrackPopupMenu)},
};

// The acquire load means that a caller who sees an address stored with release ordering also sees
// the writes made before that store.
template <typename Function>
Function Current(ImportIndex index) {
    return reinterpret_cast<Function>(g_imports[index].address.load(std::memory_order_acquire));
}

}  // namespace

// Hands out the array itself, so a write through it changes what every Call function uses next.
ImportSlot* Imports() {
    return g_imports;
}

// The slot is read afresh on each call, so an address swapped in between two calls is used from
// the second one on.
int CallRecv(SocketHandle socket, char* buffer, int length, int flags) {
    return Current<host::RecvFn>(kImportRecv)(socket, buffer, length, flags);
}

int CallSend(SocketHandle socket, const char* buffer, int length, int flags) {
    return Current<host::SendFn>(kImportSend)(socket, buffer, length, flags);
}

int CallSetWindowText(WindowHandle window, const char* text) {
    return Current<host::SetWindowTextFn>(kImportSetWindowText)(window, text);
}

int CallMessageBox(WindowHandle owner, const char* text, const char* caption, unsigned type) {
    return Current<host::MessageBoxFn>(kImportMessageBox)(owner, text, caption, type);
}

int CallTrackPopupMenu(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                       WindowHandle owner, const host::PopupRect* rect) {
    return Current<host::TrackPopupMenuFn>(kImportTrackPopupMenu)(menu, flags, x, y, reserved,
                                                                  owner, rect);
}

}  // namespace zk::testbed::messenger
