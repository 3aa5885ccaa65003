#pragma once
// The outgoing half of the message rewriting: the replacement of the
// messenger's `send` finds the send-message packets (type 11) addressed to
// contacts for whom encryption is on, and sends in their place a packet
// rebuilt around the encrypted text. Everything else goes out unchanged.
//
// A buffer is rewritten only when it is exactly one whole send-message packet
// (its length field counts the bytes after the header) with a NUL-terminated
// text, a class other than 16 (CTCP) and no conference list (first option
// byte 1), and only when the text changes. The rebuilt packet is written into
// a bounded buffer of kRebuiltPacketSize bytes and goes out whole, before
// anything else on the socket (see SendWholePacket).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Ports.h"
#include "plugin/HostExports.h"

namespace zk {

// The rebuilt packet: 20 bytes of header and fixed fields, then 2000 bytes for
// the text, its NUL and the option bytes.
inline constexpr std::size_t kRebuiltPacketSize = 2020;
inline constexpr std::size_t kSendTextArea = 2000;

// The text to send to `recipient`: the text itself when the contact's switch
// is off (a recipient without a record gets an empty one); otherwise its first
// 1356 characters encrypted, or those 1356 characters in clear when the
// contact's key cannot be read.
std::string EncryptOutgoingText(std::string_view text, std::uint32_t recipient);

// The send hook's work on the underlying `send` (null: -1, nothing sent).
// Returns what the messenger is told: the underlying result for a buffer that
// goes out unchanged; `length` once a rebuilt packet has gone out whole;
// the underlying result (-1, or 0) when none of the rebuilt packet could be
// sent, the socket error code as the underlying call left it, so that the
// messenger sends its packet again later; -1 with the error code of the
// failing call when the socket failed part-way.
int HookedSend(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
               int flags);

// Sends all `length` bytes as one packet. The first call's failure (nothing
// sent) is returned as the underlying result. Once part of the packet is out
// the rest must follow before anything else on the socket, or the stream
// would carry half a packet and then another: a socket that would block is
// waited for (short, growing pauses) and asked again until it has taken
// everything or fails with another error. Returns `length`, or -1 with the
// socket error code as the failing call set it.
int SendWholePacket(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
                    int flags);

}  // namespace zk
