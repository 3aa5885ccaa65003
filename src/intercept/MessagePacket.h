#pragma once
// The two chat-message packets of the messenger's protocol: the received
// message (type 10, delivered by the server) and the send message (type 11,
// sent by the client). Every other packet type passes the plugin untouched.
//
// All numbers are 32-bit little-endian; texts are Windows-1250, NUL-terminated.
// Parsing never reads outside the span it is given: a body shorter than its
// fixed fields, or a text with no NUL inside the body, is reported as such.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zk {

inline constexpr std::uint32_t kReceiveMessageType = 0x0A;
inline constexpr std::uint32_t kSendMessageType = 0x0B;

inline constexpr std::size_t kPacketHeaderSize = 8;
// Body bytes before the text.
inline constexpr std::size_t kReceiveFixedSize = 16;
inline constexpr std::size_t kSendFixedSize = 12;

// The message class that marks a CTCP packet, which both hooks leave alone.
inline constexpr std::uint32_t kCtcpClass = 0x10;
// The class of the public-key message: a chat message (8) that wants no acknowledgement (32).
inline constexpr std::uint32_t kPublicKeyMessageClass = 0x28;
// A first option byte of 1 opens the recipient list of a conference message.
inline constexpr std::uint8_t kConferenceOption = 0x01;

struct PacketHeader {
    std::uint32_t type = 0;
    std::uint32_t length = 0;  // body bytes after the header

    // The header at the start of `bytes`; nothing when fewer than kPacketHeaderSize bytes.
    static std::optional<PacketHeader> Parse(std::span<const std::uint8_t> bytes);
    // Writes kPacketHeaderSize bytes; false, writing nothing, when `out` is smaller.
    bool Write(std::span<std::uint8_t> out) const;
};

enum class BodyStatus {
    kOk,                // fixed fields and a NUL-terminated text are inside the body
    kTooShort,          // the body ends inside the fixed fields
    kTextUnterminated,  // the text runs to the end of the body without a NUL
};

// A parsed received-message body. `text` and `options` point into the parsed buffer.
struct ReceiveMessageBody {
    std::uint32_t sender = 0;
    std::uint32_t sequence = 0;
    std::uint32_t time = 0;
    std::uint32_t messageClass = 0;
    std::string_view text;                  // without its NUL
    std::span<const std::uint8_t> options;  // the bytes after the text's NUL

    bool IsConference() const { return !options.empty() && options[0] == kConferenceOption; }
    // Body length of this message: the fixed fields, the text, its NUL and the options.
    std::size_t BodySize() const { return kReceiveFixedSize + text.size() + 1 + options.size(); }
};

// A parsed send-message body. `text` and `options` point into the parsed buffer.
struct SendMessageBody {
    std::uint32_t recipient = 0;
    std::uint32_t sequence = 0;
    std::uint32_t messageClass = 0;
    std::string_view text;
    std::span<const std::uint8_t> options;

    bool IsConference() const { return !options.empty() && options[0] == kConferenceOption; }
    std::size_t BodySize() const { return kSendFixedSize + text.size() + 1 + options.size(); }
};

// Parse a body (the bytes after the header). On kOk `out` is filled; on
// kTextUnterminated the fixed fields are filled and text/options are empty;
// on kTooShort `out` is untouched.
BodyStatus ParseReceiveMessageBody(std::span<const std::uint8_t> body, ReceiveMessageBody& out);
BodyStatus ParseSendMessageBody(std::span<const std::uint8_t> body, SendMessageBody& out);

// The "is there a valid text" answer of the send hook: the body holds its
// fixed fields and a NUL-terminated text.
bool HasValidSendText(std::span<const std::uint8_t> body);

// Write a body (no header) into `out`. Returns the number of bytes written, or 0
// when `out` is too small; nothing is written then. `text` must hold no NUL.
std::size_t WriteReceiveMessageBody(const ReceiveMessageBody& body, std::span<std::uint8_t> out);
std::size_t WriteSendMessageBody(const SendMessageBody& body, std::span<std::uint8_t> out);

// Write a whole packet, header and body. Returns the packet size, or 0 when it does not fit.
std::size_t WriteReceiveMessagePacket(const ReceiveMessageBody& body, std::span<std::uint8_t> out);
std::size_t WriteSendMessagePacket(const SendMessageBody& body, std::span<std::uint8_t> out);

}  // namespace zk
