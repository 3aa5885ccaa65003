// Compile-time checks that everything the plugin exchanges with Windows, the
// host and the notifier plugins has the real shape: the hooked functions'
// replacements take exactly the parameters, result and calling convention of
// the functions they replace (on i686 __stdcall, which the compiler tells
// apart from the default convention), with the core's opaque handles standing
// for HWND and HMENU. Nothing here produces code.

// Winsock 2 before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "chatui/ContextMenu.h"
#include "chatui/LengthWarning.h"
#include "chatui/SetWindowTextHook.h"
#include "contacts/ContactTable.h"
#include "intercept/SocketHooks.h"
#include "platform/HostExports.h"
#include "plugin/ZamkowiecApp.h"
#include "state/SharedContacts.h"

namespace zk {
namespace {

// One calling convention for all of them: the Win32 standard one.
#if defined(__i386__)
static_assert(!std::is_same_v<int(ZK_STDCALL*)(int), int (*)(int)>,
              "on i686 the exchanged functions must use __stdcall");
#endif
static_assert(std::is_same_v<int(ZK_STDCALL*)(int), int(WINAPI*)(int)>);
static_assert(std::is_same_v<int(ZK_STDCALL*)(int), int(WSAAPI*)(int)>);

// The core's handles and numbers are the Windows ones.
static_assert(std::is_same_v<SocketHandle, SOCKET>);
static_assert(std::is_same_v<BOOL, int> && std::is_same_v<UINT, unsigned>);
static_assert(sizeof(WindowHandle) == sizeof(HWND) && sizeof(host::MenuHandle) == sizeof(HMENU) &&
              sizeof(IconHandle) == sizeof(HICON) && sizeof(ModuleHandle) == sizeof(HMODULE));

// recv and send of wsock32.dll, as Winsock declares them.
static_assert(std::is_same_v<decltype(&::recv), int(WSAAPI*)(SOCKET, char*, int, int)>);
static_assert(std::is_same_v<decltype(&::send), int(WSAAPI*)(SOCKET, const char*, int, int)>);
static_assert(std::is_same_v<decltype(&RecvHook), decltype(&::recv)>);
static_assert(std::is_same_v<decltype(&SendHook), decltype(&::send)>);
static_assert(std::is_same_v<host::RecvFn, decltype(&::recv)>);
static_assert(std::is_same_v<host::SendFn, decltype(&::send)>);

// SetWindowTextA, MessageBoxA and TrackPopupMenu of user32.dll: the Windows
// declaration, and the replacement with the opaque handles in its place.
static_assert(std::is_same_v<decltype(&::SetWindowTextA), BOOL(WINAPI*)(HWND, LPCSTR)>);
static_assert(
    std::is_same_v<decltype(&SetWindowTextHook), BOOL(WINAPI*)(WindowHandle, const char*)>);
static_assert(std::is_same_v<decltype(&::MessageBoxA), int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT)>);
static_assert(std::is_same_v<decltype(&MessageBoxHook),
                             int(WINAPI*)(WindowHandle, const char*, const char*, UINT)>);
static_assert(std::is_same_v<host::MessageBoxFn, decltype(&MessageBoxHook)>);
static_assert(std::is_same_v<decltype(&::TrackPopupMenu),
                             BOOL(WINAPI*)(HMENU, UINT, int, int, int, HWND, const RECT*)>);
static_assert(std::is_same_v<decltype(&TrackPopupMenuHook),
                             BOOL(WINAPI*)(host::MenuHandle, UINT, int, int, int, WindowHandle,
                                           const host::PopupRect*)>);
static_assert(std::is_same_v<host::TrackPopupMenuFn, decltype(&TrackPopupMenuHook)>);

// The callbacks handed to the host.
static_assert(std::is_same_v<decltype(&MenuItemHandler), host::MenuHandler>);
static_assert(std::is_same_v<decltype(&ProfileChangeHandler), host::ProfileChangeCallback>);
static_assert(std::is_same_v<decltype(&BuddyListChangeHandler), host::BuddyListChangeCallback>);
static_assert(std::is_same_v<decltype(&NotificationDone), host::NotificationDoneFn>);

// The notifier plugins' decorated names count their arguments' bytes:
// _TN_shownotify@8 and _AC_shownotifyuin@20.
#if defined(__i386__)
static_assert(sizeof(const char*) + sizeof(host::NotificationDoneFn) == 8);
static_assert(sizeof(int) + sizeof(const char*) + 3 * sizeof(int) == 20);
#endif

}  // namespace
}  // namespace zk
