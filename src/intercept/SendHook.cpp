#include "intercept/SendHook.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/ByteOrder.h"
#include "contacts/ContactTable.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "intercept/InterceptTexts.h"
#include "intercept/MessagePacket.h"
#include "state/PluginState.h"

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

}  // namespace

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

namespace {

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

// Writes the packet to send in place of `in`, one well-formed send-message
// packet (FramedMessageSize), into `out` and returns its size, or 0 when `in`
// goes out unchanged: class 16, a conference message, or a text that stays as
// it is (switch off, or a short text to a contact whose key cannot be read).
// The packet never exceeds kRebuiltPacketSize. With option bytes behind the
// text, the plain text is cut further, so that its encrypted form (or, without
// a readable key, the text in clear) and the options fit; option bytes that
// leave no room for even the shortest encrypted text (more than 1807) are left
// off, since sending the text in clear to a contact who gets encrypted
// messages is not an option.
std::size_t RebuildOutgoingPacket(std::span<const std::uint8_t> in,
                                  std::span<std::uint8_t, kRebuiltPacketSize> out) {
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

// The size of the send-message packet at the start of `in` as its header
// frames it, when that packet is well-formed within `in`: the body its length
// field counts lies inside `in` and holds the fixed fields and a
// NUL-terminated text. Nothing otherwise.
std::optional<std::size_t> FramedMessageSize(std::span<const std::uint8_t> in) {
    const auto header = PacketHeader::Parse(in);
    if (!header || header->length > in.size() - kPacketHeaderSize ||
        !HasValidSendText(in.subspan(kPacketHeaderSize, header->length))) {
        return std::nullopt;
    }
    return kPacketHeaderSize + header->length;
}

// Whether a message buffer that is not well-formed may carry a text in clear
// to a contact who gets encrypted messages: its recipient's switch is on, or
// it is too short to name its recipient. A recipient without a record is not
// given one.
bool MayGoToEncryptingContact(std::span<const std::uint8_t> in) {
    constexpr std::size_t kRecipientEnd = kPacketHeaderSize + 4;
    if (in.size() < kRecipientEnd) {
        return true;
    }
    const std::string key = ContactKeyFor(LoadLe32(in.data() + kPacketHeaderSize));
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    const std::optional<ContactEntry> record = state.contacts.Find(key);
    return record && record->encrypt;
}

// Sets the socket error code to one of the hook's own (SocketErrors).
void SetOwnError(int (SocketErrors::*code)()) {
    if (SocketErrors* errors = CurrentPlatform().socketErrors) {
        errors->SetLast((errors->*code)());
    }
}

// While the socket cannot take the rest of a packet: at first only a yield
// (the socket often has room again at once), then short, growing pauses.
class SystemClock final : public SendRetryClock {
  public:
    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::now();
    }
    void Pause(unsigned stalls) override {
        constexpr unsigned kYields = 3;
        if (stalls <= kYields) {
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(stalls - kYields, 20U)));
    }
};

enum class PacketSend {
    kWhole,     // all of it is out
    kNothing,   // none of it is out: the caller may send it all again
    kBroken,    // part of it is out, and the socket failed
    kTimedOut,  // part of it is out, and the socket took no more in time
};
struct PacketSendResult {
    PacketSend outcome;
    int result;  // the packet's length, or what the failing call returned
};

PacketSendResult SendWhole(host::SendFn underlying, SocketHandle socket, const char* buffer,
                           int length, int flags, SendRetryClock& clock) {
    int sent = 0;
    unsigned stalls = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    while (sent < length) {
        const int result = underlying(socket, buffer + sent, length - sent, flags);
        if (result > 0) {
            sent += std::min(result, length - sent);
            stalls = 0;
            continue;
        }
        if (sent == 0) {
            return {PacketSend::kNothing, result};
        }
        // Part of the packet is out. A socket that would block (or, taking
        // nothing, reports no error) is asked again after a pause: the rest
        // must follow before anything else. Any other error ends the
        // connection's use; its code stays as the failing call set it.
        if (result < 0 && !LastSocketErrorIsWouldBlock()) {
            return {PacketSend::kBroken, -1};
        }
        // The whole wait for the rest is bounded, from the first stall on,
        // however little the socket takes now and then.
        const auto now = clock.Now();
        if (!deadline) {
            deadline = now + kPartialSendTimeout;
        } else if (now >= *deadline) {
            SetOwnError(&SocketErrors::TimedOutCode);
            return {PacketSend::kTimedOut, -1};
        }
        clock.Pause(++stalls);
    }
    return {PacketSend::kWhole, length};
}

// At most one notice box is open at a time: a messenger that goes on sending
// on a connection that takes nothing does not pile them up.
std::atomic<bool> g_messageNotSentShown{false};

void MessageNotSentThread(void* /*unused*/) {
    if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
        boxes->Show(texts::kMessageNotSent);
    }
    g_messageNotSentShown.store(false);
}

// Tells the user that a message given up part-way was not sent, in a message
// box on a thread of its own: the messenger's thread returns its error at
// once rather than wait for the box, and no code of the messenger runs (in
// the box's message loop) while its socket holds half a packet it has not yet
// been told of. Without a thread the messenger's error is all there is.
void ShowMessageNotSent() {
    bool shown = false;
    if (!g_messageNotSentShown.compare_exchange_strong(shown, true)) {
        return;
    }
    Threads* threads = CurrentPlatform().threads;
    if (threads == nullptr || !threads->Start(&MessageNotSentThread, nullptr)) {
        g_messageNotSentShown.store(false);
    }
}

// What became of the bytes at the start of the rest of the messenger's buffer.
struct PacketStep {
    int framed = 0;       // how many of the messenger's bytes the step stood for
    int result = 0;       // how many of them count as sent, or what the failing call returned
    bool broken = false;  // part of a packet is out without its rest
};

// Handles the bytes at the start of `rest` as the hook handles a whole call:
//   - not a send-message packet: all of `rest` unchanged, in one call;
//   - a send-message packet well-formed within `rest`: that packet, rebuilt
//     or unchanged, and nothing after it;
//   - any other message buffer: refused (WSAEINVAL, nothing sent) when it may
//     go to a contact who gets encrypted messages, else all of `rest`
//     unchanged, in one call.
PacketStep SendNextPacket(host::SendFn underlying, SocketHandle socket,
                          std::span<const std::uint8_t> rest, int flags, SendRetryClock& clock) {
    const auto* bytes = reinterpret_cast<const char*>(rest.data());
    const int size = static_cast<int>(rest.size());
    if (rest.size() < 4 || LoadLe32(rest.data()) != kSendMessageType) {
        return {size, underlying(socket, bytes, size, flags)};
    }
    const std::optional<std::size_t> framed = FramedMessageSize(rest);
    if (!framed) {
        if (MayGoToEncryptingContact(rest)) {
            SetOwnError(&SocketErrors::InvalidArgumentCode);
            return {size, -1};
        }
        return {size, underlying(socket, bytes, size, flags)};
    }
    const int packetSize = static_cast<int>(*framed);
    std::array<std::uint8_t, kRebuiltPacketSize> packet{};
    const std::size_t rebuilt = RebuildOutgoingPacket(rest.first(*framed), packet);
    if (rebuilt == 0) {
        return {packetSize, underlying(socket, bytes, packetSize, flags)};
    }
    const PacketSendResult sent =
        SendWhole(underlying, socket, reinterpret_cast<const char*>(packet.data()),
                  static_cast<int>(rebuilt), flags, clock);
    switch (sent.outcome) {
        case PacketSend::kWhole:
            // The packet sent in its place is out whole: all of the
            // messenger's bytes of it count as sent.
            return {packetSize, packetSize};
        case PacketSend::kNothing:
            return {packetSize, sent.result};
        case PacketSend::kTimedOut:
            ShowMessageNotSent();
            break;
        case PacketSend::kBroken:
            break;
    }
    return {packetSize, -1, true};
}

// Sockets on which SendWholePacket gave up part-way through a packet of the
// plugin's own: the messenger, whose connection it is, has not been told.
struct HalfPacketSockets {
    std::mutex mutex;
    std::vector<SocketHandle> sockets;
};

HalfPacketSockets& HalfPackets() {
    static HalfPacketSockets halfPackets;
    return halfPackets;
}

void NoteHalfPacket(SocketHandle socket) {
    HalfPacketSockets& half = HalfPackets();
    const std::lock_guard lock(half.mutex);
    if (std::find(half.sockets.begin(), half.sockets.end(), socket) == half.sockets.end()) {
        half.sockets.push_back(socket);
    }
}

// True once for a socket noted since: its next send is refused.
bool TakeHalfPacket(SocketHandle socket) {
    HalfPacketSockets& half = HalfPackets();
    const std::lock_guard lock(half.mutex);
    const auto found = std::find(half.sockets.begin(), half.sockets.end(), socket);
    if (found == half.sockets.end()) {
        return false;
    }
    half.sockets.erase(found);
    return true;
}

}  // namespace

SendRetryClock& SystemSendRetryClock() {
    // Never destroyed: a messenger thread may still send while the process
    // ends. Built in static storage: the hooks allocate nothing, not even on
    // their first call.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* const clock = new (storage) SystemClock();
    return *clock;
}

int SendWholePacket(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
                    int flags, SendRetryClock& clock) {
    if (underlying == nullptr) {
        return -1;
    }
    if (buffer == nullptr || length <= 0) {
        return underlying(socket, buffer, length, flags);
    }
    const PacketSendResult sent = SendWhole(underlying, socket, buffer, length, flags, clock);
    if (sent.outcome == PacketSend::kTimedOut || sent.outcome == PacketSend::kBroken) {
        NoteHalfPacket(socket);
    }
    return sent.result;
}

int HookedSend(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
               int flags, SendRetryClock& clock) {
    if (underlying == nullptr) {
        return -1;
    }
    // A packet of the plugin's own was given up part-way on this socket: the
    // messenger learns here that its connection is broken, before anything
    // of its own can follow the half packet.
    if (TakeHalfPacket(socket)) {
        if (SocketErrors* errors = CurrentPlatform().socketErrors) {
            errors->SetLast(errors->TimedOutCode());
        }
        return -1;
    }
    // No lock: this runs on every send of the messenger.
    PluginState& state = TheState();
    const bool active = state.pluginActive.load(std::memory_order_relaxed) != 0;
    if (active) {
        state.socket.store(socket, std::memory_order_relaxed);
    }
    if (!active || buffer == nullptr || length < 4 ||
        LoadLe32(reinterpret_cast<const std::uint8_t*>(buffer)) != kSendMessageType) {
        return underlying(socket, buffer, length, flags);
    }
    // The messenger hands one packet per call. Should its buffer hold more
    // than the packet its header frames, the bytes after it are handled as if
    // they came in a call of their own, packet by packet.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(length));
    int sent = 0;
    while (sent < length) {
        const PacketStep step = SendNextPacket(
            underlying, socket, bytes.subspan(static_cast<std::size_t>(sent)), flags, clock);
        if (step.result <= 0) {
            // Half a packet out: the failure, whatever went before. Otherwise
            // nothing of this step went, and what went before counts as a
            // short send: the messenger sends the rest again.
            return step.broken || sent == 0 ? step.result : sent;
        }
        sent += std::min(step.result, step.framed);
        if (step.result < step.framed) {
            break;  // the socket took less: a short send
        }
    }
    return sent;
}

}  // namespace zk
