// Windows, Menus, Icons, Clipboard and MessageBoxes on Windows: user32.

#include <windows.h>

#include <array>
#include <cstring>

#include "platform/Dialogs.h"
#include "platform/win32/Win32Dialogs.h"
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Ports.h"
#include "platform/win32/Win32Text.h"

namespace zk {
namespace {

HWND AsHwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

WindowHandle AsWindow(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

HICON AsHicon(IconHandle icon) {
    return reinterpret_cast<HICON>(icon);
}

// GetClassNameA into a buffer of 40 characters keeps at most 39 of them.
constexpr int kClassNameBuffer = 40;

// Another program (a clipboard viewer, a clipboard manager) may hold the
// clipboard open for a moment; a few short tries get past it.
constexpr int kClipboardTries = 10;
constexpr DWORD kClipboardRetryMilliseconds = 10;

bool OpenClipboardPatiently(HWND owner) {
    for (int attempt = 0; attempt < kClipboardTries; ++attempt) {
        if (OpenClipboard(owner)) {
            return true;
        }
        Sleep(kClipboardRetryMilliseconds);
    }
    return false;
}

// The clipboard's owner while the plugin puts text there: a message-only
// window of its own, made and destroyed around the call. With no owner at all
// EmptyClipboard leaves the clipboard ownerless, and SetClipboardData is then
// documented to fail. The data stays on the clipboard after the window goes.
class ClipboardOwner {
  public:
    ClipboardOwner()
        : m_window(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                   nullptr)) {}
    ~ClipboardOwner() {
        if (m_window != nullptr) {
            DestroyWindow(m_window);
        }
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;
    HWND Window() const { return m_window; }

  private:
    HWND m_window;
};

}  // namespace

bool Win32Windows::Exists(WindowHandle window) {
    return window != nullptr && IsWindow(AsHwnd(window));
}

std::string Win32Windows::ClassName(WindowHandle window) {
    std::array<char, kClassNameBuffer> name{};
    const int length = GetClassNameA(AsHwnd(window), name.data(), kClassNameBuffer);
    return length > 0 ? std::string(name.data(), static_cast<std::size_t>(length)) : std::string();
}

// The messenger's own bytes, as it gave them to SetWindowTextA.
std::string Win32Windows::Title(WindowHandle window) {
    const int length = GetWindowTextLengthA(AsHwnd(window));
    if (length <= 0) {
        return std::string();
    }
    std::string title(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(AsHwnd(window), title.data(), length + 1);
    title.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return title;
}

WindowHandle Win32Windows::Parent(WindowHandle window) {
    return AsWindow(GetParent(AsHwnd(window)));
}

WindowHandle Win32Windows::Child(WindowHandle window, int controlId) {
    return AsWindow(GetDlgItem(AsHwnd(window), controlId));
}

IconHandle Win32Windows::SmallIcon(WindowHandle window) {
    return reinterpret_cast<IconHandle>(SendMessageW(AsHwnd(window), WM_GETICON, ICON_SMALL, 0));
}

void Win32Windows::SetIcons(WindowHandle window, IconHandle icon) {
    const auto handle = reinterpret_cast<LPARAM>(AsHicon(icon));
    SendMessageW(AsHwnd(window), WM_SETICON, ICON_SMALL, handle);
    SendMessageW(AsHwnd(window), WM_SETICON, ICON_BIG, handle);
}

void Win32Windows::LimitText(WindowHandle control, int characters) {
    // EM_LIMITTEXT with 0 would lift the limit altogether: a limit below one
    // character is not set.
    if (characters <= 0) {
        return;
    }
    SendMessageW(AsHwnd(control), EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
}

WindowHandle Win32Windows::AtCursor() {
    POINT point{};
    if (!GetCursorPos(&point)) {
        return nullptr;
    }
    return AsWindow(WindowFromPoint(point));
}

WindowHandle Win32Windows::AtPoint(int x, int y) {
    return AsWindow(WindowFromPoint(POINT{x, y}));
}

bool Win32Menus::AppendSeparator(MenuHandle menu) {
    return AppendMenuW(reinterpret_cast<HMENU>(menu), MF_SEPARATOR, 0, nullptr) != FALSE;
}

bool Win32Menus::AppendItem(MenuHandle menu, int command, const std::string& label,
                            MenuItemState state) {
    UINT flags = MF_STRING;
    if (state.checked) {
        flags |= MF_CHECKED;
    }
    if (state.grayed) {
        flags |= MF_GRAYED;
    }
    const std::wstring text = win32::WideFromCp1250(label);
    return AppendMenuW(reinterpret_cast<HMENU>(menu), flags, static_cast<UINT_PTR>(command),
                       text.c_str()) != FALSE;
}

// The icon resources at their own size (16 x 16), each a private copy that
// Destroy may free: LoadIcon would hand out shared icons, which must not be
// destroyed.
IconHandle Win32Icons::Load(int resourceId) {
    const auto module = reinterpret_cast<HMODULE>(ResourceModule());
    if (module == nullptr || resourceId <= 0 || resourceId > 0xFFFF) {
        return nullptr;
    }
    return reinterpret_cast<IconHandle>(
        LoadImageW(module, MAKEINTRESOURCEW(resourceId), IMAGE_ICON, 0, 0, 0));
}

IconHandle Win32Icons::Copy(IconHandle icon) {
    return icon == nullptr ? nullptr : reinterpret_cast<IconHandle>(CopyIcon(AsHicon(icon)));
}

void Win32Icons::Destroy(IconHandle icon) {
    if (icon != nullptr) {
        DestroyIcon(AsHicon(icon));
    }
}

// The messenger's CF_TEXT, byte for byte.
bool Win32Clipboard::GetText(std::string& text) {
    if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboardPatiently(nullptr)) {
        return false;
    }
    bool found = false;
    if (HANDLE data = GetClipboardData(CF_TEXT); data != nullptr) {
        // Another program's memory block: read no further than it reaches.
        const SIZE_T size = GlobalSize(data);
        if (const auto* bytes = static_cast<const char*>(GlobalLock(data)); bytes != nullptr) {
            const void* end = std::memchr(bytes, '\0', size);
            const std::size_t length =
                end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes)
                               : size;
            text.assign(bytes, length);
            found = true;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return found;
}

bool Win32Clipboard::SetText(const std::string& text) {
    const std::size_t length = std::strlen(text.c_str());  // as a C string, up to its NUL
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length + 1);
    if (block == nullptr) {
        return false;
    }
    if (auto* bytes = static_cast<char*>(GlobalLock(block)); bytes != nullptr) {
        std::memcpy(bytes, text.c_str(), length + 1);
        GlobalUnlock(block);
    } else {
        GlobalFree(block);
        return false;
    }
    const ClipboardOwner owner;
    if (!OpenClipboardPatiently(owner.Window())) {
        GlobalFree(block);
        return false;
    }
    bool placed = false;
    if (EmptyClipboard()) {
        // The clipboard owns the block from here on.
        placed = SetClipboardData(CF_TEXT, block) != nullptr;
    }
    CloseClipboard();
    if (!placed) {
        GlobalFree(block);
    }
    return placed;
}

namespace {

// A box shown on a thread that runs one of the plugin's dialogs (the settings
// thread: a failed save on OK) is owned by that dialog, as AfxMessageBox's
// box is owned by the thread's active window: the dialog takes no input until
// the box closes, and a dialog ended at unload closes it. Elsewhere (the
// messenger's threads) a box has no owner.
HWND OwnerOnThisThread() {
    auto* dialogs = dynamic_cast<Win32Dialogs*>(CurrentPlatform().dialogs);
    return dialogs == nullptr ? nullptr : static_cast<HWND>(dialogs->InnermostOnThisThread());
}

}  // namespace

void Win32MessageBoxes::Show(const std::string& text) {
    const std::wstring wide = win32::WideFromCp1250(text);
    MessageBoxW(OwnerOnThisThread(), wide.c_str(), win32::ApplicationTitleWide().c_str(), MB_OK);
}

std::optional<int> Win32MessageBoxes::ShowInPlaceOfMessenger(WindowHandle owner,
                                                             const std::string& text,
                                                             const std::string& caption,
                                                             unsigned type) {
    if (GetACP() == win32::kPluginCodePage) {
        return std::nullopt;  // MessageBoxA shows the bytes as the letters they are
    }
    const std::wstring wideText = win32::WideFromCp1250(text);
    const std::wstring wideCaption = win32::WideFromCp1250(caption);
    return MessageBoxW(AsHwnd(owner), wideText.c_str(), wideCaption.c_str(), type);
}

void Win32MessageBoxes::ShowCaptioned(const std::string& text, const std::string& caption) {
    const std::wstring wideText = win32::WideFromCp1250(text);
    const std::wstring wideCaption = win32::WideFromCp1250(caption);
    MessageBoxW(OwnerOnThisThread(), wideText.c_str(), wideCaption.c_str(), MB_OK);
}

}  // namespace zk
