// libtestplugin.so: a tiny plugin that the testbed's tests load through the
// stand-in host, in place of the real plugin. Like the real one it exports
// nothing, finds the host already loaded through the posix ModuleLookup, and
// starts from its constructor:
// - a menu item "Test plugin" whose handler toggles its check mark and returns
//   its value;
// - profile changes shown as the notice "profile DIR" through a loaded notifier
//   plugin, else in a message box; buddy-list changes in a message box;
// - the five hooks, in the plugin's order; four pass calls through, the title
//   hook prefixes dialog titles with "[test] " and gives the window icon 9013
//   and an input limit of 1356;
// - at unload, the file "test-plugin-stopped" in the last profile reported;
// - like the real plugin, a block kept for the life of the process and never
//   freed, allocated when the menu item is first chosen (it must not count as
//   a leak once the library is unloaded).
// Without the host it starts nothing.

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/HostExports.h"
#include "platform/Ports.h"
#include "platform/posix/PosixPlatform.h"

namespace {

using namespace zk;

constexpr int kInputControlId = 1022;

std::mutex g_mutex;
std::string g_profileDir;  // guarded by g_mutex
int g_menuFlags = host::kMenuUnchecked;
host::MenuSetFn g_menuSet = nullptr;
IconHandle g_icon = nullptr;
host::RecvFn g_recv = nullptr;
host::SendFn g_send = nullptr;
host::SetWindowTextFn g_setWindowText = nullptr;
host::MessageBoxFn g_messageBox = nullptr;
host::TrackPopupMenuFn g_trackPopupMenu = nullptr;
const std::string* g_kept = nullptr;  // guarded by g_mutex

int ZK_STDCALL MenuHandler(int value) {
    int flags = 0;
    {
        const std::lock_guard lock(g_mutex);
        g_menuFlags = g_menuFlags == host::kMenuChecked ? host::kMenuUnchecked : host::kMenuChecked;
        flags = g_menuFlags;
        if (g_kept == nullptr) {
            g_kept = new std::string(64, 'k');
        }
    }
    g_menuSet(MenuHandler, flags);
    return value;
}

void ZK_STDCALL NoticeDone(int, int) {}

void Show(const std::string& text) {
    ModuleLookup& modules = *CurrentPlatform().modules;
    if (ModuleHandle notifier = modules.FindLoaded(host::kNotifierModule)) {
        if (auto show = reinterpret_cast<host::TnShowNotifyFn>(
                modules.FindExport(notifier, host::kNotifierExport))) {
            show(text.c_str(), NoticeDone);
            return;
        }
    }
    if (ModuleHandle checker = modules.FindLoaded(host::kActivityCheckerModule)) {
        if (auto show = reinterpret_cast<host::AcShowNotifyUinFn>(
                modules.FindExport(checker, host::kActivityCheckerExport))) {
            show(1, text.c_str(), 0, 0, 0);
            return;
        }
    }
    CurrentPlatform().messageBoxes->Show(text);
}

void ZK_STDCALL ProfileChanged(const char* profileDir) {
    {
        const std::lock_guard lock(g_mutex);
        g_profileDir = profileDir;
    }
    Show(std::string("profile ") + profileDir);
}

void ZK_STDCALL BuddyListChanged() {
    CurrentPlatform().messageBoxes->Show("buddy list changed");
}

int ZK_STDCALL RecvHook(SocketHandle socket, char* buffer, int length, int flags) {
    return g_recv(socket, buffer, length, flags);
}
int ZK_STDCALL SendHook(SocketHandle socket, const char* buffer, int length, int flags) {
    return g_send(socket, buffer, length, flags);
}
int ZK_STDCALL SetWindowTextHook(WindowHandle window, const char* text) {
    Windows& windows = *CurrentPlatform().windows;
    if (text == nullptr || windows.ClassName(window) != "#32770") {
        return g_setWindowText(window, text);
    }
    windows.SetIcons(window, g_icon);
    if (WindowHandle input = windows.Child(window, kInputControlId)) {
        windows.LimitText(input, 1356);
    }
    const std::string title = std::string("[test] ") + text;
    return g_setWindowText(window, title.c_str());
}
int ZK_STDCALL MessageBoxHook(WindowHandle owner, const char* text, const char* caption,
                              unsigned type) {
    return g_messageBox(owner, text, caption, type);
}
int ZK_STDCALL TrackPopupMenuHook(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect) {
    return g_trackPopupMenu(menu, flags, x, y, reserved, owner, rect);
}

template <typename Function>
Function Resolve(ModuleHandle host, const char* name) {
    return reinterpret_cast<Function>(CurrentPlatform().modules->FindExport(host, name));
}

template <typename Function>
void HookOne(host::HookFn hook, const char* module, const char* function, Function replacement,
             Function& original) {
    void* underlying = nullptr;
    hook(module, function, reinterpret_cast<void*>(replacement), &underlying);
    original = reinterpret_cast<Function>(underlying);
}

__attribute__((constructor)) void Start() {
    InstallPosixPlatform();
    ModuleHandle host = CurrentPlatform().modules->FindLoaded("powergg.dll");
    if (host == nullptr) {
        return;
    }
    g_menuSet = Resolve<host::MenuSetFn>(host, "MenuSet");
    const auto menuInit = Resolve<host::MenuInitFn>(host, "MenuInit");
    const auto onProfileChange = Resolve<host::OnProfileChangeFn>(host, "OnProfileChange");
    const auto onBuddyListChange = Resolve<host::OnBuddyListChangeFn>(host, "OnBuddyListChange");
    const auto hook = Resolve<host::HookFn>(host, "Hook");
    if (g_menuSet == nullptr || menuInit == nullptr || onProfileChange == nullptr ||
        onBuddyListChange == nullptr || hook == nullptr) {
        return;
    }
    g_icon = CurrentPlatform().icons->Load(9013);
    menuInit(MenuHandler, "Test plugin", 0);
    onProfileChange(ProfileChanged);
    onBuddyListChange(BuddyListChanged);
    HookOne(hook, "wsock32.dll", "recv", &RecvHook, g_recv);
    HookOne(hook, "wsock32.dll", "send", &SendHook, g_send);
    HookOne(hook, "user32.dll", "SetWindowTextA", &SetWindowTextHook, g_setWindowText);
    HookOne(hook, "user32.dll", "MessageBoxA", &MessageBoxHook, g_messageBox);
    HookOne(hook, "user32.dll", "TrackPopupMenu", &TrackPopupMenuHook, g_trackPopupMenu);
}

__attribute__((destructor)) void Stop() {
    std::string dir;
    {
        const std::lock_guard lock(g_mutex);
        dir = g_profileDir;
    }
    if (g_icon != nullptr) {
        CurrentPlatform().icons->Destroy(g_icon);
    }
    if (!dir.empty()) {
        if (std::FILE* marker = std::fopen((dir + "test-plugin-stopped").c_str(), "wb")) {
            (void)std::fclose(marker);
        }
    }
}

}  // namespace
