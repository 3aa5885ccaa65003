#pragma once
// What the plugin needs from the operating system and the messenger's desktop,
// as small interfaces named for their job. The core talks only to these; the
// win32 adapter implements them with the real API, the posix adapter with the
// testbed's stand-in desktop, and unit tests with fakes.
//
// Handles are opaque: the core stores and compares them, never looks inside.

#include <cstdint>
#include <optional>
#include <string>

namespace zk {

// Functions exchanged with the host, the other plugins and the hooked APIs use
// the Win32 standard calling convention on i686 (the callee removes its
// arguments); elsewhere there is only one convention.
#if defined(_WIN32) && defined(__i386__)
#define ZK_STDCALL __stdcall
#else
#define ZK_STDCALL
#endif

struct OpaqueWindow;
struct OpaqueIcon;
struct OpaqueModule;
namespace host {
struct OpaqueMenu;  // the menu handle of the hooked TrackPopupMenu (HostExports.h)
}
using WindowHandle = OpaqueWindow*;    // HWND
using IconHandle = OpaqueIcon*;        // HICON
using ModuleHandle = OpaqueModule*;    // HMODULE
using MenuHandle = host::OpaqueMenu*;  // HMENU
using SocketHandle = std::uintptr_t;   // SOCKET: pointer-sized on Windows

// Modules already loaded into the process. Nothing is ever loaded through it.
class ModuleLookup {
  public:
    virtual ~ModuleLookup() = default;
    // The module of that file name if it is loaded ("powergg.dll"), else null.
    virtual ModuleHandle FindLoaded(const char* fileName) = 0;
    // An export of a loaded module by its exact (decorated) name, else null.
    virtual void* FindExport(ModuleHandle module, const char* exportName) = 0;
};

// An export's address as the function it is. Exports are code, so the
// conversion from the lookup's data pointer is the one GetProcAddress and
// dlsym callers always make.
template <typename Function>
Function ExportAs(void* address) {
    static_assert(sizeof(Function) == sizeof(void*));
    return reinterpret_cast<Function>(address);
}

// The messenger's windows, as the chat-window tracking and the menus see them.
class Windows {
  public:
    virtual ~Windows() = default;
    virtual bool Exists(WindowHandle window) = 0;
    // The class name, at most 39 characters ("#32770" for dialogs).
    virtual std::string ClassName(WindowHandle window) = 0;
    virtual std::string Title(WindowHandle window) = 0;
    virtual WindowHandle Parent(WindowHandle window) = 0;
    // The child with that control identifier, else null.
    virtual WindowHandle Child(WindowHandle window, int controlId) = 0;
    virtual IconHandle SmallIcon(WindowHandle window) = 0;  // WM_GETICON, ICON_SMALL
    // WM_SETICON, first ICON_SMALL then ICON_BIG.
    virtual void SetIcons(WindowHandle window, IconHandle icon) = 0;
    virtual void LimitText(WindowHandle control, int characters) = 0;  // EM_LIMITTEXT
    virtual WindowHandle AtCursor() = 0;  // the window under the mouse pointer
    // The window at a point of the screen (WindowFromPoint), as a popup menu's
    // position names it; null when there is none.
    virtual WindowHandle AtPoint(int x, int y) = 0;
};

// The state of a menu item as it is appended.
struct MenuItemState {
    bool checked = false;  // MF_CHECKED
    bool grayed = false;   // MF_GRAYED: shown, but cannot be chosen
};

// The messenger's popup menus, as the context-menu hook extends them.
class Menus {
  public:
    virtual ~Menus() = default;
    // AppendMenuA with MF_SEPARATOR. False when nothing was appended.
    virtual bool AppendSeparator(MenuHandle menu) = 0;
    // AppendMenuA with MF_STRING, the command identifier and a Windows-1250
    // label. False when nothing was appended.
    virtual bool AppendItem(MenuHandle menu, int command, const std::string& label,
                            MenuItemState state) = 0;
};

// The plugin's own icon resources.
class Icons {
  public:
    virtual ~Icons() = default;
    virtual IconHandle Load(int resourceId) = 0;
    // A copy of any icon (CopyIcon), which the plugin owns and destroys; null
    // for a null or destroyed icon.
    virtual IconHandle Copy(IconHandle icon) = 0;
    virtual void Destroy(IconHandle icon) = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard's text (Windows-1250), or false when it holds none.
    virtual bool GetText(std::string& text) = 0;
    virtual bool SetText(const std::string& text) = 0;
};

// Modal message boxes with an OK button; each returns when the user has
// closed the box. A box shown on a thread that runs one of the plugin's
// dialogs (the settings thread) is owned by the innermost of them, as the
// dialog's own boxes are, on Windows as in the stand-in desktop; any other has
// no owner window.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // Captioned with the plugin's title.
    virtual void Show(const std::string& text) = 0;
    // With a caption of its own (Windows-1250).
    virtual void ShowCaptioned(const std::string& text, const std::string& caption) = 0;
    // A box of the plugin's Windows-1250 text in place of one of the
    // messenger's: owned by `owner`, with the buttons and icon of `type` (the
    // MB_ flags the messenger asked for); returns the button pressed. Nothing
    // is shown, and nullopt returned, where the messenger's own MessageBoxA
    // shows such text as it is (a Windows whose ANSI code page is
    // Windows-1250, the stand-in desktop): the caller then hands it that.
    virtual std::optional<int> ShowInPlaceOfMessenger(WindowHandle owner, const std::string& text,
                                                      const std::string& caption, unsigned type) {
        (void)owner;
        (void)text;
        (void)caption;
        (void)type;
        return std::nullopt;
    }
};

class Threads {
  public:
    virtual ~Threads() = default;
    // Starts `body(argument)` on a new thread; false when no thread could start.
    virtual bool Start(void (*body)(void*), void* argument) = 0;
    // Whether each thread started here keeps the library loaded until it has
    // ended, so that an unload never needs to wait for one.
    virtual bool ThreadsKeepTheLibraryLoaded() const { return false; }
};

// The socket library's per-thread error code (WSAGetLastError and its setter).
class SocketErrors {
  public:
    virtual ~SocketErrors() = default;
    virtual int Last() = 0;
    virtual void SetLast(int code) = 0;
    virtual bool IsWouldBlock(int code) = 0;
    // A call interrupted before it did anything (WSAEINTR, EINTR): the socket
    // is as it was, and the call may be made again.
    virtual bool IsInterrupted(int code) = 0;
    // The codes the hooks set for failures of their own, as the messenger
    // knows them from the socket library.
    virtual int InvalidArgumentCode() = 0;  // WSAEINVAL: a buffer the hook will not send
    virtual int TimedOutCode() = 0;         // WSAETIMEDOUT: the socket took no more in time
};

// Whether the socket error code of the last call says it would block (false
// without a socket-errors port).
bool LastSocketErrorIsWouldBlock();
// Whether the last call failed only for now: it would block, or it was
// interrupted; the stream is as it was and the call may be made again.
bool LastSocketErrorIsTransient();

// Which connection a socket handle stands for now. The system reuses handle
// values: a socket closed and a new one connected may have the same handle,
// and state kept for the old connection must not be taken for the new one's.
struct ConnectionId {
    // The local and the remote address as the socket library gives them.
    std::uint8_t bytes[2 * 128] = {};
    std::uint32_t size = 0;

    bool operator==(const ConnectionId& other) const;
};

class SocketConnections {
  public:
    virtual ~SocketConnections() = default;
    // The addresses of the connection `socket` stands for; false when it is
    // no connected socket (closed, or not connected yet).
    virtual bool Identify(SocketHandle socket, ConnectionId& id) = 0;
};

class Dialogs;  // platform/Dialogs.h

// The adapters of the running platform, set once at start-up.
struct Platform {
    ModuleLookup* modules = nullptr;
    Windows* windows = nullptr;
    Menus* menus = nullptr;
    Icons* icons = nullptr;
    Clipboard* clipboard = nullptr;
    MessageBoxes* messageBoxes = nullptr;
    Threads* threads = nullptr;
    SocketErrors* socketErrors = nullptr;
    SocketConnections* connections = nullptr;
    Dialogs* dialogs = nullptr;
};

// The platform the plugin runs on: filled by the adapter when the library
// starts (or by a test with fakes) before any hook or callback can run, and not
// changed afterwards.
Platform& CurrentPlatform();

}  // namespace zk
