#pragma once
// The plugin keeps its own texts (dialogs, message boxes, menu labels) in
// Windows-1250. The adapters hand them to the wide (W) functions, converted
// from code page 1250 explicitly, so that the Polish letters show right
// whatever the system's ANSI code page is. Texts that belong to the messenger
// (its window titles, the clipboard it pastes from) go through the narrow (A)
// functions instead, which give back exactly the bytes the messenger put there.

#include <windows.h>

#include <string>
#include <string_view>

namespace zk::win32 {

inline constexpr UINT kPluginCodePage = 1250;

// Every byte converts; a byte that code page 1250 leaves undefined becomes the
// control character of the same value, as Windows converts it.
std::wstring WideFromCp1250(std::string_view text);
// A character that code page 1250 lacks becomes '?'.
std::string Cp1250FromWide(std::wstring_view text);

// The application title (ApplicationTitle) as the W functions take it.
const std::wstring& ApplicationTitleWide();
void SetApplicationTitleFrom(HMODULE module);

}  // namespace zk::win32
