#pragma once
// The plugin's ports on Linux: modules through dlopen and dlsym, threads
// through pthreads, socket errors through errno, and windows, icons, the
// clipboard, message boxes and dialogs through the testbed's stand-in desktop.

#include <string>

namespace zk {

// Fills CurrentPlatform() with the posix adapters. Call once, when the library
// starts, before any hook or callback can run.
void InstallPosixPlatform();

// The shared object that stands in for a Windows module of that name (compared
// without regard to case, as Windows does): "powergg.dll" is "libpowergg.so".
// Empty for a module that has no stand-in.
std::string SharedObjectFor(const std::string& moduleName);

// The caption of the plugin's message boxes: the application title, which is
// the library's file name without its extension.
inline constexpr const char* kApplicationTitle = "zamkowiec";

}  // namespace zk
