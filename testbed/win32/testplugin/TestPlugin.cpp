// testplugin.dll: a tiny plugin that the Windows testbed's tests load through
// the stand-in host, where the real plugin is not wanted. Like the real one it
// exports nothing, finds the host already loaded with GetModuleHandleA and
// refuses to load without it (DllMain fails), and starts from DllMain:
// - a menu item "Test plugin" whose handler toggles its check mark and returns
//   its value;
// - profile changes shown as the notice "profile DIR" through a loaded notifier
//   plugin, else in a message box; buddy-list changes in a message box;
// - the five hooks, in the plugin's order. recv and send pass calls through;
//   the title hook prefixes dialog titles with "[test] " and gives the window
//   the padlock icon 9013 (the plugin's own resource) and an input limit of
//   1356; the message-box hook prefixes captions with "[test] "; the popup
//   menu hook appends a separator and the item 4242 "Test item", whose choice
//   it hides from the messenger (0) and shows as a notice;
// - at unload, the file "test-plugin-stopped" in the last profile reported.

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/HostExports.h"
#include "resource.h"

namespace {

using namespace zk;

constexpr int kInputControlId = 1022;
constexpr int kInputLimit = 1356;
constexpr UINT kTestItem = 4242;

HMODULE g_self = nullptr;
std::mutex g_mutex;
std::string g_profileDir;  // guarded by g_mutex
int g_menuFlags = host::kMenuUnchecked;
host::MenuSetFn g_menuSet = nullptr;
HICON g_icon = nullptr;
host::RecvFn g_recv = nullptr;
host::SendFn g_send = nullptr;
host::SetWindowTextFn g_setWindowText = nullptr;
host::MessageBoxFn g_messageBox = nullptr;
host::TrackPopupMenuFn g_trackPopupMenu = nullptr;

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    FARPROC found = GetProcAddress(module, name);
    // Through the one function type that converts to every other.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

int ZK_STDCALL MenuHandler(int value) {
    int flags = 0;
    {
        const std::lock_guard lock(g_mutex);
        g_menuFlags = g_menuFlags == host::kMenuChecked ? host::kMenuUnchecked : host::kMenuChecked;
        flags = g_menuFlags;
    }
    g_menuSet(MenuHandler, flags);
    return value;
}

void ZK_STDCALL NoticeDone(int, int) {}

void Show(const std::string& text) {
    if (HMODULE notifier = GetModuleHandleA(host::kNotifierModule)) {
        if (auto show = Resolve<host::TnShowNotifyFn>(notifier, host::kNotifierExport)) {
            show(text.c_str(), NoticeDone);
            return;
        }
    }
    if (HMODULE checker = GetModuleHandleA(host::kActivityCheckerModule)) {
        if (auto show = Resolve<host::AcShowNotifyUinFn>(checker, host::kActivityCheckerExport)) {
            show(1, text.c_str(), 0, 0, 0);
            return;
        }
    }
    MessageBoxA(nullptr, text.c_str(), "testplugin", MB_OK);
}

void ZK_STDCALL ProfileChanged(const char* profileDir) {
    {
        const std::lock_guard lock(g_mutex);
        g_profileDir = profileDir;
    }
    Show(std::string("profile ") + profileDir);
}

void ZK_STDCALL BuddyListChanged() {
    MessageBoxA(nullptr, "buddy list changed", "testplugin", MB_OK);
}

int ZK_STDCALL RecvHook(SocketHandle socket, char* buffer, int length, int flags) {
    return g_recv(socket, buffer, length, flags);
}
int ZK_STDCALL SendHook(SocketHandle socket, const char* buffer, int length, int flags) {
    return g_send(socket, buffer, length, flags);
}

int ZK_STDCALL SetWindowTextHook(WindowHandle handle, const char* text) {
    const auto window = reinterpret_cast<HWND>(handle);
    char className[40] = {};
    GetClassNameA(window, className, sizeof className);
    if (text == nullptr || std::string(className) != "#32770") {
        return g_setWindowText(handle, text);
    }
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_icon));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_icon));
    if (HWND input = GetDlgItem(window, kInputControlId)) {
        SendMessageA(input, EM_LIMITTEXT, kInputLimit, 0);
    }
    const std::string title = std::string("[test] ") + text;
    return g_setWindowText(handle, title.c_str());
}

int ZK_STDCALL MessageBoxHook(WindowHandle owner, const char* text, const char* caption,
                              unsigned type) {
    const std::string marked = std::string("[test] ") + (caption != nullptr ? caption : "Error");
    return g_messageBox(owner, text, marked.c_str(), type);
}

int ZK_STDCALL TrackPopupMenuHook(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect) {
    const auto popup = reinterpret_cast<HMENU>(menu);
    AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(popup, MF_STRING, kTestItem, "Test item");
    const int chosen = g_trackPopupMenu(menu, flags, x, y, reserved, owner, rect);
    if (chosen == static_cast<int>(kTestItem)) {
        Show("test item chosen");
        return 0;
    }
    return chosen;
}

template <typename Function>
void HookOne(host::HookFn hook, const char* module, const char* function, Function replacement,
             Function& original) {
    void* underlying = nullptr;
    hook(module, function, reinterpret_cast<void*>(replacement), &underlying);
    original = reinterpret_cast<Function>(underlying);
}

bool Start() {
    HMODULE host = GetModuleHandleA("powergg.dll");
    if (host == nullptr) {
        return false;  // not inside the host: the plugin does not load
    }
    g_menuSet = Resolve<host::MenuSetFn>(host, "MenuSet");
    const auto menuInit = Resolve<host::MenuInitFn>(host, "MenuInit");
    const auto onProfileChange = Resolve<host::OnProfileChangeFn>(host, "OnProfileChange");
    const auto onBuddyListChange = Resolve<host::OnBuddyListChangeFn>(host, "OnBuddyListChange");
    const auto hook = Resolve<host::HookFn>(host, "Hook");
    if (g_menuSet == nullptr || menuInit == nullptr || onProfileChange == nullptr ||
        onBuddyListChange == nullptr || hook == nullptr) {
        return false;
    }
    g_icon = LoadIconA(g_self, MAKEINTRESOURCEA(IDI_ENCRYPTED));
    menuInit(MenuHandler, "Test plugin", 0);
    onProfileChange(ProfileChanged);
    onBuddyListChange(BuddyListChanged);
    HookOne(hook, "wsock32.dll", "recv", &RecvHook, g_recv);
    HookOne(hook, "wsock32.dll", "send", &SendHook, g_send);
    HookOne(hook, "user32.dll", "SetWindowTextA", &SetWindowTextHook, g_setWindowText);
    HookOne(hook, "user32.dll", "MessageBoxA", &MessageBoxHook, g_messageBox);
    HookOne(hook, "user32.dll", "TrackPopupMenu", &TrackPopupMenuHook, g_trackPopupMenu);
    return true;
}

void Stop() {
    std::string dir;
    {
        const std::lock_guard lock(g_mutex);
        dir = g_profileDir;
    }
    if (!dir.empty()) {
        if (std::FILE* marker = std::fopen((dir + "test-plugin-stopped").c_str(), "wb")) {
            (void)std::fclose(marker);
        }
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_self = instance;
            return Start() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            Stop();
            return TRUE;
        default:
            return TRUE;
    }
}
