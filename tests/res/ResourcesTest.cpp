// The resources as Windows itself loads them from a module that links
// zk_resources: the icons drawn the way they were painted (colours, the
// transparent pixels of the mask, rows the right way up), the About picture
// at its size and depth, and both dialog templates present.

#include <windows.h>

#include <gtest/gtest.h>
#include <array>
#include <cstdint>

#include "resource.h"  // res/: the resource identifiers

namespace {

// Checks, through the Windows API, the icon, bitmap and dialog resources of the running module.
// Each icon is first loaded at 16 by 16 and its colour bitmap and mask are inspected. It is then
// drawn with DrawIconEx onto a Pixels canvas prefilled with kBackground, so a sampled pixel that
// still reads kBackground shows the mask made it transparent. The About bitmap is loaded as a DIB
// section to read its size and depth, then copied with BitBlt into a canvas for sampling. The
// dialog templates are only looked up, never created.
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kYellow = 0xFFFF00;
constexpr std::uint32_t kSilver = 0xC0C0C0;
constexpr std::uint32_t kBackground = 0xFF00FF;  // shows through transparent pixels

// Pixels of a picture as 0xRRGGBB, top row first.
class Pixels {
  public:
    // Builds a 32-bit DIB section selected into its own memory DC, so GDI drawing lands in memory
    // the test can read directly. The negative height makes row 0 the top row, which the y * width
    // + x indexing in At relies on. Ready reports whether the pixel memory was obtained.
    Pixels(int width, int height) : m_width(width), m_height(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        m_previous = SelectObject(m_dc, m_bitmap);
    }
    // The DC's original object is put back before the bitmap is deleted, because a bitmap still
    // selected into a DC must not be deleted.
    ~Pixels() {
        SelectObject(m_dc, m_previous);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;

    bool Ready() const { return m_bits != nullptr; }
    HDC Dc() const { return m_dc; }
    // Writes whole 32-bit words, so the unused top byte is set too. At masks that byte off again.
    void Fill(std::uint32_t colour) {
        for (int i = 0; i < m_width * m_height; ++i) {
            Bits()[i] = colour;
        }
    }
    std::uint32_t At(int x, int y) const {
        // GdiFlush makes any batched GDI drawing reach the bits before they are read. The
        // little-endian B, G, R, X bytes of a 32-bit DIB read as 0xXXRRGGBB, so masking leaves
        // 0xRRGGBB.
        GdiFlush();
        return Bits()[y * m_width + x] & 0xFFFFFF;
    }

  private:
    std::uint32_t* Bits() const { return static_cast<std::uint32_t*>(m_bits); }

    int m_width;
    int m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    void* m_bits = nullptr;
};

// Loads from the test executable's own module and requests the 16x16 size, so the small image is
// what gets checked.
HICON LoadSmallIcon(int id) {
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
}

// One expected sample: icon is a resource id, x and y count from the top-left corner, colour is in
// the 0xRRGGBB form At returns, and what labels the failure trace.
struct IconPixel {
    int icon;
    int x;
    int y;
    std::uint32_t colour;
    const char* what;
};

// Characteristic pixels of each icon as drawn.
constexpr std::array kIconPixels = {
    IconPixel{IDI_ENCRYPTED, 0, 0, kBackground, "transparent corner"},
    IconPixel{IDI_ENCRYPTED, 4, 4, kSilver, "shackle"},
    IconPixel{IDI_ENCRYPTED, 7, 4, kBackground, "inside the shackle"},
    IconPixel{IDI_ENCRYPTED, 3, 12, kYellow, "body"},
    IconPixel{IDI_ENCRYPTED, 7, 10, kBlack, "keyhole"},
    IconPixel{IDI_UNENCRYPTED, 0, 7, kRed, "ring of the sign"},
    IconPixel{IDI_UNENCRYPTED, 7, 7, kRed, "bar of the sign"},
    IconPixel{IDI_UNENCRYPTED, 5, 12, kYellow, "padlock under the sign"},
    IconPixel{IDI_UNENCRYPTED, 1, 15, kBackground, "padlock cut off outside the sign"},
    IconPixel{IDI_PLAIN, 0, 0, kBackground, "above the envelope"},
    IconPixel{IDI_PLAIN, 3, 6, kWhite, "paper"},
    IconPixel{IDI_PLAIN, 3, 5, kBlack, "flap"},
    IconPixel{IDI_PLAIN, 0, 12, kBlack, "edge"},
};

TEST(ResourcesTest, IconsAreSmallWithAMaskAndDrawAsPainted) {
    // This first pass checks structure only. fIcon true means an icon rather than a cursor, the
    // colour bitmap must be 16x16, and a mask bitmap must exist.
    for (const int id : {IDI_UNENCRYPTED, IDI_ENCRYPTED, IDI_PLAIN}) {
        SCOPED_TRACE(id);
        const HICON icon = LoadSmallIcon(id);
        ASSERT_NE(nullptr, icon);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        EXPECT_TRUE(info.fIcon);
        BITMAP colour{};
        ASSERT_NE(nullptr, info.hbmColor);
        ASSERT_NE(0, GetObjectW(info.hbmColor, sizeof(colour), &colour));
        EXPECT_EQ(16, colour.bmWidth);
        EXPECT_EQ(16, colour.bmHeight);
        EXPECT_NE(nullptr, info.hbmMask);
        // GetIconInfo hands the caller its own colour and mask bitmaps, so they are deleted along
        // with the icon.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    Pixels canvas(16, 16);
    ASSERT_TRUE(canvas.Ready());
    for (const IconPixel& pixel : kIconPixels) {
        SCOPED_TRACE(pixel.what);
        const HICON icon = LoadSmallIcon(pixel.icon);
        ASSERT_NE(nullptr, icon);
        // The canvas is refilled before every draw, so a pixel left by the previous icon cannot
        // pass as this icon's transparent area.
        canvas.Fill(kBackground);
        // DI_NORMAL applies both the mask and the image, so masked pixels keep the kBackground
        // fill.
        ASSERT_TRUE(DrawIconEx(canvas.Dc(), 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(pixel.colour, canvas.At(pixel.x, pixel.y))
            << "icon " << pixel.icon << " at " << pixel.x << "," << pixel.y;
        DestroyIcon(icon);
    }
}

TEST(ResourcesTest, AboutPictureIs184By67In256Colours) {
    // LR_CREATEDIBSECTION keeps the bitmap's stored depth, so bmBitsPixel reports the resource's 8
    // bits rather than the display's depth.
    const auto bitmap =
        static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_ABOUT),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(nullptr, bitmap);
    DIBSECTION section{};
    // GetObjectW fills a whole DIBSECTION only for a DIB section, so the size check also confirms
    // LR_CREATEDIBSECTION took effect.
    ASSERT_EQ(static_cast<int>(sizeof(section)), GetObjectW(bitmap, sizeof(section), &section));
    EXPECT_EQ(184, section.dsBm.bmWidth);
    EXPECT_EQ(67, section.dsBm.bmHeight);
    EXPECT_EQ(8, section.dsBm.bmBitsPixel);

    Pixels canvas(184, 67);
    ASSERT_TRUE(canvas.Ready());
    const HDC source = CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = SelectObject(source, bitmap);
    // Copying into the 32-bit canvas turns the 8-bit palette indices into RGB values that At can
    // compare.
    ASSERT_TRUE(BitBlt(canvas.Dc(), 0, 0, 184, 67, source, 0, 0, SRCCOPY));
    // The source DC gets its original object back before the bitmap is deleted, for the same
    // reason as in ~Pixels.
    SelectObject(source, previous);
    DeleteDC(source);
    DeleteObject(bitmap);
    EXPECT_EQ(0xD4D0C8u, canvas.At(0, 0)) << "the dialog's face around the window";
    EXPECT_EQ(0x000080u, canvas.At(3, 8)) << "title bar, dark end of its gradient";
    EXPECT_EQ(kWhite, canvas.At(15, 5)) << "first stroke of the Z of ZAMKOWIEC";
    EXPECT_EQ(kWhite, canvas.At(150, 25)) << "the chat's white area";
}

TEST(ResourcesTest, BothDialogTemplatesArePresent) {
    for (const int id : {IDD_SETTINGS, IDD_ABOUT}) {
        const HRSRC found = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                          MAKEINTRESOURCEW(5));  // RT_DIALOG
        EXPECT_NE(nullptr, found) << id;
    }
}

}  // namespace
