#include "intercept/SendHook.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "common/ByteOrder.h"
#include "contacts/ContactTable.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "intercept/MessagePacket.h"
#include "plugin/PluginState.h"

namespace zk {
namespace {

// The encryption's working buffer (plain text in, encrypted text out).
constexpr std::size_t kOutgoingCipherBufferSize = 4000;

static_assert(kRebuiltPacketSize == kPacketHeaderSize + kSendFixedSize + kSendTextArea);
// The longest text the hook ever puts into a packet, with its NUL, fits the
// text area even when no option byte can follow it.
static_assert(EncryptedTextLength(kMaxChatMessageLength) + 1 <= kSendTextArea);

bool EncryptsTo(std::uint32_t recipient) {
    const std::string key = ContactKeyFor(recipient);
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.contacts.FindOrCreate(key).encrypt;
}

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

// The text to send: unchanged when the contact's switch is off; otherwise
// cut and encrypted, or cut and in clear when the key cannot be read.
OutgoingText RewriteOutgoingText(std::string_view text, std::uint32_t recipient,
                                 const TextLimits& limits) {
    if (!EncryptsTo(recipient)) {
        return {};
    }
    const std::string_view cut = text.substr(0, std::min(text.size(), limits.encrypted));
    std::array<char, kOutgoingCipherBufferSize> out{};
    const int written = EncryptMessage(cut, out, recipient);
    if (written < 1) {
        // No readable key: the text goes in clear, cut.
        const std::string_view clear = text.substr(0, std::min(text.size(), limits.clear));
        return {clear.size() != text.size(), std::string(clear)};
    }
    return {true, std::string(out.data(), std::min(static_cast<std::size_t>(written), out.size()))};
}

// The longest plain text whose encrypted form fits `room` characters, at most
// kMaxChatMessageLength; nothing when not even an empty message fits.
std::optional<std::size_t> LongestPlainTextFitting(std::size_t room) {
    if (EncryptedTextLength(0) > room) {
        return std::nullopt;
    }
    std::size_t n = kMaxChatMessageLength;
    while (EncryptedTextLength(n) > room) {
        --n;
    }
    return n;
}

// Writes the packet to send in place of `in` into `out` and returns its size,
// or 0 when `in` goes out unchanged:
//   - not one whole send-message packet: shorter than its header, fixed fields
//     and a NUL, or a length field that does not count exactly the bytes after
//     the header (a part of a packet, or several);
//   - no NUL-terminated text, class 16, a conference message;
//   - a text that stays as it is (switch off, or a short text to a contact
//     whose key cannot be read).
// The packet never exceeds kRebuiltPacketSize. With option bytes behind the
// text, the plain text is cut further, so that its encrypted form (or, without
// a readable key, the text in clear) and the options fit; option bytes that
// leave no room for even the shortest encrypted text (more than 1807) are left
// off, since sending the text in clear to a contact who gets encrypted
// messages is not an option.
std::size_t RebuildOutgoingPacket(std::span<const std::uint8_t> in,
                                  std::span<std::uint8_t, kRebuiltPacketSize> out) {
    if (in.size() < kPacketHeaderSize + kSendFixedSize + 1) {
        return 0;
    }
    const auto header = PacketHeader::Parse(in);
    if (!header || header->length != in.size() - kPacketHeaderSize) {
        return 0;
    }
    SendMessageBody message;
    if (ParseSendMessageBody(in.subspan(kPacketHeaderSize), message) != BodyStatus::kOk ||
        message.messageClass == kCtcpClass || message.IsConference()) {
        return 0;
    }
    // The room for the text behind its option bytes in the text area.
    const std::size_t optionCount = message.options.size();
    const std::optional<std::size_t> room =
        optionCount < kSendTextArea ? std::optional(kSendTextArea - 1 - optionCount) : std::nullopt;
    TextLimits limits;
    if (room) {
        limits.encrypted = LongestPlainTextFitting(*room).value_or(kMaxChatMessageLength);
        limits.clear = std::min(kMaxChatMessageLength, *room);
    }
    const OutgoingText rewritten = RewriteOutgoingText(message.text, message.recipient, limits);
    if (!rewritten.changed) {
        return 0;
    }
    SendMessageBody rebuilt = message;
    rebuilt.text = rewritten.text;
    if (rewritten.text.size() + 1 + optionCount > kSendTextArea) {
        rebuilt.options = {};
    }
    // Fits by the static_assert above: the new text is at most 1996
    // characters (encrypted) or 1356 (in clear), and options only when they fit.
    return WriteSendMessagePacket(rebuilt, out);
}

bool LastErrorIsWouldBlock() {
    SocketErrors* errors = CurrentPlatform().socketErrors;
    return errors != nullptr && errors->IsWouldBlock(errors->Last());
}

// While the socket cannot take the rest of a packet: at first only a yield
// (the socket often has room again at once), then short, growing pauses.
void PauseBeforeRetry(unsigned stalls) {
    constexpr unsigned kYields = 3;
    if (stalls <= kYields) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(stalls - kYields, 20U)));
}

}  // namespace

std::string EncryptOutgoingText(std::string_view text, std::uint32_t recipient) {
    OutgoingText rewritten = RewriteOutgoingText(text, recipient, TextLimits{});
    return rewritten.changed ? std::move(rewritten.text) : std::string(text);
}

int SendWholePacket(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
                    int flags) {
    if (underlying == nullptr) {
        return -1;
    }
    if (buffer == nullptr || length <= 0) {
        return underlying(socket, buffer, length, flags);
    }
    int sent = 0;
    unsigned stalls = 0;
    while (sent < length) {
        const int result = underlying(socket, buffer + sent, length - sent, flags);
        if (result > 0) {
            sent += std::min(result, length - sent);
            stalls = 0;
            continue;
        }
        if (sent == 0) {
            return result;  // nothing is out: the caller may send it all again
        }
        // Part of the packet is out. A socket that would block (or, taking
        // nothing, reports no error) is asked again after a pause: the rest
        // must follow before anything else. Any other error ends the
        // connection's use; its code stays as the failing call set it.
        if (result < 0 && !LastErrorIsWouldBlock()) {
            return -1;
        }
        PauseBeforeRetry(++stalls);
    }
    return length;
}

int HookedSend(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
               int flags) {
    if (underlying == nullptr) {
        return -1;
    }
    bool active = false;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        active = state.pluginActive != 0;
        if (active) {
            state.socket = socket;
        }
    }
    if (!active || buffer == nullptr || length < 4 ||
        LoadLe32(reinterpret_cast<const std::uint8_t*>(buffer)) != kSendMessageType) {
        return underlying(socket, buffer, length, flags);
    }
    std::array<std::uint8_t, kRebuiltPacketSize> packet{};
    const std::size_t size = RebuildOutgoingPacket(
        {reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)}, packet);
    if (size == 0) {
        return underlying(socket, buffer, length, flags);
    }
    const int sent =
        SendWholePacket(underlying, socket, reinterpret_cast<const char*>(packet.data()),
                        static_cast<int>(size), flags);
    // The messenger asked to send its packet: once the packet sent in its
    // place is out whole, all of the messenger's bytes count as sent.
    return sent == static_cast<int>(size) ? length : sent;
}

}  // namespace zk
