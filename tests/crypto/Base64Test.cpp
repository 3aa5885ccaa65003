/*
 * Tests the Base64 encoder and decoder against fixed vectors, against OpenSSL's EVP_EncodeBlock
 * for every length from 1 to 300, against malformed text, and at the edge of their output buffers.
 * Two helpers wrap the span-based calls so the cases read as plain strings.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/Base64.h"

namespace zk {
namespace {

std::string Encode(std::string_view bytes) {
    // Filling the buffer with '?' first means any position the encoder skipped would show in the
    // comparison. The returned count must also equal the precomputed length.
    std::string out(Base64EncodedLength(bytes.size()), '?');
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(out.size(), Base64Encode(std::span(data, bytes.size()), out));
    return out;
}

bool Decode(std::string_view text, std::string& bytes) {
    // Decoded data is never longer than its text, so text.size() bytes are enough; n reports how
    // many were written.
    std::vector<std::uint8_t> out(text.size());
    std::size_t n = 0;
    if (!Base64Decode(text, out, n)) {
        return false;
    }
    bytes.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

TEST(Base64, KnownVectorsBothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(text, Encode(bytes));
        std::string decoded;
        ASSERT_TRUE(Decode(text, decoded)) << text;
        EXPECT_EQ(bytes, decoded) << text;
    }
}

TEST(Base64, AgreesWithOpenSslOnEveryLengthAndByte) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // i * 37 + 11 taken as a char steps through many byte values. Growing the string one byte
        // at a time covers all three lengths mod 3, so both padding forms and no padding are all
        // tested.
        bytes.push_back(static_cast<char>(i * 37 + 11));
        // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
        // writes after them.
        std::vector<unsigned char> reference(4 * (bytes.size() / 3 + 1) + 1);
        const int n =
            EVP_EncodeBlock(reference.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
        const std::string expected(reinterpret_cast<const char*>(reference.data()),
                                   static_cast<std::size_t>(n));
        ASSERT_EQ(expected, Encode(bytes));
        std::string decoded;
        ASSERT_TRUE(Decode(expected, decoded));
        ASSERT_EQ(bytes, decoded);
    }
}

// The decoder accepts only the standard alphabet in whole groups of four, with "=" only at the end
// and at most two of them.
TEST(Base64, RefusesInvalidText) {
    const char* const cases[] = {
        "Zg",        // not a multiple of 4
        "Zg=",       // likewise
        "Zm9v\n",    // line break
        "Zm 9v",     // blank
        "Zm9v====",  // a padding quantum
        "Z===",      // three padding characters
        "=Zm9",      // padding first
        "Zg==Zm9v",  // padding inside
        "Zm=v",      // padding before a character
        "Zm9-",      // URL-safe alphabet
        "Zm9_",
        "Zm9\xC3",  // a byte outside ASCII
    };
    for (const char* text : cases) {
        std::string bytes;
        EXPECT_FALSE(Decode(text, bytes)) << text;
    }
    std::string bytes;
    EXPECT_FALSE(Decode(std::string_view("Zm\0v", 4), bytes));  // a NUL inside
}

// Decoding into a buffer of exactly the needed size works, and one byte too many fails. Encoding 5
// bytes into 7 characters, where 8 are needed, returns 0 and leaves the buffer all zero.
TEST(Base64, NeverWritesPastTheBuffer) {
    std::array<std::uint8_t, 4> out{};
    std::size_t n = 0;
    EXPECT_TRUE(Base64Decode("Zm9vYg==", std::span(out.data(), 4), n));
    EXPECT_EQ(4u, n);
    EXPECT_FALSE(Base64Decode("Zm9vYmE=", std::span(out.data(), 4), n));  // 5 bytes

    std::array<char, 7> text{};
    const std::array<std::uint8_t, 5> bytes{1, 2, 3, 4, 5};
    EXPECT_EQ(0u, Base64Encode(bytes, text));  // needs 8
    EXPECT_EQ(std::string(7, '\0'), std::string(text.data(), text.size()));
}

}  // namespace
}  // namespace zk
