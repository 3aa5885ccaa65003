/*
 * Converts Windows-1250 bytes to UTF-8 with iconv on Linux and with the plugin's own table
 * elsewhere. If iconv cannot open or convert, it returns a fixed message, so the test's comparison
 * fails visibly.
 */
#include "support/Texts.h"

#include "common/Cp1250.h"

#if defined(__linux__)
#include <iconv.h>
#endif

namespace zk::test {

std::string Utf8ByIconv(const std::string& cp1250) {
#if defined(__linux__)
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return "iconv cannot convert";
    }
    std::string in = cp1250;
    // One Windows-1250 byte becomes at most three UTF-8 bytes, so 5 input bytes get 16 bytes of
    // room.
    std::string out(in.size() * 3 + 1, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) {
        return "iconv failed";
    }
    // outLeft is the unused tail, and cutting it leaves only the converted bytes.
    out.resize(out.size() - outLeft);
    return out;
#else
    return Cp1250ToUtf8(cp1250);  // no iconv in the Windows C library
#endif
}

}  // namespace zk::test
