#pragma once
// Base64 of the encrypted message text: the standard alphabet
// (A-Z a-z 0-9 + /), '=' padding, no line breaks and no other characters.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zk {

constexpr std::size_t Base64EncodedLength(std::size_t bytes) {
    return 4 * ((bytes + 2) / 3);
}

// Writes the encoding of `bytes` into `out` (no terminator). Returns the number
// of characters, or 0 with nothing written when `out` is too small.
std::size_t Base64Encode(std::span<const std::uint8_t> bytes, std::span<char> out);

// Decodes `text` strictly: its length is a multiple of 4, every character is of
// the alphabet, and '=' appears only as the last one or two characters. Returns
// false, with `out` unspecified, for any other text or when the decoded bytes
// do not fit `out`; a text too long for `out` is refused before any decoding.
bool Base64Decode(std::string_view text, std::span<std::uint8_t> out, std::size_t& decoded);

}  // namespace zk
