#pragma once
// The incoming half of the message rewriting. The messenger reads each packet
// in two calls of `recv`: the 8-byte header, then as many body bytes as the
// header announces. When a header read brings a received-message header
// (type 10), the hook reads that packet's body from the socket itself, has its
// text rewritten (ProcessIncomingText), and hands the messenger the packet as
// rewritten: a header announcing the new length, then the new body, in as many
// calls as the messenger makes. The socket gives up exactly the packet that
// arrived; the messenger receives exactly the rewritten one.
//
// The state machine, per socket (README.md has the whole picture):
//   idle      nothing held. An 8-byte read while the plugin is active is taken
//             for a header (an 8-byte peek too, answered from the packet as
//             the read after it will see it); anything else passes straight
//             through.
//   header    part of a header has arrived (a short header read); the rest is
//             read before anything is handed over.
//   body      a type-10 header with a body of 17 to 2016 bytes has arrived;
//             the body is read into the carry's buffer.
//   deliver   the packet to hand over (rewritten, or as it arrived) waits in
//             PendingPacket; every call on the socket takes its next bytes.
// A read that would block or fails in `header` or `body` returns the
// underlying result, the error code as the underlying call set it, and keeps
// what has arrived (would block) or drops it (any other error). The end of
// the stream inside a held packet drops it and reports the end: the messenger
// never receives an incomplete rewritable packet. While bytes are held the
// socket is served from them whatever the plugin's state, so switching the
// plugin off between a header and its body never breaks the stream.

#include <array>
#include <cstddef>
#include <cstdint>

#include "intercept/MessagePacket.h"
#include "platform/Ports.h"
#include "plugin/HostExports.h"

namespace zk {

// A received body the hook can rewrite: the 16 fixed bytes, then 2000 bytes
// for the text, its NUL and the option bytes. Longer bodies pass unchanged.
inline constexpr std::size_t kReceiveTextArea = 2000;
inline constexpr std::size_t kPendingBodySize = kReceiveFixedSize + kReceiveTextArea;
// Sockets that may hold a packet at the same time; a packet arriving on yet
// another socket while all are taken passes unchanged.
inline constexpr std::size_t kReceiveCarrySlots = 8;

// The recv flags the hook looks at (the same numbers in Winsock and BSD
// sockets): out-of-band data is not part of the stream and always passes
// through; a peek takes bytes without consuming them.
inline constexpr int kRecvOutOfBand = 1;
inline constexpr int kRecvPeek = 2;

// The bytes of one packet waiting to be handed to the messenger: the rewritten
// packet, or the packet as it arrived.
struct PendingPacket {
    std::array<std::uint8_t, kPacketHeaderSize + kPendingBodySize> bytes{};
    std::size_t size = 0;
    std::size_t delivered = 0;  // of `size`, already handed over
};

// What a socket carries from one recv call to the next while it holds a
// packet. One per socket with a packet in hand, in a table of
// kReceiveCarrySlots.
struct ReceiveCarry {
    enum class Phase { kHeader, kBody, kDeliver };

    SocketHandle socket = 0;
    bool inUse = false;  // held for `socket`
    bool busy = false;   // a call on the socket is working on it
    bool drop = false;   // the stream failed or ended: let go when the call ends
    Phase phase = Phase::kHeader;
    // The packet's bytes as they arrived from the socket: the header, then
    // the body; `wanted` is 8 until the header is known, then 8 + its length.
    std::array<std::uint8_t, kPacketHeaderSize + kPendingBodySize> arrived{};
    std::size_t arrivedSize = 0;
    std::size_t wanted = 0;
    PendingPacket pending;
};

// The receive hook's work on the underlying `recv` (null: -1, nothing read).
// Records the socket, as every call does.
int HookedRecv(host::RecvFn underlying, SocketHandle socket, char* buffer, int length, int flags);

// Lets go of whatever is held for a socket (for a socket the messenger has
// closed: a later socket with the same handle starts clean).
void ForgetReceiveState(SocketHandle socket);
// The same for every socket.
void ResetReceiveState();
// The number of sockets holding a packet.
std::size_t SocketsHoldingPackets();

}  // namespace zk
