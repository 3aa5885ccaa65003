// Windows, Menus, Icons, Clipboard and MessageBoxes on Linux: the testbed's
// stand-in desktop plays user32.

#include <algorithm>
#include <array>

#include "desktop/Desktop.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/PosixPorts.h"

namespace zk {
namespace {

// GetClassNameA into a buffer of 40 characters keeps at most 39 of them.
constexpr std::size_t kMaxClassNameLength = 39;

// The icon resources that the plugin library carries (res/): a resource
// identifier it lacks loads no icon, as LoadIconA fails for it.
constexpr std::array<int, 3> kIconResources = {9010, 9013, 9016};

}  // namespace

bool PosixWindows::Exists(WindowHandle window) {
    return desktop::IsWindow(window);
}

std::string PosixWindows::ClassName(WindowHandle window) {
    std::string name = desktop::ClassName(window);
    if (name.size() > kMaxClassNameLength) {
        name.resize(kMaxClassNameLength);
    }
    return name;
}

std::string PosixWindows::Title(WindowHandle window) {
    return desktop::WindowText(window);
}

WindowHandle PosixWindows::Parent(WindowHandle window) {
    return desktop::Parent(window);
}

WindowHandle PosixWindows::Child(WindowHandle window, int controlId) {
    return desktop::Child(window, controlId);
}

IconHandle PosixWindows::SmallIcon(WindowHandle window) {
    return desktop::GetIcon(window, desktop::IconSize::kSmall);
}

void PosixWindows::SetIcons(WindowHandle window, IconHandle icon) {
    (void)desktop::SetIcon(window, desktop::IconSize::kSmall, icon);
    (void)desktop::SetIcon(window, desktop::IconSize::kBig, icon);
}

void PosixWindows::LimitText(WindowHandle control, int characters) {
    (void)desktop::LimitText(control, characters);
}

WindowHandle PosixWindows::AtCursor() {
    return desktop::WindowAtCursor();
}

// The desktop has no geometry: whoever opens a popup menu puts the pointer
// over the window first, as a right-click does, so the window under the
// pointer is the window at the menu's point.
WindowHandle PosixWindows::AtPoint(int /*x*/, int /*y*/) {
    return desktop::WindowAtCursor();
}

bool PosixMenus::AppendSeparator(MenuHandle menu) {
    return desktop::AppendMenu(menu, desktop::kMfSeparator, 0, std::string());
}

bool PosixMenus::AppendItem(MenuHandle menu, int command, const std::string& label,
                            MenuItemState state) {
    unsigned flags = desktop::kMfString;
    if (state.checked) {
        flags |= desktop::kMfChecked;
    }
    if (state.grayed) {
        flags |= desktop::kMfGrayed;
    }
    return desktop::AppendMenu(menu, flags, command, label);
}

IconHandle PosixIcons::Load(int resourceId) {
    if (std::find(kIconResources.begin(), kIconResources.end(), resourceId) ==
        kIconResources.end()) {
        return nullptr;
    }
    return desktop::CreateIcon(kApplicationTitle, resourceId);
}

void PosixIcons::Destroy(IconHandle icon) {
    (void)desktop::DestroyIcon(icon);
}

bool PosixClipboard::GetText(std::string& text) {
    return desktop::GetClipboardText(text);
}

bool PosixClipboard::SetText(const std::string& text) {
    return desktop::SetClipboardText(text);
}

namespace {

// On a thread that runs one of the plugin's dialogs (the settings thread) a
// box is owned by the innermost of them, as on Windows; elsewhere (the
// messenger's threads) a box has no owner.
desktop::Window OwnerOnThisThread() {
    auto* dialogs = dynamic_cast<PosixDialogs*>(CurrentPlatform().dialogs);
    return dialogs == nullptr ? nullptr : dialogs->InnermostOnThisThread();
}

}  // namespace

void PosixMessageBoxes::Show(const std::string& text) {
    (void)desktop::ShowMessageBox(OwnerOnThisThread(), text, kApplicationTitle, desktop::kMbOk);
}

void PosixMessageBoxes::ShowCaptioned(const std::string& text, const std::string& caption) {
    (void)desktop::ShowMessageBox(OwnerOnThisThread(), text, caption, desktop::kMbOk);
}

}  // namespace zk
