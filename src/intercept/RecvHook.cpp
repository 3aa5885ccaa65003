#include "intercept/RecvHook.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "intercept/IncomingMessage.h"
#include "plugin/PluginState.h"

namespace zk {
namespace {

using Phase = ReceiveCarry::Phase;

// The carries of all sockets. The table's lock is held only to find, take and
// let go of a carry; the call that took a carry (busy) works on it without the
// lock, calling the underlying recv and the text rewriting. A second call on
// the same socket waits until the first lets go, so calls on one socket never
// interleave inside a packet.
struct ReceiveTable {
    std::mutex mutex;
    std::condition_variable released;
    std::array<ReceiveCarry, kReceiveCarrySlots> carries;
    // Carries in use: zero in the common case, which then needs no lock.
    std::atomic<std::size_t> inUse{0};
};

ReceiveTable& Table() {
    static ReceiveTable table;
    return table;
}

// The caller holds the table's lock.
ReceiveCarry* FindCarry(ReceiveTable& table, SocketHandle socket) {
    for (ReceiveCarry& carry : table.carries) {
        if (carry.inUse && carry.socket == socket) {
            return &carry;
        }
    }
    return nullptr;
}

// The socket's carry, taken for this call; null when the socket holds nothing.
ReceiveCarry* TakeCarry(SocketHandle socket) {
    ReceiveTable& table = Table();
    if (table.inUse.load(std::memory_order_acquire) == 0) {
        return nullptr;
    }
    std::unique_lock lock(table.mutex);
    for (;;) {
        ReceiveCarry* carry = FindCarry(table, socket);
        if (carry == nullptr) {
            return nullptr;
        }
        if (!carry->busy) {
            carry->busy = true;
            return carry;
        }
        table.released.wait(lock);
    }
}

// A new carry for the socket, taken for this call; null when every carry is in
// use, or when another call on the same socket holds one meanwhile.
ReceiveCarry* OpenCarry(SocketHandle socket) {
    ReceiveTable& table = Table();
    const std::lock_guard lock(table.mutex);
    if (FindCarry(table, socket) != nullptr) {
        return nullptr;
    }
    for (ReceiveCarry& carry : table.carries) {
        if (!carry.inUse) {
            carry.socket = socket;
            carry.inUse = true;
            carry.busy = true;
            carry.drop = false;
            carry.phase = Phase::kHeader;
            carry.arrivedSize = 0;
            carry.wanted = kPacketHeaderSize;
            carry.pending.size = 0;
            carry.pending.delivered = 0;
            table.inUse.fetch_add(1, std::memory_order_release);
            return &carry;
        }
    }
    return nullptr;
}

// Ends this call's work on the carry; lets go of it when its packet has been
// handed over whole, or the stream failed or ended.
void ReleaseCarry(ReceiveCarry& carry) {
    ReceiveTable& table = Table();
    {
        const std::lock_guard lock(table.mutex);
        const bool finished = carry.drop || (carry.phase == Phase::kDeliver &&
                                             carry.pending.delivered >= carry.pending.size);
        if (finished) {
            carry.inUse = false;
            table.inUse.fetch_sub(1, std::memory_order_release);
        }
        carry.busy = false;
    }
    table.released.notify_all();
}

// A header whose packet the hook takes: a received message whose body can hold
// a text (17 bytes or more: the fixed fields, a text and its NUL) and fits the
// pending buffer. A body of 16 bytes or less has no text, and a body longer
// than kPendingBodySize cannot be rewritten within the buffer: both pass as
// they arrive, read by the messenger itself.
bool CarriesRewritableText(const PacketHeader& header) {
    return header.type == kReceiveMessageType && header.length > kReceiveFixedSize &&
           header.length <= kPendingBodySize;
}

bool PluginActive() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.pluginActive != 0;
}

int LastSocketError() {
    SocketErrors* errors = CurrentPlatform().socketErrors;
    return errors != nullptr ? errors->Last() : 0;
}

void RestoreSocketError(int code) {
    if (SocketErrors* errors = CurrentPlatform().socketErrors) {
        errors->SetLast(code);
    }
}

bool LastErrorIsWouldBlock() {
    SocketErrors* errors = CurrentPlatform().socketErrors;
    return errors != nullptr && errors->IsWouldBlock(errors->Last());
}

void HandOverAsArrived(ReceiveCarry& carry) {
    std::memcpy(carry.pending.bytes.data(), carry.arrived.data(), carry.arrivedSize);
    carry.pending.size = carry.arrivedSize;
    carry.pending.delivered = 0;
    carry.phase = Phase::kDeliver;
}

// The whole packet has arrived: put the packet to hand over into PendingPacket.
// It goes as it arrived when its text cannot or need not be rewritten: no NUL
// within the body, an empty text, a conference message, a CTCP message, a
// text the rewriting leaves as it is, or the plugin switched off meanwhile.
// A CTCP message (class 16) is a control request between the two messengers,
// never encrypted by the sending side's hook: putting the marker of
// unencrypted text in front of it would only break the request.
void RewriteArrivedPacket(ReceiveCarry& carry) {
    const std::span<const std::uint8_t> body(carry.arrived.data() + kPacketHeaderSize,
                                             carry.wanted - kPacketHeaderSize);
    ReceiveMessageBody message;
    if (ParseReceiveMessageBody(body, message) != BodyStatus::kOk || message.text.empty() ||
        message.IsConference() || message.messageClass == kCtcpClass || !PluginActive()) {
        HandOverAsArrived(carry);
        return;
    }
    std::string text = ProcessIncomingText(message.text, message.sender);
    // The new text, its NUL and the option bytes (kept as they arrived, also
    // behind a longer text) must fit the text area: a text that grew past it
    // (a marker in front of a long message) loses its end. The room is never
    // less than the old text's length, as the old body fitted.
    const std::size_t room = kReceiveTextArea - 1 - message.options.size();
    text.resize(std::min({text.size(), text.find('\0'), room}));
    if (text == message.text) {
        HandOverAsArrived(carry);
        return;
    }
    ReceiveMessageBody rewritten = message;
    rewritten.text = text;
    const std::size_t size = WriteReceiveMessagePacket(rewritten, carry.pending.bytes);
    if (size == 0) {
        HandOverAsArrived(carry);  // cannot happen: the text was cut to fit
        return;
    }
    carry.pending.size = size;
    carry.pending.delivered = 0;
    carry.phase = Phase::kDeliver;
}

// Reads what the held packet still lacks, then hands the messenger the next
// bytes of the packet to deliver. `savedError` is the socket error code to
// leave behind on success, whatever the reads and the rewriting did to it.
int ContinuePacket(host::RecvFn underlying, ReceiveCarry& carry, char* buffer, int length,
                   int flags, int savedError) {
    // The hook's own reads consume: a peeking caller sees the bytes after them.
    const int readFlags = flags & ~kRecvPeek;
    while (carry.phase != Phase::kDeliver) {
        const std::size_t missing = carry.wanted - carry.arrivedSize;
        const int result = underlying(
            carry.socket, reinterpret_cast<char*>(carry.arrived.data() + carry.arrivedSize),
            static_cast<int>(missing), readFlags);
        if (result < 0) {
            // Would block: the messenger calls again once more has arrived,
            // and the packet goes on where it stopped. Any other error: the
            // connection is done with.
            if (!LastErrorIsWouldBlock()) {
                carry.drop = true;
            }
            return result;
        }
        if (result == 0) {
            // The stream ended inside the packet: it can never be complete,
            // so it is dropped and the messenger sees the end of the stream.
            carry.drop = true;
            return 0;
        }
        carry.arrivedSize += std::min(static_cast<std::size_t>(result), missing);
        if (carry.arrivedSize < carry.wanted) {
            continue;
        }
        if (carry.phase == Phase::kHeader) {
            const PacketHeader header = PacketHeader::Parse(carry.arrived).value_or(PacketHeader{});
            if (CarriesRewritableText(header)) {
                carry.phase = Phase::kBody;
                carry.wanted = kPacketHeaderSize + header.length;
            } else {
                HandOverAsArrived(carry);
            }
            continue;
        }
        RewriteArrivedPacket(carry);
    }
    PendingPacket& pending = carry.pending;
    const std::size_t count =
        std::min(static_cast<std::size_t>(length), pending.size - pending.delivered);
    std::memcpy(buffer, pending.bytes.data() + pending.delivered, count);
    if ((flags & kRecvPeek) == 0) {
        pending.delivered += count;
    }
    RestoreSocketError(savedError);
    return static_cast<int>(count);
}

}  // namespace

int HookedRecv(host::RecvFn underlying, SocketHandle socket, char* buffer, int length, int flags) {
    bool active = false;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        state.socket = socket;
        active = state.pluginActive != 0;
    }
    if (underlying == nullptr) {
        return -1;
    }
    if (buffer == nullptr || length <= 0 || (flags & kRecvOutOfBand) != 0) {
        return underlying(socket, buffer, length, flags);
    }
    // A socket holding a packet is served from it first, active or not.
    if (ReceiveCarry* carry = TakeCarry(socket)) {
        const int result =
            ContinuePacket(underlying, *carry, buffer, length, flags, LastSocketError());
        ReleaseCarry(*carry);
        return result;
    }
    // Only an 8-byte read is taken for a header; every other read passes as
    // it is.
    if (!active || length != static_cast<int>(kPacketHeaderSize)) {
        return underlying(socket, buffer, length, flags);
    }
    const int result = underlying(socket, buffer, length, flags);
    if (result <= 0 || result > length) {
        return result;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    const auto count = static_cast<std::size_t>(result);
    std::optional<PacketHeader> header;
    if (count == kPacketHeaderSize) {
        header = PacketHeader::Parse({bytes, count});
        if (!header || !CarriesRewritableText(*header)) {
            return result;  // any other packet: the messenger reads its body itself
        }
    }
    const bool peek = (flags & kRecvPeek) != 0;
    // A received message, or a header that arrived in part (it is completed
    // before anything is handed over, so that a message split there is still
    // recognised). Without a free carry the bytes pass as they were read.
    ReceiveCarry* carry = OpenCarry(socket);
    if (carry == nullptr) {
        return result;
    }
    const int savedError = LastSocketError();
    if (peek) {
        // The peek took nothing: the carry reads the packet from its start
        // (a header seen in part, too, since the packet behind it may be
        // rewritten), and the peek is answered from the packet as the read
        // after it will take it.
        carry->arrivedSize = 0;
    } else {
        std::memcpy(carry->arrived.data(), bytes, count);
        carry->arrivedSize = count;
        if (header) {
            carry->phase = Phase::kBody;
            carry->wanted = kPacketHeaderSize + header->length;
        }
    }
    const int delivered = ContinuePacket(underlying, *carry, buffer, length, flags, savedError);
    ReleaseCarry(*carry);
    return delivered;
}

void ForgetReceiveState(SocketHandle socket) {
    ReceiveTable& table = Table();
    std::unique_lock lock(table.mutex);
    while (ReceiveCarry* carry = FindCarry(table, socket)) {
        if (carry->busy) {
            table.released.wait(lock);
            continue;
        }
        carry->inUse = false;
        table.inUse.fetch_sub(1, std::memory_order_release);
    }
}

void ResetReceiveState() {
    ReceiveTable& table = Table();
    std::unique_lock lock(table.mutex);
    for (ReceiveCarry& carry : table.carries) {
        table.released.wait(lock, [&carry] { return !carry.busy; });
        if (carry.inUse) {
            carry.inUse = false;
            table.inUse.fetch_sub(1, std::memory_order_release);
        }
    }
}

std::size_t SocketsHoldingPackets() {
    return Table().inUse.load(std::memory_order_acquire);
}

}  // namespace zk
