#pragma once
// The incoming half of the message rewriting. The messenger reads each packet
// in two calls of `recv`: the 8-byte header, then as many body bytes as the
// header announces. When a header read brings a received-message header
// (type 10), the hook looks at that packet's body, has its text rewritten
// (RewriteIncomingText), and hands the messenger the packet as rewritten: a
// header announcing the new length, then the new body, in as many calls as the
// messenger makes. The socket gives up exactly the packet that arrived; the
// messenger receives exactly the rewritten one.
//
// The body stays in the socket until the messenger reads it: a body that has
// arrived whole is only peeked at, and one that is still arriving is taken up
// to its last byte, which is peeked at. After every call the socket holds as
// many of the packet's bytes as the messenger still expects of the rewritten
// packet (all that are left, when that is fewer), so a messenger that waits
// for readiness (select, poll, FD_READ) between the header and the body is
// woken.
//
// The state machine, per socket (README.md has the whole picture):
//   idle      nothing held. An 8-byte read while the plugin is active is taken
//             for a header (an 8-byte peek too, answered from the packet as
//             the read after it will see it); anything else passes straight
//             through.
//   header    part of a header has arrived (a short header read); the rest is
//             waited for before anything is handed over.
//   body      a type-10 header with a body of 17 to 65536 bytes has arrived;
//             the hook waits until the whole body is in the socket or held.
//   deliver   the packet to hand over (rewritten, or the part of it the hook
//             took from the socket, for a packet that stays as it arrived)
//             waits in PendingPacket; every call on the socket takes its next
//             bytes.
// A read that would block or fails in `header` or `body` returns the
// underlying result, the error code as the underlying call set it, and keeps
// what has arrived (would block) or drops it (any other error). The end of
// the stream inside a held packet drops it and reports the end: the messenger
// never receives an incomplete rewritable packet. While bytes are held the
// socket is served from them whatever the plugin's state, so switching the
// plugin off between a header and its body never breaks the stream.
//
// Nothing is shown to the user (a box, a chat window's padlock) while a call
// holds a socket's state: the rewriting leaves it in UserNotices, shown once
// the socket is free; the call then starts over and hands over the next bytes
// of the stream (a call made from inside a box may have taken some).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "intercept/MessagePacket.h"
#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk {

// A received body is rewritten within the 16 fixed bytes and 2000 bytes for
// the text, its NUL and the option bytes; a longer body (option bytes can make
// it so) within the largest body the messenger accepts.
inline constexpr std::size_t kReceiveTextArea = 2000;
inline constexpr std::size_t kPendingBodySize = kReceiveFixedSize + kReceiveTextArea;
inline constexpr std::size_t kMaxReceivedBodySize = std::size_t{64} * 1024;
// Carries are made as sockets hold packets at the same time, as many as they
// need; once this many are in use, those of connections that have ended are
// taken back before another is made.
inline constexpr std::size_t kReceiveCarrySlots = 8;

// The recv flags the hook looks at (the same numbers in Winsock and BSD
// sockets): out-of-band data is not part of the stream and always passes
// through; a peek takes bytes without consuming them.
inline constexpr int kRecvOutOfBand = 1;
inline constexpr int kRecvPeek = 2;

// The bytes of one packet waiting to be handed to the messenger: the rewritten
// packet, or what the hook took from the socket of a packet that stays as it
// arrived. The buffers of a carry hold a packet with a body of
// kPendingBodySize from its first use on, and grow only for a longer one.
struct PendingPacket {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    std::size_t delivered = 0;  // of `size`, already handed over
};

// What a socket carries from one recv call to the next while it holds a
// packet. One per socket with a packet in hand, in a table of
// kReceiveCarrySlots.
struct ReceiveCarry {
    enum class Phase { kHeader, kBody, kDeliver };

    SocketHandle socket = 0;
    // The connection the packet came on (when the platform can tell): a
    // handle that stands for another connection by the next call (the
    // messenger closed the socket and connected again) starts clean.
    ConnectionId connection;
    bool identified = false;
    bool inUse = false;  // held for `socket`
    bool busy = false;   // a call on the socket is working on it
    bool drop = false;   // the stream failed or ended: let go when the call ends
    Phase phase = Phase::kHeader;
    // The packet as it arrived: the header, then the body. Its first
    // `consumed` bytes have been taken from the socket, the rest up to
    // `arrivedSize` only peeked at. `wanted` is 8 until the header is known,
    // then 8 + its length.
    std::vector<std::uint8_t> arrived;
    std::size_t arrivedSize = 0;
    std::size_t consumed = 0;
    std::size_t wanted = 0;
    // In `deliver`: the packet's bytes still in the socket, taken from it as
    // the messenger reads the pending packet.
    std::size_t owed = 0;
    // In `deliver`, for a packet that stays as it arrived: the packet's bytes
    // still in the socket after the pending part, which the messenger reads
    // from the socket itself (a call that reaches past the pending part takes
    // them, so that a read or peek returns what the stream holds).
    std::size_t tail = 0;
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
