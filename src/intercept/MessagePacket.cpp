/*
 * Reads and writes the two chat-message packets: the header and fixed fields as little-endian
 * 32-bit numbers at fixed offsets, then the text up to its NUL and the option bytes after it.
 * Parsing fills views into the caller's buffer, so a parsed body is valid only while that buffer
 * lives. The body writers check the room once, then copy the fields, text, NUL and options in that
 * order. The packet writers check the room for header and body together, write the header and hand
 * the rest of the span to the body writers.
 */
#include "intercept/MessagePacket.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"

namespace zk {
namespace {

// Splits the bytes after the fixed fields into the text (up to its NUL) and the
// options (after the NUL). False when no NUL lies inside the body.
bool SplitTextAndOptions(std::span<const std::uint8_t> rest, std::string_view& text,
                         std::span<const std::uint8_t>& options) {
    // The first zero byte ends the text. For example, rest = 'h','i',0,1,2 gives text "hi" and
    // options {1,2}.
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (nul == rest.end()) {
        return false;
    }
    const auto textSize = static_cast<std::size_t>(nul - rest.begin());
    text = std::string_view(reinterpret_cast<const char*>(rest.data()), textSize);
    // Since the NUL lies before the end, textSize + 1 never exceeds rest.size(); a NUL as the last
    // byte gives empty options.
    options = rest.subspan(textSize + 1);
    return true;
}

// Writes the text, its NUL and the options at `out`; the caller has checked the room.
void WriteTextAndOptions(std::string_view text, std::span<const std::uint8_t> options,
                         std::uint8_t* out) {
    // An empty view, whose data may be null, is never passed to memcpy.
    if (!text.empty()) {
        std::memcpy(out, text.data(), text.size());
    }
    out[text.size()] = 0;
    if (!options.empty()) {
        std::memcpy(out + text.size() + 1, options.data(), options.size());
    }
}

}  // namespace

std::optional<PacketHeader> PacketHeader::Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPacketHeaderSize) {
        return std::nullopt;
    }
    // The type is at offset 0 and the length at offset 4.
    return PacketHeader{LoadLe32(bytes.data()), LoadLe32(bytes.data() + 4)};
}

bool PacketHeader::Write(std::span<std::uint8_t> out) const {
    if (out.size() < kPacketHeaderSize) {
        return false;
    }
    StoreLe32(out.data(), type);
    StoreLe32(out.data() + 4, length);
    return true;
}

BodyStatus ParseReceiveMessageBody(std::span<const std::uint8_t> body, ReceiveMessageBody& out) {
    if (body.size() < kReceiveFixedSize) {
        return BodyStatus::kTooShort;
    }
    // The fields are filled in a local, so `out` is untouched on kTooShort and has empty text and
    // options on kTextUnterminated.
    ReceiveMessageBody parsed;
    parsed.sender = LoadLe32(body.data());
    parsed.sequence = LoadLe32(body.data() + 4);
    parsed.time = LoadLe32(body.data() + 8);
    parsed.messageClass = LoadLe32(body.data() + 12);
    // A body of exactly the fixed size leaves an empty rest, which reports kTextUnterminated.
    const bool terminated =
        SplitTextAndOptions(body.subspan(kReceiveFixedSize), parsed.text, parsed.options);
    out = parsed;
    return terminated ? BodyStatus::kOk : BodyStatus::kTextUnterminated;
}

BodyStatus ParseSendMessageBody(std::span<const std::uint8_t> body, SendMessageBody& out) {
    if (body.size() < kSendFixedSize) {
        return BodyStatus::kTooShort;
    }
    SendMessageBody parsed;
    parsed.recipient = LoadLe32(body.data());
    parsed.sequence = LoadLe32(body.data() + 4);
    parsed.messageClass = LoadLe32(body.data() + 8);
    const bool terminated =
        SplitTextAndOptions(body.subspan(kSendFixedSize), parsed.text, parsed.options);
    out = parsed;
    return terminated ? BodyStatus::kOk : BodyStatus::kTextUnterminated;
}

bool HasValidSendText(std::span<const std::uint8_t> body) {
    // The && makes the search start only once the body holds at least one byte past the fixed
    // fields.
    return body.size() >= kSendFixedSize + 1 &&
           std::find(body.begin() + kSendFixedSize, body.end(), std::uint8_t{0}) != body.end();
}

std::size_t WriteReceiveMessageBody(const ReceiveMessageBody& body, std::span<std::uint8_t> out) {
    // For example, text "abc" with 2 option bytes needs 16 + 3 + 1 + 2 = 22 bytes.
    const std::size_t size = body.BodySize();
    if (out.size() < size) {
        return 0;
    }
    StoreLe32(out.data(), body.sender);
    StoreLe32(out.data() + 4, body.sequence);
    StoreLe32(out.data() + 8, body.time);
    StoreLe32(out.data() + 12, body.messageClass);
    WriteTextAndOptions(body.text, body.options, out.data() + kReceiveFixedSize);
    return size;
}

std::size_t WriteSendMessageBody(const SendMessageBody& body, std::span<std::uint8_t> out) {
    const std::size_t size = body.BodySize();
    if (out.size() < size) {
        return 0;
    }
    StoreLe32(out.data(), body.recipient);
    StoreLe32(out.data() + 4, body.sequence);
    StoreLe32(out.data() + 8, body.messageClass);
    WriteTextAndOptions(body.text, body.options, out.data() + kSendFixedSize);
    return size;
}

std::size_t WriteReceiveMessagePacket(const ReceiveMessageBody& body, std::span<std::uint8_t> out) {
    const std::size_t bodySize = body.BodySize();
    // The subtraction runs only after out.size() is known to hold the header, so it cannot wrap;
    // the length field holds only 32 bits.
    if (out.size() < kPacketHeaderSize || out.size() - kPacketHeaderSize < bodySize ||
        bodySize > UINT32_MAX) {
        return 0;
    }
    PacketHeader{kReceiveMessageType, static_cast<std::uint32_t>(bodySize)}.Write(out);
    // The room was checked above, so the header write succeeds and the body writer returns the
    // full body size.
    return kPacketHeaderSize + WriteReceiveMessageBody(body, out.subspan(kPacketHeaderSize));
}

std::size_t WriteSendMessagePacket(const SendMessageBody& body, std::span<std::uint8_t> out) {
    const std::size_t bodySize = body.BodySize();
    if (out.size() < kPacketHeaderSize || out.size() - kPacketHeaderSize < bodySize ||
        bodySize > UINT32_MAX) {
        return 0;
    }
    PacketHeader{kSendMessageType, static_cast<std::uint32_t>(bodySize)}.Write(out);
    return kPacketHeaderSize + WriteSendMessageBody(body, out.subspan(kPacketHeaderSize));
}

}  // namespace zk
