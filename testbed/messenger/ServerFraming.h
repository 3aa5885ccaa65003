#pragma once
// The part of the messenger's server connection that is the same on every
// platform: the login packet, its answer, and reading a packet as the
// messenger always has, the 8-byte header first and then the body, each
// repeated for the rest when the socket gives fewer bytes than asked. The
// socket calls themselves (through the import table) stay with each
// platform's ServerConnection, which hands them in as a ReceiveCall.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "intercept/MessagePacket.h"
#include "relay/ServerProtocol.h"

namespace zk::testbed {

// One recv call into `buffer` of `size` bytes. Returns what recv returned:
// the bytes received, 0 at the end of the stream, or a negative value on a
// failure, with the platform's error code in `error`. A call that was merely
// interrupted is repeated by the caller's function, not reported.
using ReceiveCall = std::function<int(std::uint8_t* buffer, int size, int& error)>;
// The words for a failed recv ("error ..."), in the platform's way.
using ErrorWords = std::function<std::string(int error)>;

using LoginPacket = std::array<std::uint8_t, kPacketHeaderSize + kLoginBodySize>;
// The packet the messenger logs in with, as `number`.
LoginPacket MakeLoginPacket(std::int32_t number);
// Empty when a packet of `type` answers the login by accepting it; otherwise
// why the login failed.
std::string LoginRefusal(std::uint32_t type);

struct ServerPacket {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> body;
};

// Reads the next packet into `packet` (its body buffer is reused). False when
// the connection ends instead, with the words saying why in `reason`:
// "closed" (before a packet), "mid-packet", "too-long N" (a header announcing
// more than kMaxBodySize; nothing of the body is read), "overrun" (recv
// claimed more bytes than it was given room for) or the ErrorWords.
bool ReadServerPacket(const ReceiveCall& receive, const ErrorWords& errorWords,
                      ServerPacket& packet, std::string& reason);

// The same reading for a messenger driven by readiness: it asks for what the
// packet still lacks (Wanted), makes one recv call, and feeds the bytes in.
// The bytes are placed where the stream stands when the call returns, not
// where it stood when it was made: a modal box opened inside the call may
// have read (and completed packets) meanwhile, and the stream's order is the
// order in which the calls returned.
class PacketAssembler {
  public:
    // The bytes the current part (header, then body) still lacks: what one
    // recv call asks for.
    std::size_t Wanted() const;
    // Between packets (nothing of a packet held).
    bool Empty() const { return m_have == 0 && !m_inBody; }
    // Takes `bytes`; every packet they complete is handed to `complete`. False
    // when a header announces more than kMaxBodySize, with "too-long N" in
    // `reason` (the rest is not taken).
    bool Feed(std::span<const std::uint8_t> bytes,
              const std::function<void(const ServerPacket&)>& complete, std::string& reason);

  private:
    std::uint8_t m_header[kPacketHeaderSize] = {};
    std::size_t m_have = 0;  // of the header, or of the body once m_inBody
    bool m_inBody = false;
    ServerPacket m_packet;
};

}  // namespace zk::testbed
