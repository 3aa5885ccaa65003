/*
 * Installs the Windows adapters. It records the resource module, derives the application title
 * from that module's file name, and points each port of CurrentPlatform() at a function-local
 * static adapter created on the first call. ResourceModule and ApplicationTitle read back what the
 * install stored, so before it runs they give null and the default title.
 */
#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <atomic>

#include "common/NeverDestroyed.h"
#include "platform/Dialogs.h"
#include "platform/win32/Win32Dialogs.h"
#include "platform/win32/Win32Ports.h"
#include "platform/win32/Win32Text.h"

namespace zk {
namespace {

// Atomic so that threads reading it after the install need no lock.
std::atomic<ModuleHandle> g_resourceModule{nullptr};

}  // namespace

void InstallWin32Platform(ModuleHandle resources) {
    g_resourceModule.store(resources);
    win32::SetApplicationTitleFrom(reinterpret_cast<HMODULE>(resources));
    // The adapters are never destroyed: the ports never dangle while a late
    // thread (a messenger thread in a hook) still runs, also at process exit.
    static NeverDestroyed<Win32ModuleLookup> modules;
    static NeverDestroyed<Win32Windows> windows;
    static NeverDestroyed<Win32Menus> menus;
    static NeverDestroyed<Win32Icons> icons;
    static NeverDestroyed<Win32Clipboard> clipboard;
    static NeverDestroyed<Win32MessageBoxes> messageBoxes;
    static NeverDestroyed<Win32Threads> threads;
    static NeverDestroyed<Win32SocketErrors> socketErrors;
    static NeverDestroyed<Win32SocketConnections> connections;
    static NeverDestroyed<Win32Dialogs> dialogs;
    Platform& platform = CurrentPlatform();
    platform.modules = &modules.get();
    platform.windows = &windows.get();
    platform.menus = &menus.get();
    platform.icons = &icons.get();
    platform.clipboard = &clipboard.get();
    platform.messageBoxes = &messageBoxes.get();
    platform.threads = &threads.get();
    platform.socketErrors = &socketErrors.get();
    platform.connections = &connections.get();
    platform.dialogs = &dialogs.get();
}

ModuleHandle ResourceModule() {
    return g_resourceModule.load();
}

std::string ApplicationTitle() {
    // The title is kept in UTF-16 and converted to Windows-1250 on each call, so a character
    // outside that code page comes back as '?'.
    return win32::Cp1250FromWide(win32::ApplicationTitleWide());
}

}  // namespace zk
