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
// socket: a packet the socket takes only in part is finished before
// anything else goes on that connection, without ever waiting for the socket
// on the messenger's thread (see HookedSend).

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

// Whether a text to `recipient` is encrypted, decided in one hold of the
// shared state's lock with the profile it is decided in: the recipient's
// switch (a recipient without a record gets an empty one) and the profile
// whose key of the contact seals the text, also when a switch publishes
// another profile before the cipher takes the text up.
struct SendDecision {
    std::uint32_t recipient = 0;
    bool encrypt = false;
    std::uint64_t cipherGeneration = 0;  // 0: before the first profile
    std::string keysDir;
};
SendDecision DecideSend(std::uint32_t recipient);

// The text to send to `recipient`: unchanged when the contact's switch is off
// (a recipient without a record gets an empty one); otherwise its first
// `limits.encrypted` characters encrypted, or its first `limits.clear` in
// clear when the contact's key cannot be read.
OutgoingText RewriteOutgoingText(std::string_view text, std::uint32_t recipient,
                                 const TextLimits& limits);
// The same for a decision taken already: the text is sealed to the
// contact's key in the profile of the decision.
OutgoingText RewriteOutgoingText(std::string_view text, const SendDecision& decision,
                                 const TextLimits& limits);

// The send hook's work on the underlying `send` (null: -1, nothing sent).
// Returns what the messenger is told: the underlying result for a buffer that
// goes out unchanged; `length` once everything has gone (a rebuilt packet
// whole); the underlying result (-1, or 0) when none of the rebuilt packet
// could be sent, the socket error code as the underlying call left it, so
// that the messenger sends its packet again later; -1 with WSAEINVAL, nothing
// sent, for a refused buffer; -1 with the socket's error code when it failed
// part-way through a rebuilt packet. A rebuilt packet that the socket took in
// part before it would block counts as sent but for its last byte (a short
// send): the rest waits in the socket's outgoing state, and the messenger's
// next call, which hands that byte again, writes the rest first and counts
// the byte only once the whole packet is out ("would block" until then).
// When the bytes after a framed packet cannot go, the count of those that
// went before (a short send).
//
// Whatever the messenger sends, the hook keeps track of where its packets
// end on each connection: after a short send, the messenger's next bytes
// finish the packet, and only then may a packet of the plugin's own go.
int HookedSend(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
               int flags);

enum class OwnPacketResult {
    kSent,    // out whole, or started and finished by the next call on the socket
    kBusy,    // the messenger is inside a packet, or the socket takes nothing now
    kFailed,  // the socket failed
};

// Sends a packet of the plugin's own (the public-key message) on the
// messenger's socket, only at a packet boundary: never inside a packet the
// messenger has begun and not finished, nor while another of the plugin's
// packets is still going out, nor while a send of the messenger's is under
// way on the socket on another thread (kBusy); a send starting meanwhile
// waits until the packet is out or kept. What the socket takes now goes; the rest waits
// in the socket's outgoing state and goes before anything else at the
// messenger's next send on that socket. Never waits for the socket.
OwnPacketResult SendOwnPacket(host::SendFn underlying, SocketHandle socket, const char* buffer,
                              int length);

// Lets go of whatever is kept for a socket's outgoing bytes.
void ForgetSendState(SocketHandle socket);
// The same for every socket.
void ResetSendState();
// The number of sockets with outgoing state (a packet part-way out).
std::size_t SocketsWithOutgoingState();

}  // namespace zk
