#include "intercept/SendHook.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "common/ByteOrder.h"
#include "contacts/ContactTable.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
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

}  // namespace

SendDecision DecideSend(std::uint32_t recipient) {
    PluginState& state = TheState();
    // The name, the record and the profile's keys of one profile: all under
    // the lock.
    const std::lock_guard lock(state.mutex);
    SendDecision decision;
    decision.recipient = recipient;
    decision.encrypt = state.contacts.FindOrCreate(ContactKeyFor(recipient)).encrypt;
    if (decision.encrypt) {
        decision.cipherGeneration = state.cipherGeneration;
        decision.keysDir = state.keysDir;
    }
    return decision;
}

OutgoingText RewriteOutgoingText(std::string_view text, std::uint32_t recipient,
                                 const TextLimits& limits) {
    return RewriteOutgoingText(text, DecideSend(recipient), limits);
}

OutgoingText RewriteOutgoingText(std::string_view text, const SendDecision& decision,
                                 const TextLimits& limits) {
    if (!decision.encrypt) {
        return {};
    }
    const std::string_view cut = text.substr(0, std::min(text.size(), limits.encrypted));
    std::array<char, kOutgoingCipherBufferSize> out{};
    // The keys of the profile the decision was taken in (before the first
    // publication: those in use), whatever a switch has published since.
    const CipherProfile keys{decision.cipherGeneration, decision.keysDir};
    const int written = EncryptMessage(cut, out, decision.recipient,
                                       decision.cipherGeneration != 0 ? &keys : nullptr);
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

// What each connection owes its server's stream: a packet the hook began
// writing and must finish before anything else goes, and the bytes of the
// messenger's current packet still to come after a short send. The state
// belongs to the connection it was made for: a handle that stands for another
// connection by the next call (the messenger closed the socket and connected
// again) starts clean.
struct OutgoingState {
    SocketHandle socket = 0;
    ConnectionId connection;
    bool identified = false;
    bool inUse = false;
    bool busy = false;  // a call on the socket is working on it
    // The packet begun: its bytes from `restSent` on are not yet out.
    std::vector<std::uint8_t> rest;
    std::size_t restSent = 0;
    // Bytes of the messenger's current packet still to come in its next
    // calls. When they stand for `rest` (a rebuilt packet, the messenger told
    // that all but its last byte went), they count as sent once the rest is
    // out, and are not sent themselves.
    std::size_t messengerOwes = 0;
    bool owedStandForRest = false;

    bool RestOut() const { return restSent >= rest.size(); }
    bool Empty() const { return RestOut() && messengerOwes == 0; }
    void Clear() {
        std::vector<std::uint8_t>().swap(rest);
        restSent = 0;
        messengerOwes = 0;
        owedStandForRest = false;
    }
};

// The states of all sockets: its lock is held only to find, take and let go
// of a state; a call works on the state it took (busy) without it, calling
// the underlying send. The states live in a list, so each stays where it is
// while more are made, and the table allocates nothing until one is made.
struct OutgoingTable {
    std::mutex mutex;
    std::condition_variable released;
    std::list<OutgoingState> states;
    // States in use: zero in the common case, which then needs no lock.
    std::atomic<std::size_t> inUse{0};
};

OutgoingTable& Outgoing() {
    // Never destroyed: a messenger thread may still send while the process
    // ends.
    alignas(OutgoingTable) static unsigned char storage[sizeof(OutgoingTable)];
    static OutgoingTable* const table = new (storage) OutgoingTable();
    return *table;
}

// Calls of the send hook under way, per socket (a few sockets share a count;
// sharing only makes a key wait for a quieter moment). A packet of the
// plugin's own goes only when no call of the messenger's is under way on its
// socket: such a call may have sent part of a packet and not yet noted the
// rest still to come. Never destroyed, as the table.
std::atomic<int>& SendsUnderWay(SocketHandle socket) {
    static std::atomic<int> counts[64];
    return counts[(socket ^ (socket >> 6)) % 64];
}

// Counts one call of the send hook as under way on its socket.
class SendUnderWay {
  public:
    explicit SendUnderWay(SocketHandle socket) : m_count(SendsUnderWay(socket)) {
        m_count.fetch_add(1, std::memory_order_seq_cst);
    }
    ~SendUnderWay() { m_count.fetch_sub(1, std::memory_order_release); }
    SendUnderWay(const SendUnderWay&) = delete;
    SendUnderWay& operator=(const SendUnderWay&) = delete;

  private:
    std::atomic<int>& m_count;
};

bool IdentifyConnection(SocketHandle socket, ConnectionId& id) {
    SocketConnections* connections = CurrentPlatform().connections;
    return connections != nullptr && connections->Identify(socket, id);
}

// The caller holds the table's lock.
OutgoingState* FindState(OutgoingTable& table, SocketHandle socket) {
    for (OutgoingState& state : table.states) {
        if (state.inUse && state.socket == socket) {
            return &state;
        }
    }
    return nullptr;
}

// The caller holds the table's lock.
void FreeState(OutgoingTable& table, OutgoingState& state) {
    state.Clear();
    state.inUse = false;
    table.inUse.fetch_sub(1, std::memory_order_release);
}

// The outgoing state of one call of a hook on one socket: taken (busy) for
// the call when the socket has one, made when the call leaves something
// owed, and let go at the end of the call (freed when nothing is owed).
class OutgoingCall {
  public:
    explicit OutgoingCall(SocketHandle socket) : m_socket(socket) {}
    OutgoingCall(const OutgoingCall&) = delete;
    OutgoingCall& operator=(const OutgoingCall&) = delete;
    ~OutgoingCall() {
        if (m_state == nullptr) {
            return;
        }
        OutgoingTable& table = Outgoing();
        {
            const std::lock_guard lock(table.mutex);
            if (m_state->Empty()) {
                FreeState(table, *m_state);
            }
            m_state->busy = false;
        }
        table.released.notify_all();
    }

    // The socket's state, when it has one for the connection it stands for
    // now; a state left from an ended connection is let go.
    OutgoingState* TakeExisting() {
        OutgoingTable& table = Outgoing();
        // Sequentially consistent with the count of sends under way: a send
        // that starts while a packet of the plugin's is going out either
        // finds its state here, or is seen by SendOwnPacket.
        if (table.inUse.load(std::memory_order_seq_cst) == 0) {
            return nullptr;
        }
        std::unique_lock lock(table.mutex);
        for (;;) {
            OutgoingState* state = FindState(table, m_socket);
            if (state == nullptr) {
                return nullptr;
            }
            if (state->busy) {
                table.released.wait(lock);
                continue;
            }
            state->busy = true;
            lock.unlock();
            ConnectionId now;
            if (!state->identified ||
                (IdentifyConnection(m_socket, now) && now == state->connection)) {
                m_state = state;
                return state;
            }
            lock.lock();
            FreeState(table, *state);
            state->busy = false;
            table.released.notify_all();
        }
    }

    // The state, made now when the socket has none.
    OutgoingState& Held() {
        if (m_state != nullptr) {
            return *m_state;
        }
        ConnectionId connection;
        const bool identified = IdentifyConnection(m_socket, connection);
        OutgoingTable& table = Outgoing();
        std::unique_lock lock(table.mutex);
        // Another call on the socket may have made one meanwhile.
        for (OutgoingState* other = FindState(table, m_socket); other != nullptr;
             other = FindState(table, m_socket)) {
            if (!other->busy) {
                other->busy = true;
                m_state = other;
                return *other;
            }
            table.released.wait(lock);
        }
        OutgoingState* state = nullptr;
        for (OutgoingState& candidate : table.states) {
            if (!candidate.inUse && !candidate.busy) {
                state = &candidate;
                break;
            }
        }
        if (state == nullptr) {
            state = &table.states.emplace_back();
        }
        state->socket = m_socket;
        state->connection = connection;
        state->identified = identified;
        state->inUse = true;
        state->busy = true;
        state->Clear();
        table.inUse.fetch_add(1, std::memory_order_seq_cst);
        m_state = state;
        return *state;
    }

  private:
    SocketHandle m_socket;
    OutgoingState* m_state = nullptr;
};

enum class WriteOutcome {
    kDone,       // all of it is out
    kTransient,  // the socket takes no more now (would block, interrupted)
    kFailed,     // the socket failed
};

// Writes `bytes` from `sent` on until all are out or the socket takes no
// more now; never waits. `result` is the last underlying call's result.
WriteOutcome WriteSome(host::SendFn underlying, SocketHandle socket, const std::uint8_t* bytes,
                       std::size_t size, std::size_t& sent, int flags, int& result) {
    while (sent < size) {
        result = underlying(socket, reinterpret_cast<const char*>(bytes + sent),
                            static_cast<int>(size - sent), flags);
        if (result > 0) {
            sent += std::min(static_cast<std::size_t>(result), size - sent);
            continue;
        }
        // A socket that takes nothing and reports no error is asked again at
        // the next call, as one that would block.
        return result < 0 && !LastSocketErrorIsTransient() ? WriteOutcome::kFailed
                                                           : WriteOutcome::kTransient;
    }
    return WriteOutcome::kDone;
}

// Writes the rest of the packet the hook began on the socket.
WriteOutcome WriteRest(host::SendFn underlying, SocketHandle socket, OutgoingState& state,
                       int flags, int& result) {
    const WriteOutcome outcome = WriteSome(underlying, socket, state.rest.data(), state.rest.size(),
                                           state.restSent, flags, result);
    if (outcome == WriteOutcome::kDone) {
        std::vector<std::uint8_t>().swap(state.rest);
        state.restSent = 0;
    } else if (outcome == WriteOutcome::kFailed) {
        state.Clear();  // the connection is over
    }
    return outcome;
}

// Sends bytes of the messenger's as they are, in one call, and notes what of
// them is still to come when the socket takes only part.
int PassThrough(host::SendFn underlying, SocketHandle socket, const char* bytes, int size,
                int flags, OutgoingCall& call) {
    const int result = underlying(socket, bytes, size, flags);
    if (result > 0 && result < size) {
        call.Held().messengerOwes = static_cast<std::size_t>(size - result);
    }
    return result;
}

// What became of the bytes at the start of the rest of the messenger's buffer.
struct PacketStep {
    int framed = 0;       // how many of the messenger's bytes the step stood for
    int result = 0;       // how many of them count as sent, or what the failing call returned
    bool broken = false;  // part of a packet is out, and the socket failed
};

// Handles the bytes at the start of `rest` as the hook handles a whole call:
//   - not a send-message packet: all of `rest` unchanged, in one call;
//   - a send-message packet well-formed within `rest`: that packet, rebuilt
//     or unchanged, and nothing after it;
//   - any other message buffer: refused (WSAEINVAL, nothing sent) when it may
//     go to a contact who gets encrypted messages, else all of `rest`
//     unchanged, in one call.
PacketStep SendNextPacket(host::SendFn underlying, SocketHandle socket,
                          std::span<const std::uint8_t> rest, int flags, OutgoingCall& call) {
    const auto* bytes = reinterpret_cast<const char*>(rest.data());
    const int size = static_cast<int>(rest.size());
    if (rest.size() < 4 || LoadLe32(rest.data()) != kSendMessageType) {
        return {size, PassThrough(underlying, socket, bytes, size, flags, call)};
    }
    const std::optional<std::size_t> framed = FramedMessageSize(rest);
    if (!framed) {
        if (MayGoToEncryptingContact(rest)) {
            SetOwnError(&SocketErrors::InvalidArgumentCode);
            return {size, -1};
        }
        return {size, PassThrough(underlying, socket, bytes, size, flags, call)};
    }
    const int packetSize = static_cast<int>(*framed);
    std::array<std::uint8_t, kRebuiltPacketSize> packet{};
    const std::size_t rebuilt = RebuildOutgoingPacket(rest.first(*framed), packet);
    if (rebuilt == 0) {
        return {packetSize, PassThrough(underlying, socket, bytes, packetSize, flags, call)};
    }
    std::size_t sent = 0;
    int result = 0;
    const WriteOutcome outcome =
        WriteSome(underlying, socket, packet.data(), rebuilt, sent, flags, result);
    if (outcome == WriteOutcome::kDone) {
        // The packet sent in its place is out whole: all of the messenger's
        // bytes of it count as sent.
        return {packetSize, packetSize};
    }
    if (sent == 0) {
        // Nothing went: the messenger sends its packet again later (it is
        // encrypted anew then).
        return {packetSize, result};
    }
    if (outcome == WriteOutcome::kFailed) {
        return {packetSize, -1, true};
    }
    // Part of it is out and the socket takes no more now. The rest waits in
    // the socket's state; the messenger is told that all but the last byte
    // of its packet went, and its next call, handing that byte, finishes the
    // packet before anything else (would block until then).
    OutgoingState& state = call.Held();
    state.rest.assign(packet.begin() + static_cast<std::ptrdiff_t>(sent),
                      packet.begin() + static_cast<std::ptrdiff_t>(rebuilt));
    state.restSent = 0;
    state.messengerOwes = 1;
    state.owedStandForRest = true;
    return {packetSize, packetSize - 1};
}

}  // namespace

namespace {

// The messenger's first bytes on a socket that owes its stream something:
// the rest of a packet the hook began goes first (a call that cannot finish
// it returns that the socket would block, nothing of the messenger's taken),
// then the bytes that finish the messenger's current packet. Returns how many
// of the messenger's bytes count as sent, or (`done`) what the call returns.
int FinishOwed(host::SendFn underlying, SocketHandle socket, OutgoingState& state,
               const char* buffer, int length, int flags, bool& done) {
    done = false;
    if (!state.RestOut()) {
        int result = 0;
        if (WriteRest(underlying, socket, state, flags, result) != WriteOutcome::kDone) {
            done = true;
            return result < 0 ? -1 : result;
        }
    }
    if (state.messengerOwes == 0) {
        return 0;
    }
    const std::size_t owed = std::min(state.messengerOwes, static_cast<std::size_t>(length));
    if (state.owedStandForRest) {
        state.messengerOwes -= owed;
        state.owedStandForRest = state.messengerOwes > 0;
        return static_cast<int>(owed);
    }
    const int result = underlying(socket, buffer, static_cast<int>(owed), flags);
    if (result <= 0) {
        if (result < 0 && !LastSocketErrorIsTransient()) {
            state.Clear();  // the connection is over
        }
        done = true;
        return result;
    }
    const auto taken = std::min(static_cast<std::size_t>(result), owed);
    state.messengerOwes -= taken;
    done = taken < owed;
    return static_cast<int>(taken);
}

}  // namespace

int HookedSend(host::SendFn underlying, SocketHandle socket, const char* buffer, int length,
               int flags) {
    if (underlying == nullptr) {
        return -1;
    }
    // No lock: this runs on every send of the messenger.
    PluginState& shared = TheState();
    const bool active = shared.pluginActive.load(std::memory_order_relaxed) != 0;
    if (active) {
        shared.socket.store(socket, std::memory_order_relaxed);
    }
    if (buffer == nullptr || length <= 0) {
        return underlying(socket, buffer, length, flags);
    }
    const SendUnderWay underWay(socket);
    OutgoingCall call(socket);
    int sent = 0;
    if (OutgoingState* state = call.TakeExisting()) {
        bool done = false;
        sent = FinishOwed(underlying, socket, *state, buffer, length, flags, done);
        if (done || sent == length) {
            return sent;
        }
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(length));
    if (!active || length - sent < 4 || LoadLe32(bytes.data() + sent) != kSendMessageType) {
        const int result =
            PassThrough(underlying, socket, buffer + sent, length - sent, flags, call);
        return result > 0 ? sent + result : (sent > 0 ? sent : result);
    }
    // The messenger hands one packet per call. Should its buffer hold more
    // than the packet its header frames, the bytes after it are handled as if
    // they came in a call of their own, packet by packet.
    while (sent < length) {
        const PacketStep step = SendNextPacket(
            underlying, socket, bytes.subspan(static_cast<std::size_t>(sent)), flags, call);
        if (step.result <= 0) {
            // Half a packet out and the socket failed: the failure, whatever
            // went before. Otherwise nothing of this step went, and what went
            // before counts as a short send: the messenger sends the rest
            // again.
            return step.broken || sent == 0 ? step.result : sent;
        }
        sent += std::min(step.result, step.framed);
        if (step.result < step.framed) {
            break;  // the socket took less: a short send
        }
    }
    return sent;
}

OwnPacketResult SendOwnPacket(host::SendFn underlying, SocketHandle socket, const char* buffer,
                              int length) {
    if (underlying == nullptr || buffer == nullptr || length <= 0) {
        return OwnPacketResult::kFailed;
    }
    // A send of the messenger's under way on the socket (perhaps a blocking
    // one, holding the socket's state for long): not now, and without
    // waiting for it on the thread of the menu.
    if (SendsUnderWay(socket).load(std::memory_order_seq_cst) > 0) {
        return OwnPacketResult::kBusy;
    }
    OutgoingCall call(socket);
    // The socket's state is held for the whole packet, made when there is
    // none: a send of the messenger's starting on another thread meanwhile
    // waits for it, so nothing comes between the packet's parts.
    OutgoingState* state = call.TakeExisting();
    if (state == nullptr) {
        state = &call.Held();
    }
    // Asked again with the state held: a send of the messenger's under way
    // on another thread may be inside a packet it has not noted yet (the
    // socket took part of it); and inside a packet of the messenger's (a
    // short send not yet finished): not now.
    if (SendsUnderWay(socket).load(std::memory_order_seq_cst) > 0 || state->messengerOwes > 0) {
        return OwnPacketResult::kBusy;
    }
    if (!state->RestOut()) {
        int result = 0;
        switch (WriteRest(underlying, socket, *state, 0, result)) {
            case WriteOutcome::kDone:
                break;
            case WriteOutcome::kTransient:
                return OwnPacketResult::kBusy;
            case WriteOutcome::kFailed:
                return OwnPacketResult::kFailed;
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    const auto size = static_cast<std::size_t>(length);
    std::size_t sent = 0;
    int result = 0;
    switch (WriteSome(underlying, socket, bytes, size, sent, 0, result)) {
        case WriteOutcome::kDone:
            return OwnPacketResult::kSent;
        case WriteOutcome::kFailed:
            return OwnPacketResult::kFailed;
        case WriteOutcome::kTransient:
            break;
    }
    if (sent == 0) {
        return OwnPacketResult::kBusy;  // the socket takes nothing now
    }
    // The rest goes before anything else at the messenger's next send.
    state->rest.assign(bytes + sent, bytes + size);
    state->restSent = 0;
    return OwnPacketResult::kSent;
}

void ForgetSendState(SocketHandle socket) {
    OutgoingTable& table = Outgoing();
    std::unique_lock lock(table.mutex);
    while (OutgoingState* state = FindState(table, socket)) {
        if (state->busy) {
            table.released.wait(lock);
            continue;
        }
        FreeState(table, *state);
    }
}

void ResetSendState() {
    OutgoingTable& table = Outgoing();
    std::unique_lock lock(table.mutex);
    for (OutgoingState& state : table.states) {
        table.released.wait(lock, [&state] { return !state.busy; });
        if (state.inUse) {
            FreeState(table, state);
        }
    }
}

std::size_t SocketsWithOutgoingState() {
    return Outgoing().inUse.load(std::memory_order_acquire);
}

}  // namespace zk
