#pragma once
// Protocol and file numbers are 32-bit little-endian. They are read and written
// byte by byte, never by casting a buffer to a struct, so alignment and host
// byte order never matter.

#include <cstddef>
#include <cstdint>

namespace zk {

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::int32_t LoadLe32Signed(const std::uint8_t* p) {
    return static_cast<std::int32_t>(LoadLe32(p));
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace zk
