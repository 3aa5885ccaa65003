/*
 * Draws the messenger's chat icon as a filled disc with a rim and turns icons into pixel arrays
 * for comparison. MakeChatIcon builds a monochrome AND mask and a 32-bit colour image and hands
 * both to CreateIcon; the caller owns the icon it returns. RenderIcon draws any icon on white into
 * a top-down 16 x 16 DIB section and copies the pixels out. It releases every GDI object it made,
 * and returns an empty vector when the drawing fails.
 */
#include "win32/messenger/Icons.h"

namespace zk::testbed::win32 {

HICON MakeChatIcon(int side) {
    // Whole 16-bit words per row: side 16 gives 2 bytes, side 20 gives 4, side 32 gives 4.
    const int maskStride = ((side + 15) / 16) * 2;  // rows of the mask are WORD-aligned
    // Bits start at 1 (transparent in the AND mask); pixels inside the disc have their bit
    // cleared.
    std::vector<BYTE> mask(static_cast<std::size_t>(maskStride) * side, 0xFF);
    std::vector<DWORD> colour(static_cast<std::size_t>(side) * side, 0);
    // For side 16 the centre is 7.5 and the radius 7.5, so a pixel is inside when dx² + dy² ≤
    // 56.25.
    const double centre = (side - 1) / 2.0;
    const double radius = side / 2.0 - 0.5;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double dx = x - centre;
            const double dy = y - centre;
            const double distance2 = dx * dx + dy * dy;
            if (distance2 > radius * radius) {
                continue;
            }
            // Bits run from the most significant: x = 10 clears 0x20 in byte 1 of the row.
            mask[static_cast<std::size_t>(y * maskStride + x / 8)] &=
                static_cast<BYTE>(~(0x80 >> (x % 8)));
            // The rim is the outer band of about 1.5 pixels; for side 16 it is where the squared
            // distance is above 36.
            const bool rim = distance2 > (radius - 1.5) * (radius - 1.5);
            colour[static_cast<std::size_t>(y * side + x)] = rim ? 0xFF8A5A00 : 0xFFFFC820;
        }
    }
    return CreateIcon(GetModuleHandleA(nullptr), side, side, 1, 32, mask.data(),
                      reinterpret_cast<const BYTE*>(colour.data()));
}

std::vector<DWORD> RenderIcon(HICON icon) {
    std::vector<DWORD> pixels;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kIconSide;
    // A negative height makes the DIB top-down, so row 0 is the top row of the icon.
    info.bmiHeader.biHeight = -kIconSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    if (HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0)) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        const RECT all{0, 0, kIconSide, kIconSide};
        // The white background gives transparent pixels a fixed value, so equal icons render to
        // equal vectors.
        FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (DrawIconEx(memory, 0, 0, icon, kIconSide, kIconSide, 0, nullptr, DI_NORMAL)) {
            // Flushes GDI's batched drawing before the bits are read directly.
            GdiFlush();
            const auto* first = static_cast<const DWORD*>(bits);
            pixels.assign(first, first + kIconSide * kIconSide);
        }
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}
}  // namespace zk::testbed::win32
