#pragma once
// The outgoing half of the message rewriting: the replacement of the
// messenger's `send` finds the send-message packets (type 11) addressed to
// contacts for whom encryption is on, and sends in their place a packet
// rebuilt around the encrypted text. Everything else goes out unchanged.
//
// A message buffer is taken as its header frames it. A packet well-formed
// within the bytes given (its length field's body lies inside them and holds
// the fixed fields and a NUL-terminated text) is rewritten when its class is
// other than 16 (CTCP), it has no conference list (first option byte 1) and
// its text changes; bytes after it are handled as a call of their own. A
// message buffer that is not well-formed is refused (WSAEINVAL, nothing sent)
// when it may go to a contact whose switch is on, and goes out unchanged to
// anyone else. The rebuilt packet is written into a bounded buffer of
// kRebuiltPacketSize bytes and goes out whole, before anything else on the
// socket (see SendWholePacket).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/MessageFormat.h"
#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk {

// The rebuilt packet: 20 bytes of header and fixed fields, then 2000 bytes for
// the text, its NUL and the option bytes.
inline constexpr std::size_t kRebuiltPacketSize = 2020;
inline constexpr std::size_t kSendTextArea = 2000;

// Once part of a rebuilt packet is out, the rest must follow within this time;
// a socket that takes nothing more meanwhile is given up (see SendWholePacket).
inline constexpr std::chrono::milliseconds kPartialSendTimeout{5000};

// The time and the pauses of SendWholePacket's wait for a socket that would
// block part-way through a packet.
class SendRetryClock {
  public:
    virtual ~SendRetryClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    // Before the socket is asked again; `stalls` counts the tries since the
    // socket last took something (1 for the first).
    virtual void Pause(unsigned stalls) = 0;
};
// The steady clock; a yield for the first few stalls, then short, growing
// sleeps of up to 20 ms.
SendRetryClock& SystemSendRetryClock();

struct OutgoingText {
    bool changed = false;
    std::string text;  // the new text when changed
};

// How much of a plain text goes into the packet: encrypted (what fits the
// room once encrypted) or, when the contact's key cannot be read, in clear.
struct TextLimits {
    std::size_t encrypted = kMaxChatMessageLength;
    std::size_t clear = kMaxChatMessageLength;
};

// The text to send to `recipient`: unchanged when the contact's switch is off
// (a recipient without a record gets an empty one); otherwise its first
// `limits.encrypted` characters encrypted, or its first `limits.clear` in
// clear when the contact's key cannot be read.
OutgoingText RewriteOutgoingText(std::string_view text, std::uint32_t recipient,
                                 const TextLimits& limits);

// The send hook's work on the underlying `send` (null: -1, nothing sent).
// Returns what the messenger is told: the underlying result for a buffer that
// goes out unchanged; `length` once everything has gone (a rebuilt packet
// whole); the underlying result (-1, or 0) when none of the rebuilt packet
// could be sent, the socket error code as the underlying call left it, so
// that the messenger sends its packet again later; -1 with WSAEINVAL, nothing
// sent, for a refused buffer; -1 with the socket's error code when it failed
// part-way through a rebuilt packet, or with WSAETIMEDOUT when it took no more
// of it within kPartialSendTimeout (the user is then told in a message box on
// a thread of its own that the message was not sent). When the bytes after a
// framed packet cannot go, the count of those that went before (a short send).
int HookedSend(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
               int flags, SendRetryClock& clock = SystemSendRetryClock());

// Sends all `length` bytes as one packet. The first call's failure (nothing
// sent) is returned as the underlying result. Once part of the packet is out
// the rest must follow before anything else on the socket, or the stream
// would carry half a packet and then another: a socket that would block is
// waited for (short, growing pauses) and asked again until it has taken
// everything, fails with another error, or has taken nothing more for
// kPartialSendTimeout since it first stalled. Returns `length`, or -1 with the
// socket error code as the failing call set it (WSAETIMEDOUT at the bound).
// A packet given up part-way (timed out or failed) leaves the socket's stream
// broken while the messenger, whose connection it is, knows nothing of it: its
// next send on that socket is refused (-1, WSAETIMEDOUT), nothing sent, so that
// nothing of its own follows the half packet unreported.
int SendWholePacket(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
                    int flags, SendRetryClock& clock = SystemSendRetryClock());

}  // namespace zk
