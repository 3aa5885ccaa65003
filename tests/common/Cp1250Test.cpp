/*
 * Tests conversion between Windows-1250 bytes and UTF-8 in both directions. It covers Polish
 * letters, a round trip of every nonzero byte, refusal of UTF-8 that is malformed or has no
 * Windows-1250 form, and, on Linux, agreement with iconv for each defined high byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Cp1250.h"

#if defined(__linux__)
#include <iconv.h>
#endif

namespace zk {
namespace {

TEST(Cp1250, PolishLettersRoundTrip) {
    // "Zażółć gęślą jaźń" and the capitals, as UTF-8 and as Windows-1250 bytes.
    const std::string utf8 = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xC4\x98\xC5\x9A\xC5\x81\xC4\x84";
    const std::string cp1250 = "Za\xBF\xF3\xB3\xE6 \xCA\x8C\xA3\xA5";
    EXPECT_EQ(utf8, Cp1250ToUtf8(cp1250));
    std::string back;
    ASSERT_TRUE(Utf8ToCp1250(utf8, back));
    EXPECT_EQ(cp1250, back);
}

// This round trip also covers the five bytes that AgreesWithIconv skips, so those bytes must
// convert and come back unchanged as well.
TEST(Cp1250, EveryByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    std::string back;
    ASSERT_TRUE(Utf8ToCp1250(Cp1250ToUtf8(all), back));
    EXPECT_EQ(all, back);
}

TEST(Cp1250, RejectsWhatItCannotConvert) {
    std::string out;
    // Cut, overlong or invalid sequences, and characters the code page lacks, must all make
    // Utf8ToCp1250 return false.
    for (const char* bad : {"\xE2\x82", "\xC0\x80", "\xFF", "\xE4\xB8\xAD" /* CJK */,
                            "\xF0\x9F\x98\x80" /* emoji */}) {
        EXPECT_FALSE(Utf8ToCp1250(bad, out)) << bad;
    }
}

#if defined(__linux__)
// The table agrees with the C library's converter for every defined byte.
TEST(Cp1250, AgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
    ASSERT_NE(reinterpret_cast<iconv_t>(-1), cd);
    for (int b = 0x80; b < 0x100; ++b) {
        if (b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98) {
            continue;  // undefined in Windows-1250
        }
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        // The ASSERT stops at the first byte iconv cannot convert. On success, sizeof out minus
        // outLeft is the number of UTF-8 bytes written.
        ASSERT_NE(static_cast<size_t>(-1), iconv(cd, &inp, &inLeft, &outp, &outLeft)) << b;
        EXPECT_EQ(std::string(out, sizeof out - outLeft),
                  Cp1250ToUtf8(std::string(1, static_cast<char>(b))))
            << "byte " << b;
    }
    iconv_close(cd);
}
#endif

}  // namespace
}  // namespace zk
