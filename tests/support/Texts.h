#pragma once
#include <string>

namespace zk::test {

// A Windows-1250 text converted to UTF-8 by the C library's iconv, apart from
// the plugin's own table, so that tests compare the system's texts with their
// readable forms. Where the C library has no iconv (Windows) the plugin's
// table converts instead.
std::string Utf8ByIconv(const std::string& cp1250);

}  // namespace zk::test
