#pragma once
// Windows-1250 (the messenger's code page) to and from UTF-8, for the tools and
// the testbed, which talk to a UTF-8 terminal. The plugin itself keeps every
// text in Windows-1250.

#include <string>
#include <string_view>

namespace zk {

// Every byte has a result: the five bytes that Windows-1250 leaves undefined
// (0x81 0x83 0x88 0x90 0x98) become the C1 control of the same value, as
// Windows itself converts them, so the conversion is reversible.
std::string Cp1250ToUtf8(std::string_view text);

// Converts UTF-8 to Windows-1250. Returns false, with `out` unspecified, when
// the input is not valid UTF-8 or holds a character that Windows-1250 lacks.
bool Utf8ToCp1250(std::string_view text, std::string& out);

}  // namespace zk
