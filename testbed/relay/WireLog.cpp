#include "relay/WireLog.h"

#include <cerrno>
#include <cstring>

#include "common/ByteOrder.h"
#include "intercept/MessagePacket.h"
#include "relay/ServerProtocol.h"

namespace zk::testbed::relay {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsBase64Character(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0xF];
    }
    return hex;
}

// Numbers are written in signed decimal, as the messenger writes them.
std::string Number(std::uint32_t value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

// The text and options fields of a message body whose fixed fields end at `fixed`.
std::string TextAndOptions(std::span<const std::uint8_t> body, std::size_t fixed, BodyStatus status,
                           std::string_view text, std::span<const std::uint8_t> options) {
    if (status == BodyStatus::kTextUnterminated) {
        const auto rest = body.subspan(fixed);
        return " text=" +
               PrintableText(
                   std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size())) +
               " options=unterminated";
    }
    return " text=" + PrintableText(text) + " options=" + (options.empty() ? "-" : Hex(options));
}

}  // namespace

std::string PrintableText(std::string_view bytes) {
    std::string printable;
    printable.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsBase64Character(byte)) {
            printable += c;
        } else {
            printable += "\\x";
            printable += kHexDigits[byte >> 4];
            printable += kHexDigits[byte & 0xF];
        }
    }
    return printable;
}

std::string DescribePacket(std::uint32_t type, std::span<const std::uint8_t> body) {
    char typeText[16];
    (void)std::snprintf(typeText, sizeof typeText, "0x%02x", type);
    std::string line = "type=" + std::string(typeText) + " length=" + std::to_string(body.size());
    if (type == kLoginType && body.size() == kLoginBodySize) {
        line += " number=" + Number(LoadLe32(body.data()));
    } else if (type == kSendMessageType) {
        SendMessageBody message;
        const BodyStatus status = ParseSendMessageBody(body, message);
        if (status == BodyStatus::kTooShort) {
            return line + " malformed";
        }
        line += " to=" + Number(message.recipient) + " seq=" + std::to_string(message.sequence) +
                " class=" + std::to_string(message.messageClass) +
                TextAndOptions(body, kSendFixedSize, status, message.text, message.options);
    } else if (type == kReceiveMessageType) {
        ReceiveMessageBody message;
        const BodyStatus status = ParseReceiveMessageBody(body, message);
        if (status == BodyStatus::kTooShort) {
            return line + " malformed";
        }
        line += " from=" + Number(message.sender) + " seq=" + std::to_string(message.sequence) +
                " time=" + std::to_string(message.time) +
                " class=" + std::to_string(message.messageClass) +
                TextAndOptions(body, kReceiveFixedSize, status, message.text, message.options);
    }
    return line;
}

WireLog::~WireLog() {
    if (m_file != nullptr) {
        (void)std::fclose(m_file);
    }
}

bool WireLog::Open(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (m_file != nullptr) {
        (void)std::fclose(m_file);
    }
    m_file = file;
    return true;
}

void WireLog::Write(std::string_view line) {
    if (m_file == nullptr) {
        return;
    }
    (void)std::fwrite(line.data(), 1, line.size(), m_file);
    (void)std::fwrite("\r\n", 1, 2, m_file);
    (void)std::fflush(m_file);
}

}  // namespace zk::testbed::relay
