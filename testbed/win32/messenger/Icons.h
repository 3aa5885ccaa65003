#pragma once
// The messenger's own chat icon, and icons as pictures to compare.

#include <windows.h>

#include <vector>

namespace zk::testbed::win32 {

// The side of the small icons that chat windows show.
inline constexpr int kIconSide = 16;

// The messenger's chat icon, `side` pixels square: a sun, drawn at start (the
// messenger needs no resource for it).
HICON MakeChatIcon(int side);

// An icon drawn on white at kIconSide x kIconSide, as 32-bit pixels; empty
// when it cannot be drawn.
std::vector<DWORD> RenderIcon(HICON icon);

}  // namespace zk::testbed::win32
