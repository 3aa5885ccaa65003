#include "intercept/RecvHook.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/NeverDestroyed.h"
#include "intercept/IncomingMessage.h"
#include "platform/HoldCheck.h"
#include "state/PluginState.h"

namespace zk {
namespace {

using Phase = ReceiveCarry::Phase;

// The carries of all sockets. The table's lock is held only to find, take and
// let go of a carry; the call that took a carry (busy) works on it without the
// lock, calling the underlying recv and the text rewriting. A second call on
// the same socket waits until the first lets go, so calls on one socket never
// interleave inside a packet. The carries live in a list, made as sockets
// first hold packets at once, so a carry stays where it is while more are
// made, and the table allocates nothing until a packet is held.
struct ReceiveTable {
    std::mutex mutex;
    std::condition_variable released;
    std::list<ReceiveCarry> carries;
    // Carries in use: zero in the common case, which then needs no lock.
    std::atomic<std::size_t> inUse{0};
};

ReceiveTable& Table() {
    static NeverDestroyed<ReceiveTable> table;
    return table.get();
}

// A packet whose body fits kPendingBodySize: the carries' buffers hold one
// from their first use on, so such packets need no allocation.
constexpr std::size_t kSmallPacketSize = kPacketHeaderSize + kPendingBodySize;

void GrowTo(std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (bytes.size() < size) {
        bytes.resize(size);
    }
}

// Lets go of the memory a long packet took.
void ShrinkTo(std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (bytes.size() > size) {
        std::vector<std::uint8_t>(size).swap(bytes);
    }
}

// The connection `socket` stands for now; false when the platform cannot
// tell, or the socket is connected no more.
bool IdentifyConnection(SocketHandle socket, ConnectionId& id) {
    SocketConnections* connections = CurrentPlatform().connections;
    return connections != nullptr && connections->Identify(socket, id);
}

// Whether a carry's socket still stands for the connection its packet came
// on. A carry opened where the platform could not tell is taken as the same.
bool SameConnection(const ReceiveCarry& carry) {
    if (!carry.identified) {
        return true;
    }
    ConnectionId now;
    return IdentifyConnection(carry.socket, now) && now == carry.connection;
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

// The caller holds the table's lock.
void FreeCarry(ReceiveTable& table, ReceiveCarry& carry) {
    ShrinkTo(carry.arrived, kSmallPacketSize);
    ShrinkTo(carry.pending.bytes, kSmallPacketSize);
    carry.inUse = false;
    table.inUse.fetch_sub(1, std::memory_order_release);
}

// The socket's carry, taken for this call; null when the socket holds nothing.
// A carry of a connection that has ended (the handle now stands for another
// one, or for none) is let go: the call starts clean.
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
        if (carry->busy) {
            table.released.wait(lock);
            continue;
        }
        carry->busy = true;
        lock.unlock();
        const bool same = SameConnection(*carry);
        if (same) {
            HeldHere();
            return carry;
        }
        lock.lock();
        FreeCarry(table, *carry);
        carry->busy = false;
        table.released.notify_all();
    }
}

// Lets go of the carries whose connection has ended; the caller holds the
// table's lock, which is let go while the connections are asked.
void TakeBackEndedCarries(ReceiveTable& table, std::unique_lock<std::mutex>& lock) {
    std::vector<ReceiveCarry*> idle;
    for (ReceiveCarry& carry : table.carries) {
        if (carry.inUse && !carry.busy) {
            carry.busy = true;
            idle.push_back(&carry);
        }
    }
    lock.unlock();
    std::vector<bool> ended(idle.size());
    for (std::size_t i = 0; i < idle.size(); ++i) {
        ended[i] = !SameConnection(*idle[i]);
    }
    lock.lock();
    for (std::size_t i = 0; i < idle.size(); ++i) {
        if (ended[i]) {
            FreeCarry(table, *idle[i]);
        }
        idle[i]->busy = false;
    }
    table.released.notify_all();
}

// A new carry for the socket, taken for this call; null when another call on
// the same socket holds one meanwhile. When every carry is in use, those of
// connections that have ended are taken back, and when none has, one more
// carry is made: a message is never handed over unrewritten for want of one.
ReceiveCarry* OpenCarry(SocketHandle socket) {
    ConnectionId connection;
    const bool identified = IdentifyConnection(socket, connection);
    ReceiveTable& table = Table();
    std::unique_lock lock(table.mutex);
    if (FindCarry(table, socket) != nullptr) {
        return nullptr;
    }
    const auto freeCarry = [&table]() -> ReceiveCarry* {
        for (ReceiveCarry& carry : table.carries) {
            if (!carry.inUse && !carry.busy) {
                return &carry;
            }
        }
        return nullptr;
    };
    // With kReceiveCarrySlots carries in use or more, those of
    // connections that have ended are taken back first: stale carries never
    // pile up.
    if (table.inUse.load(std::memory_order_relaxed) >= kReceiveCarrySlots) {
        TakeBackEndedCarries(table, lock);
        if (FindCarry(table, socket) != nullptr) {
            return nullptr;
        }
    }
    ReceiveCarry* carry = freeCarry();
    if (carry == nullptr) {
        carry = &table.carries.emplace_back();
    }
    carry->socket = socket;
    carry->connection = connection;
    carry->identified = identified;
    carry->inUse = true;
    carry->busy = true;
    carry->drop = false;
    carry->phase = Phase::kHeader;
    carry->arrivedSize = 0;
    carry->consumed = 0;
    carry->wanted = kPacketHeaderSize;
    carry->owed = 0;
    carry->tail = 0;
    carry->pending.size = 0;
    carry->pending.delivered = 0;
    GrowTo(carry->arrived, kSmallPacketSize);
    GrowTo(carry->pending.bytes, kSmallPacketSize);
    table.inUse.fetch_add(1, std::memory_order_release);
    HeldHere();
    return carry;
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
            FreeCarry(table, carry);
        }
        carry.busy = false;
    }
    ReleasedHere();
    table.released.notify_all();
}

// A header whose packet the hook takes: a received message whose body can hold
// a text (17 bytes or more: the fixed fields, a text and its NUL), up to the
// largest body the messenger accepts. A body of 16 bytes or less has no text,
// and the messenger refuses a longer one: both pass as they arrive, read by
// the messenger itself.
bool CarriesRewritableText(const PacketHeader& header) {
    return header.type == kReceiveMessageType && header.length > kReceiveFixedSize &&
           header.length <= kMaxReceivedBodySize;
}

bool PluginActive() {
    return TheState().pluginActive.load(std::memory_order_relaxed) != 0;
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

// The packet stays as it arrived: what the hook took of it from the socket is
// handed over from the carry, and the rest, still in the socket, the
// messenger reads itself.
void HandOverAsArrived(ReceiveCarry& carry) {
    GrowTo(carry.pending.bytes, carry.consumed);
    std::copy_n(carry.arrived.begin(), carry.consumed, carry.pending.bytes.begin());
    carry.pending.size = carry.consumed;
    carry.pending.delivered = 0;
    carry.owed = 0;
    carry.tail = carry.wanted - carry.consumed;
    carry.phase = Phase::kDeliver;
}

// The whole packet has arrived: put the packet to hand over into PendingPacket.
// It stays as it arrived when its text cannot or need not be rewritten: no NUL
// within the body, an empty text, a conference message, a CTCP message, a
// text the rewriting leaves as it is, or the plugin switched off meanwhile.
// A CTCP message (class 16) is a control request between the two messengers,
// never encrypted by the sending side's hook: putting the marker of
// unencrypted text in front of it would only break the request.
void RewriteArrivedPacket(ReceiveCarry& carry, UserNotices& notices) {
    const std::size_t bodySize = carry.wanted - kPacketHeaderSize;
    const std::span<const std::uint8_t> body(carry.arrived.data() + kPacketHeaderSize, bodySize);
    ReceiveMessageBody message;
    if (ParseReceiveMessageBody(body, message) != BodyStatus::kOk || message.text.empty() ||
        message.IsConference() || message.messageClass == kCtcpClass || !PluginActive()) {
        HandOverAsArrived(carry);
        return;
    }
    IncomingText incoming = RewriteIncomingText(message.text, message.sender);
    notices = std::move(incoming.notices);
    std::string& text = incoming.text;
    // The new text, its NUL and the option bytes (kept as they arrived, also
    // behind a longer text) must fit the text area, or for a longer body the
    // largest body the messenger accepts: a text that grew past it (a marker
    // in front of a long message) loses its end. The room is never less than
    // the old text's length, as the old body fitted. The marker of a text
    // that was not encrypted stands whole: when the option bytes leave no
    // room for it, they give way.
    const std::size_t bodyLimit =
        bodySize <= kPendingBodySize ? kPendingBodySize : kMaxReceivedBodySize;
    ReceiveMessageBody rewritten = message;
    std::size_t room = bodyLimit - kReceiveFixedSize - 1 - message.options.size();
    if (room < incoming.markerLength) {
        rewritten.options = {};
        room = bodyLimit - kReceiveFixedSize - 1;
    }
    text.resize(std::min({text.size(), text.find('\0'), room}));
    if (text == message.text && rewritten.options.size() == message.options.size()) {
        HandOverAsArrived(carry);
        return;
    }
    rewritten.text = text;
    GrowTo(carry.pending.bytes, kPacketHeaderSize + rewritten.BodySize());
    const std::size_t size = WriteReceiveMessagePacket(rewritten, carry.pending.bytes);
    if (size == 0) {
        HandOverAsArrived(carry);  // cannot happen: the buffer was made to fit
        return;
    }
    carry.pending.size = size;
    carry.pending.delivered = 0;
    carry.owed = carry.arrivedSize - carry.consumed;
    carry.tail = 0;
    carry.phase = Phase::kDeliver;
}

// What a read of the packet's bytes came to.
enum class ReadOutcome { kDone, kStop };

// Handles a failed or ended underlying read inside a held packet: a read that
// would block or was interrupted keeps what has arrived (the messenger calls
// again); any other error, or the end of the stream, drops the packet, which
// can never be complete.
void NoteFailedRead(ReceiveCarry& carry, int result) {
    if (result == 0 || !LastSocketErrorIsTransient()) {
        carry.drop = true;
    }
}

// Brings the packet's first `wanted` bytes into `arrived`. When all of them
// are in the socket they are only peeked at; otherwise the hook takes what has
// come, short of the last byte wanted, and waits for more. So the socket is
// never left holding bytes the hook has seen but the messenger cannot yet
// read (which would make it report readiness over and over), and never
// emptied of a packet whose header the messenger is about to get.
// kStop: `result` is what the call returns.
ReadOutcome ReadWanted(host::RecvFn underlying, ReceiveCarry& carry, int readFlags, int& result) {
    while (carry.arrivedSize < carry.wanted) {
        const std::size_t need = carry.wanted - carry.consumed;
        char* at = reinterpret_cast<char*>(carry.arrived.data() + carry.consumed);
        const int peeked =
            underlying(carry.socket, at, static_cast<int>(need), readFlags | kRecvPeek);
        if (peeked <= 0) {
            NoteFailedRead(carry, peeked);
            result = peeked;
            return ReadOutcome::kStop;
        }
        if (static_cast<std::size_t>(peeked) >= need) {
            carry.arrivedSize = carry.wanted;
            break;
        }
        const std::size_t take = std::min(static_cast<std::size_t>(peeked), need - 1);
        const int taken = underlying(carry.socket, at, static_cast<int>(take), readFlags);
        if (taken <= 0) {
            NoteFailedRead(carry, taken);
            result = taken;
            return ReadOutcome::kStop;
        }
        carry.consumed += std::min(static_cast<std::size_t>(taken), take);
        carry.arrivedSize = carry.consumed;
    }
    return ReadOutcome::kDone;
}

// Takes from the socket the packet's bytes beyond `keep`, into the carry's
// spare buffer (the packet as it arrived is no longer needed).
ReadOutcome TakeOwed(host::RecvFn underlying, ReceiveCarry& carry, std::size_t keep, int readFlags,
                     int& result) {
    while (carry.owed > keep) {
        const std::size_t take = carry.owed - keep;
        GrowTo(carry.arrived, take);
        const int taken = underlying(carry.socket, reinterpret_cast<char*>(carry.arrived.data()),
                                     static_cast<int>(take), readFlags);
        if (taken <= 0) {
            NoteFailedRead(carry, taken);
            result = taken;
            return ReadOutcome::kStop;
        }
        carry.owed -= std::min(static_cast<std::size_t>(taken), take);
    }
    return ReadOutcome::kDone;
}

// Waits for what the held packet still lacks, then hands the messenger the
// next bytes of the packet to deliver. `savedError` is the socket error code
// to leave behind on success, whatever the reads and the rewriting did to it.
// When the rewriting leaves notices, nothing is handed over (0): the caller
// shows them once it has let go of the carry, and starts over.
int ContinuePacket(host::RecvFn underlying, ReceiveCarry& carry, char* buffer, int length,
                   int flags, int savedError, UserNotices& notices) {
    // The hook's own reads consume: a peeking caller sees the bytes after them.
    const int readFlags = flags & ~kRecvPeek;
    int result = 0;
    while (carry.phase != Phase::kDeliver) {
        if (ReadWanted(underlying, carry, readFlags, result) == ReadOutcome::kStop) {
            return result;
        }
        if (carry.phase == Phase::kHeader) {
            const PacketHeader header = PacketHeader::Parse(carry.arrived).value_or(PacketHeader{});
            if (CarriesRewritableText(header)) {
                carry.phase = Phase::kBody;
                carry.wanted = kPacketHeaderSize + header.length;
                GrowTo(carry.arrived, carry.wanted);
            } else {
                HandOverAsArrived(carry);
            }
            continue;
        }
        RewriteArrivedPacket(carry, notices);
        if (!notices.Empty()) {
            RestoreSocketError(savedError);
            return 0;
        }
    }
    PendingPacket& pending = carry.pending;
    if (pending.size == 0) {
        // Nothing of the packet was taken from the socket (a peek saw it all
        // and it stays as it arrived): the call goes to the socket as it is.
        return underlying(carry.socket, buffer, length, flags);
    }
    const std::size_t count =
        std::min(static_cast<std::size_t>(length), pending.size - pending.delivered);
    if ((flags & kRecvPeek) == 0) {
        // The socket keeps no more of the packet than the messenger will
        // still read after this call, and at least one byte while it will.
        const std::size_t left = pending.size - pending.delivered - count;
        if (TakeOwed(underlying, carry, std::min(carry.owed, left), readFlags, result) ==
            ReadOutcome::kStop) {
            return result;
        }
    }
    std::memcpy(buffer, pending.bytes.data() + pending.delivered, count);
    // A packet that stays as it arrived goes on in the socket: a call that
    // asks for more than the pending part gets the rest of the packet from
    // there, as it would without the hook (all of it has arrived, so this
    // never waits). A peek thus shows what the read after it returns.
    std::size_t fromSocket = 0;
    const std::size_t more = static_cast<std::size_t>(length) - count;
    if (carry.tail > 0 && more > 0) {
        const int got = underlying(carry.socket, buffer + count,
                                   static_cast<int>(std::min(more, carry.tail)), flags);
        if (got > 0) {
            fromSocket = std::min(static_cast<std::size_t>(got), more);
        }
    }
    if ((flags & kRecvPeek) == 0) {
        pending.delivered += count;
        carry.tail -= std::min(carry.tail, fromSocket);
    }
    RestoreSocketError(savedError);
    return static_cast<int>(count + fromSocket);
}

// One attempt at the call: see HookedRecv. Leaves in `notices` what the
// rewriting of a packet asks to show, having handed nothing over then.
int ReceiveOnce(host::RecvFn underlying, SocketHandle socket, char* buffer, int length, int flags,
                bool active, UserNotices& notices) {
    // A socket holding a packet is served from it first, active or not.
    if (ReceiveCarry* carry = TakeCarry(socket)) {
        const int result =
            ContinuePacket(underlying, *carry, buffer, length, flags, LastSocketError(), notices);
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
    // A received message, or a header that arrived in part (it is completed
    // before anything is handed over, so that a message split there is still
    // recognised). Without a free carry the bytes pass as they were read.
    ReceiveCarry* carry = OpenCarry(socket);
    if (carry == nullptr) {
        return result;
    }
    const int savedError = LastSocketError();
    if ((flags & kRecvPeek) == 0) {
        std::copy_n(bytes, count, carry->arrived.begin());
        carry->arrivedSize = count;
        carry->consumed = count;
        if (header) {
            carry->phase = Phase::kBody;
            carry->wanted = kPacketHeaderSize + header->length;
            GrowTo(carry->arrived, carry->wanted);
        }
    }
    // A peek took nothing: the carry reads the packet from its start, and the
    // peek is answered from the packet as the read after it will take it.
    const int delivered =
        ContinuePacket(underlying, *carry, buffer, length, flags, savedError, notices);
    ReleaseCarry(*carry);
    return delivered;
}

}  // namespace

int HookedRecv(host::RecvFn underlying, SocketHandle socket, char* buffer, int length, int flags) {
    // No lock: this runs on every read of the messenger.
    TheState().socket.store(socket, std::memory_order_relaxed);
    bool active = PluginActive();
    if (underlying == nullptr) {
        return -1;
    }
    if (buffer == nullptr || length <= 0 || (flags & kRecvOutOfBand) != 0) {
        return underlying(socket, buffer, length, flags);
    }
    for (;;) {
        UserNotices notices;
        const int result = ReceiveOnce(underlying, socket, buffer, length, flags, active, notices);
        if (notices.Empty()) {
            return result;
        }
        // The rewritten packet waits in the socket's carry, which nothing
        // holds now: a box's message loop may call recv on this socket again.
        const int error = LastSocketError();
        notices.Show();
        RestoreSocketError(error);
        active = PluginActive();
    }
}

void ForgetReceiveState(SocketHandle socket) {
    ReceiveTable& table = Table();
    std::unique_lock lock(table.mutex);
    while (ReceiveCarry* carry = FindCarry(table, socket)) {
        if (carry->busy) {
            table.released.wait(lock);
            continue;
        }
        FreeCarry(table, *carry);
    }
}

void ResetReceiveState() {
    ReceiveTable& table = Table();
    std::unique_lock lock(table.mutex);
    for (ReceiveCarry& carry : table.carries) {
        table.released.wait(lock, [&carry] { return !carry.busy; });
        if (carry.inUse) {
            FreeCarry(table, carry);
        }
    }
}

std::size_t SocketsHoldingPackets() {
    return Table().inUse.load(std::memory_order_acquire);
}

}  // namespace zk
