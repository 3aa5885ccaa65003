#pragma once
// The public-key message (command 1333): the user's own pub.pem sent to a
// contact as a chat message of class 0x28, directly on the messenger's
// socket, so that the messenger neither sees nor shows it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/HostExports.h"

namespace zk {

// The packet buffer: 20 bytes of header and fixed fields, then the text and
// its terminator.
inline constexpr std::size_t kPublicKeyPacketBufferSize = 2020;

// The sequence number of the public-key message from two successive values of
// the C library's rand(): (r1 mod 65535) + (r2 mod 65535) * 256.
std::uint32_t PublicKeySequenceNumber(int r1, int r2);

// Writes the send-message packet of the public-key message (class 0x28) into
// `out`. Returns its size (text length + 21), or 0 when it does not fit.
std::size_t BuildPublicKeyPacket(std::uint32_t uin, std::uint32_t sequence, std::string_view text,
                                 std::span<std::uint8_t> out);

enum class SendKeyResult {
    kSent,             // the socket took the packet, or took part and the rest waits
    kNoPublicKeyFile,  // pub.pem could not be opened; the user was told
    kKeyFileUnusable,  // pub.pem is too long for a message or holds a NUL byte
    kSendFailed,       // not sent: the socket failed, takes nothing now, or the
                       // messenger is inside a packet of its own
};

// Sends the user's own public key to contact `uin` on `socket` through the
// messenger's underlying `send`, as a packet of the plugin's own
// (SendOwnPacket): only between the messenger's packets, what the socket does
// not take now going before anything else at the messenger's next send, so
// the server never sees it inside another packet.
SendKeyResult SendOwnPublicKey(std::uint32_t uin, host::SendFn send, SocketHandle socket);

}  // namespace zk
