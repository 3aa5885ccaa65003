#pragma once
// The words of the stand-in messenger's line protocol. A line is a list of
// words separated by blanks; a word with blanks or special characters is
// written in double quotes, in which \" \\ \n \r \t and \xHH (two hex digits)
// stand for one byte each. Answers use the same form, so a script splits them
// the same way.

#include <string>
#include <string_view>
#include <vector>

namespace zk::testbed {

// Splits a line into words. Returns false, with `error` saying why, for an
// unterminated quote, an unknown escape or a quote glued to other characters.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error);

// `text` as one quoted word: printable bytes and bytes from 0x80 up (UTF-8) as
// they are, quotes and backslashes escaped, other control bytes as \xHH.
std::string Quote(std::string_view text);

}  // namespace zk::testbed
