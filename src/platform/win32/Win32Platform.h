#pragma once
// The plugin's ports on Windows: modules through GetModuleHandleA and
// GetProcAddress, windows, menus, icons, the clipboard, message boxes and the
// plugin's dialogs through user32, threads through the C run-time, socket
// errors through Winsock.

#include <string>

#include "platform/Ports.h"

namespace zk {

// Fills CurrentPlatform() with the win32 adapters, the dialog port included.
// `resources` is the module that carries the plugin's dialog templates and
// icons and whose file name gives the application title: the DLL's own module,
// which DllMain keeps (a test program passes its own, which links the
// resources). Call once, when the library starts, before any hook or callback
// can run.
void InstallWin32Platform(ModuleHandle resources);

// The module given to InstallWin32Platform (null before).
ModuleHandle ResourceModule();

// The application title that captions the plugin's message boxes: the resource
// module's file name without its directory and extension ("zamkowiec" for
// zamkowiec.dll), as MFC takes it, in Windows-1250. "zamkowiec" when the name
// cannot be had.
std::string ApplicationTitle();

}  // namespace zk
