#pragma once
// The plugin's ports on Linux: modules through dlopen and dlsym, threads
// through pthreads, socket errors through errno. Windows, menus, icons, the
// clipboard, message boxes and dialogs belong to a window system, which Linux
// does not have in the messenger's kind: the build links the adapters of one
// (the testbed's stand-in desktop, testbed/desktop/ports) and
// InstallPosixPlatform installs them through InstallWindowSystemPorts.

#include <string>

namespace zk {

// Fills CurrentPlatform() with the posix adapters. Call once, when the library
// starts, before any hook or callback can run.
void InstallPosixPlatform();

// Fills the window system's ports of CurrentPlatform(); defined by the window
// system's adapters that the build links in.
void InstallWindowSystemPorts();

// The shared object that stands in for a Windows module of that name (compared
// without regard to case, as Windows does): "powergg.dll" is "libpowergg.so".
// Empty for a module that has no stand-in.
std::string SharedObjectFor(const std::string& moduleName);

// The caption of the plugin's message boxes: the application title, which is
// the library's file name without its extension.
inline constexpr const char* kApplicationTitle = "zamkowiec";

}  // namespace zk
