/*
 * Takes a picture of a window as the screen shows it. The window is made topmost and shown,
 * repainted, and given time to paint while messages are pumped. Then its screen rectangle is
 * copied into a top-down 32-bit DIB section and written out as a BMP file. Once the window has
 * been raised, every path puts it back to non-topmost.
 */
#include "win32/messenger/WindowCapture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "win32/messenger/Pump.h"

namespace zk::testbed::win32 {
namespace {

// Time for the window (possibly another thread's) to paint after it was raised.
constexpr DWORD kPaintWaitMs = 400;

}  // namespace

bool CaptureWindow(HWND window, const std::string& path, int& width, int& height,
                   std::string& error) {
    if (!IsWindow(window)) {
        error = "no such window";
        return false;
    }
    // SWP_NOACTIVATE raises the window without taking focus, and SWP_SHOWWINDOW shows it if it was
    // hidden.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    (void)WaitPumping(nullptr, kPaintWaitMs);

    RECT rect{};
    GetWindowRect(window, &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    // A window with an empty rectangle, a width or height of 0 or less, has nothing to copy.
    if (width <= 0 || height <= 0) {
        error = "the window has no area";
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return false;
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes a top-down DIB, so the rows in `bits` follow the screen's order, and
    // the file keeps the same negative height.
    info.bmiHeader.biHeight = -height;  // rows top first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // The copy comes from the screen DC at the window's screen position, so it shows what is
        // on top there. GdiFlush makes sure the copy is finished before `bits` is read.
        copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memory, previous);
    }
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // Rows of 32-bit pixels need no padding. For example, 300 by 200 pixels gives 300 * 200 * 4 =
    // 240000 bytes.
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * height * 4;
    bool written = false;
    if (copied) {
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;  // "BM"
        // The pixels start right after the 14-byte file header and the 40-byte info header, at
        // offset 54, because a BI_RGB 32-bit image has no color table.
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = static_cast<DWORD>(file.bfOffBits + pixelBytes);
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                      std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                      std::fwrite(bits, 1, pixelBytes, out) == pixelBytes;
            // The result of fclose counts too, since buffered data can still fail to write when
            // the file is closed.
            written = std::fclose(out) == 0 && written;
        }
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // A failed copy is reported ahead of a failed write, because without a copy nothing is written
    // at all.
    if (!copied) {
        error = "cannot copy the screen";
    } else if (!written) {
        error = "cannot write " + path;
    }
    return copied && written;
}

}  // namespace zk::testbed::win32
