#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <atomic>

#include "platform/Dialogs.h"
#include "platform/win32/Win32Dialogs.h"
#include "platform/win32/Win32Ports.h"
#include "platform/win32/Win32Text.h"

namespace zk {
namespace {

std::atomic<ModuleHandle> g_resourceModule{nullptr};

}  // namespace

void InstallWin32Platform(ModuleHandle resources) {
    g_resourceModule.store(resources);
    win32::SetApplicationTitleFrom(reinterpret_cast<HMODULE>(resources));
    // The adapters live as long as the library, so the ports never dangle
    // while a late thread still runs.
    static Win32ModuleLookup modules;
    static Win32Windows windows;
    static Win32Menus menus;
    static Win32Icons icons;
    static Win32Clipboard clipboard;
    static Win32MessageBoxes messageBoxes;
    static Win32Threads threads;
    static Win32SocketErrors socketErrors;
    static Win32SocketConnections connections;
    static Win32Dialogs dialogs;
    Platform& platform = CurrentPlatform();
    platform.modules = &modules;
    platform.windows = &windows;
    platform.menus = &menus;
    platform.icons = &icons;
    platform.clipboard = &clipboard;
    platform.messageBoxes = &messageBoxes;
    platform.threads = &threads;
    platform.socketErrors = &socketErrors;
    platform.connections = &connections;
    platform.dialogs = &dialogs;
}

ModuleHandle ResourceModule() {
    return g_resourceModule.load();
}

std::string ApplicationTitle() {
    return win32::Cp1250FromWide(win32::ApplicationTitleWide());
}

}  // namespace zk
