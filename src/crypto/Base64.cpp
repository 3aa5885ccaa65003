/*
 * Standard Base64 encoding and strict decoding into buffers the caller supplies. A 256-entry table
 * built at compile time maps each alphabet character to its 6-bit value and every other byte to
 * 0xFF. Encode handles whole 3-byte groups first, then a 1- or 2-byte tail padded with '='. Decode
 * settles the output length and padding before writing anything, then turns each 4-character
 * quantum into up to three bytes.
 */
#include "crypto/Base64.h"

#include <array>

namespace zk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Any value of 64 or more has bit 6 or 7 set. The 0xC0 test in Base64Decode relies on this.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) {
        v = kInvalid;
    }
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::size_t Base64Encode(std::span<const std::uint8_t> bytes, std::span<char> out) {
    // Checked before writing, so a short buffer gets nothing. Example: 5 bytes need 4 * ((5 + 2) /
    // 3) = 8 characters.
    const std::size_t length = Base64EncodedLength(bytes.size());
    if (out.size() < length) {
        return 0;
    }
    const std::uint8_t* in = bytes.data();
    char* o = out.data();
    std::size_t remaining = bytes.size();
    while (remaining >= 3) {
        // The 24 bits split into four 6-bit indices. Example: "Man" is 0x4D616E, giving indices
        // 19, 22, 5 and 46, which encode as "TWFu".
        const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 0x3F];
        o[2] = kAlphabet[(v >> 6) & 0x3F];
        o[3] = kAlphabet[v & 0x3F];
        in += 3;
        o += 4;
        remaining -= 3;
    }
    // One leftover byte yields two characters and "==", two yield three and "=". Example: "M"
    // gives indices 19 and 16, which encode as "TQ==".
    if (remaining > 0) {
        const std::uint32_t v =
            std::uint32_t{in[0]} << 16 | (remaining == 2 ? std::uint32_t{in[1]} << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 0x3F];
        o[2] = remaining == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        o[3] = '=';
    }
    return length;
}

bool Base64Decode(std::string_view text, std::span<std::uint8_t> out, std::size_t& decoded) {
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // A '=' anywhere else decodes to kInvalid, so the text is rejected.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    // Example: "TWE=" is 4 / 4 * 3 - 1 = 2 bytes.
    const std::size_t length = text.size() / 4 * 3 - padding;
    if (length > out.size()) {
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    const std::size_t quanta = text.size() / 4;
    for (std::size_t q = 0; q < quanta; ++q, in += 4) {
        const bool last = q + 1 == quanta;
        const std::uint8_t a = kDecode[in[0]];
        const std::uint8_t b = kDecode[in[1]];
        // The padded positions of the last quantum count as 0 instead of being looked up.
        const std::uint8_t c = (last && padding == 2) ? 0 : kDecode[in[2]];
        const std::uint8_t d = (last && padding >= 1) ? 0 : kDecode[in[3]];
        if (((a | b | c | d) & 0xC0) != 0) {  // kInvalid has the high bits set
            return false;
        }
        const std::uint32_t v =
            std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        // Only the last quantum yields fewer than 3 bytes.
        const std::size_t n = last ? 3 - padding : 3;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        if (n > 1) {
            o[1] = static_cast<std::uint8_t>(v >> 8);
        }
        if (n > 2) {
            o[2] = static_cast<std::uint8_t>(v);
        }
        o += n;
    }
    // `decoded` is set only on success.
    decoded = length;
    return true;
}

}  // namespace zk
