#pragma once
// What the messenger's command handlers share: the words of the line protocol
// (numbers, window handles, hex, Windows-1250 texts quoted as UTF-8) and
// bounded requests to windows that may belong to another thread of the
// process (a plugin's dialog).

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "messenger/CommandWords.h"

namespace zk::testbed::win32 {

// How long a request to another thread's window may take.
inline constexpr UINT kControlTimeoutMs = 20000;

// A window handle as the answers write it (decimal); null for anything else.
HWND ParseWindow(const std::string& word);

// The folder of messenger.exe, ending in a backslash.
std::string FolderOfExecutable();

std::string ClassOf(HWND window);
// A window's text, asked for with a bounded wait.
std::string TextOf(HWND window);
// SendMessage with a bounded wait; `answered` is false when the window's
// thread did not handle it in time.
LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& answered);
// Adds text at the end of an edit or rich-edit control, as typing there does
// (the control takes what its limit allows).
void AppendText(HWND control, const std::string& text);

}  // namespace zk::testbed::win32
