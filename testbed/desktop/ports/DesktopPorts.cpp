// Windows, Menus, Icons, Clipboard and MessageBoxes on Linux: the testbed's
// stand-in desktop plays user32.

#include <algorithm>
#include <array>

#include "desktop/Desktop.h"
#include "desktop/ports/DesktopPorts.h"
#include "platform/HoldCheck.h"
#include "platform/posix/PosixPlatform.h"

namespace zk {
namespace {

// GetClassNameA into a buffer of 40 characters keeps at most 39 of them.
constexpr std::size_t kMaxClassNameLength = 39;

// The icon resources that the plugin library carries (res/): a resource
// identifier it lacks loads no icon, as LoadIconA fails for it.
constexpr std::array<int, 3> kIconResources = {9010, 9013, 9016};

}  // namespace

bool DesktopWindows::Exists(WindowHandle window) {
    NothingHeldHere("window call");
    return desktop::IsWindow(window);
}

std::string DesktopWindows::ClassName(WindowHandle window) {
    NothingHeldHere("window call");
    std::string name = desktop::ClassName(window);
    if (name.size() > kMaxClassNameLength) {
        name.resize(kMaxClassNameLength);
    }
    return name;
}

std::string DesktopWindows::Title(WindowHandle window) {
    NothingHeldHere("window call");
    return desktop::WindowText(window);
}

WindowHandle DesktopWindows::Parent(WindowHandle window) {
    NothingHeldHere("window call");
    return desktop::Parent(window);
}

WindowHandle DesktopWindows::Child(WindowHandle window, int controlId) {
    NothingHeldHere("window call");
    return desktop::Child(window, controlId);
}

IconHandle DesktopWindows::SmallIcon(WindowHandle window) {
    NothingHeldHere("window call");
    return desktop::GetIcon(window, desktop::IconSize::kSmall);
}

void DesktopWindows::SetIcons(WindowHandle window, IconHandle icon) {
    NothingHeldHere("window call");
    (void)desktop::SetIcon(window, desktop::IconSize::kSmall, icon);
    (void)desktop::SetIcon(window, desktop::IconSize::kBig, icon);
}

void DesktopWindows::LimitText(WindowHandle control, int characters) {
    NothingHeldHere("window call");
    (void)desktop::LimitText(control, characters);
}

WindowHandle DesktopWindows::AtCursor() {
    NothingHeldHere("window call");
    return desktop::WindowAtCursor();
}

// The desktop has no geometry: whoever opens a popup menu puts the pointer
// over the window first, as a right-click does, so the window under the
// pointer is the window at the menu's point.
WindowHandle DesktopWindows::AtPoint(int /*x*/, int /*y*/) {
    NothingHeldHere("window call");
    return desktop::WindowAtCursor();
}

bool DesktopMenus::AppendSeparator(MenuHandle menu) {
    NothingHeldHere("menu call");
    return desktop::AppendMenu(menu, desktop::kMfSeparator, 0, std::string());
}

bool DesktopMenus::AppendItem(MenuHandle menu, int command, const std::string& label,
                              MenuItemState state) {
    NothingHeldHere("menu call");
    unsigned flags = desktop::kMfString;
    if (state.checked) {
        flags |= desktop::kMfChecked;
    }
    if (state.grayed) {
        flags |= desktop::kMfGrayed;
    }
    return desktop::AppendMenu(menu, flags, command, label);
}

IconHandle DesktopIcons::Load(int resourceId) {
    if (std::find(kIconResources.begin(), kIconResources.end(), resourceId) ==
        kIconResources.end()) {
        return nullptr;
    }
    return desktop::CreateIcon(kApplicationTitle, resourceId);
}

IconHandle DesktopIcons::Copy(IconHandle icon) {
    return desktop::CopyIcon(icon);
}

void DesktopIcons::Destroy(IconHandle icon) {
    (void)desktop::DestroyIcon(icon);
}

bool DesktopClipboard::GetText(std::string& text) {
    return desktop::GetClipboardText(text);
}

bool DesktopClipboard::SetText(const std::string& text) {
    return desktop::SetClipboardText(text);
}

namespace {

// On a thread that runs one of the plugin's dialogs (the settings thread) a
// box is owned by the innermost of them, as on Windows; elsewhere (the
// messenger's threads) a box has no owner.
desktop::Window OwnerOnThisThread() {
    auto* dialogs = dynamic_cast<DesktopDialogs*>(CurrentPlatform().dialogs);
    return dialogs == nullptr ? nullptr : dialogs->InnermostOnThisThread();
}

}  // namespace

void DesktopMessageBoxes::Show(const std::string& text) {
    NothingHeldHere("message box");
    (void)desktop::ShowMessageBox(OwnerOnThisThread(), text, kApplicationTitle, desktop::kMbOk);
}

void DesktopMessageBoxes::ShowCaptioned(const std::string& text, const std::string& caption) {
    NothingHeldHere("message box");
    (void)desktop::ShowMessageBox(OwnerOnThisThread(), text, caption, desktop::kMbOk);
}

void InstallWindowSystemPorts() {
    // They live as long as the library: the ports never dangle while a late
    // thread (the settings thread) still runs.
    static DesktopWindows windows;
    static DesktopMenus menus;
    static DesktopIcons icons;
    static DesktopClipboard clipboard;
    static DesktopMessageBoxes messageBoxes;
    static DesktopDialogs dialogs;
    Platform& platform = CurrentPlatform();
    platform.windows = &windows;
    platform.menus = &menus;
    platform.icons = &icons;
    platform.clipboard = &clipboard;
    platform.messageBoxes = &messageBoxes;
    platform.dialogs = &dialogs;
}

}  // namespace zk
