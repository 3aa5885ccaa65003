#pragma once
// Pictures of the messenger's windows for the documentation: a window as the
// screen shows it, copied from the screen (the X display under wine, where
// wine draws every window's frame and caption itself) into a 32-bit BMP file.

#include <windows.h>

#include <string>

namespace zk::testbed::win32 {

// Raises `window` above every other window, lets it paint, and writes what the
// screen shows of it to `path` (Windows path). False, with `error`, when
// the picture cannot be taken or written.
bool CaptureWindow(HWND window, const std::string& path, int& width, int& height,
                   std::string& error);

}  // namespace zk::testbed::win32
