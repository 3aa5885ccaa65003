#pragma once
// What the relay server and the stand-in messenger agree on besides the two
// chat-message packets (intercept/MessagePacket.h): the minimal login and the
// largest body either side accepts.
//
// Login: right after connecting, the client sends a packet of type kLoginType
// whose 4-byte body is its number (32-bit little-endian); the relay answers
// with a packet of type kLoginOkType and an empty body.

#include <cstddef>
#include <cstdint>

namespace zk::testbed {

inline constexpr std::uint32_t kLoginType = 0x15;
inline constexpr std::uint32_t kLoginOkType = 0x03;
inline constexpr std::size_t kLoginBodySize = 4;

// A header announcing a longer body ends the connection. Far above any chat
// packet (a few kilobytes), small enough that a wrong or hostile length cannot
// make either side hold much memory.
inline constexpr std::uint32_t kMaxBodySize = 64 * 1024;

}  // namespace zk::testbed
