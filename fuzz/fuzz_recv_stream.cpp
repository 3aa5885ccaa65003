// An arbitrary byte stream from the server, delivered to the receive hook in
// arbitrary pieces, with reads that would block in between, read by a
// messenger that takes an 8-byte header and then the body it announces (in
// reads of any length but 8, which the hook takes for a header read, as the
// messenger reads headers and nothing else in 8 bytes), and sometimes peeks
// before it reads.
//
// The first four bytes drive the pieces, the would-blocks, the peeks, the
// messenger's body read sizes and (in some runs) switching the plugin off and
// on; the rest is the stream. The plugin has no keys, so a text is rewritten
// only by the marker in front of a plain text from the one encrypting contact
// (number 7). Checked:
//   - with the plugin on throughout, the messenger receives exactly the
//     stream as rewritten packet by packet (a received message from 7 with a
//     rewritable text gets the marker, within the 2000-byte text area, or the
//     messenger's 64 KiB for a longer body; a CTCP request stays as it is, as
//     does every other packet), up to the last whole packet; an incomplete
//     last packet reaches it unchanged, as far as it came, except one that the
//     hook holds (a header, or a received message to rewrite), which is
//     dropped;
//   - switching the plugin off and on at any time, every whole packet still
//     arrives once, in order, as it was or as rewritten;
//   - a peek shows the bytes that the read after it takes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteOrder.h"
#include "intercept/MessagePacket.h"
#include "intercept/RecvHook.h"
#include "platform/Ports.h"
#include "state/PluginState.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr zk::SocketHandle kSocket = 5;
constexpr std::uint32_t kEncryptingContact = 7;
constexpr std::string_view kMarker = "<m>";
constexpr int kWouldBlock = 11;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

thread_local int t_error = 0;

class Errors : public zk::SocketErrors {
  public:
    int Last() override { return t_error; }
    void SetLast(int code) override { t_error = code; }
    bool IsWouldBlock(int code) override { return code == kWouldBlock; }
    bool IsInterrupted(int code) override { return code == 4; }  // EINTR
    int InvalidArgumentCode() override { return 22; }            // EINVAL
    int TimedOutCode() override { return 110; }                  // ETIMEDOUT
};

// A small generator driven by the input's first bytes.
struct Random {
    std::uint32_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

// The server side: the stream in pieces, a would-block now and then (never
// twice in a row, so that every read makes progress), the end of the stream
// after the last byte.
struct Server {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::size_t pieceLeft = 0;
    bool blockedLast = false;
    Random* random = nullptr;
};
Server g_server;

int Recv(zk::SocketHandle, char* buffer, int length, int flags) {
    Server& s = g_server;
    if (s.at == s.size) {
        return 0;
    }
    if (!s.blockedLast && s.random->Below(8) == 0) {
        s.blockedLast = true;
        t_error = kWouldBlock;
        return -1;
    }
    s.blockedLast = false;
    if (s.pieceLeft == 0) {
        s.pieceLeft = 1 + s.random->Below(s.random->Below(4) == 0 ? 3000 : 24);
    }
    const std::size_t n = std::min({static_cast<std::size_t>(length), s.pieceLeft, s.size - s.at});
    std::memcpy(buffer, s.data + s.at, n);
    if ((flags & zk::kRecvPeek) == 0) {
        s.at += n;
        s.pieceLeft -= n;
    }
    t_error = 0;
    return static_cast<int>(n);
}

// The packet as the hook hands it over when it rewrites it.
Bytes Rewritten(const Bytes& packet) {
    const auto header = zk::PacketHeader::Parse(packet);
    if (!header || header->type != zk::kReceiveMessageType ||
        header->length <= zk::kReceiveFixedSize || header->length > zk::kMaxReceivedBodySize) {
        return packet;
    }
    zk::ReceiveMessageBody body;
    const std::span<const std::uint8_t> bytes(packet.data() + 8, packet.size() - 8);
    if (zk::ParseReceiveMessageBody(bytes, body) != zk::BodyStatus::kOk || body.text.empty() ||
        body.IsConference() || body.messageClass == zk::kCtcpClass ||
        body.sender != kEncryptingContact) {
        return packet;
    }
    // The marker in front, the whole shown at most 2000 characters; then cut
    // to the room the option bytes leave, which give way when the marker
    // would not fit whole.
    std::string text = (std::string(kMarker) + std::string(body.text)).substr(0, 2000);
    zk::ReceiveMessageBody out = body;
    const std::size_t limit =
        header->length <= zk::kPendingBodySize ? zk::kPendingBodySize : zk::kMaxReceivedBodySize;
    std::size_t room = limit - zk::kReceiveFixedSize - 1 - body.options.size();
    if (room < kMarker.size()) {
        out.options = {};
        room = limit - zk::kReceiveFixedSize - 1;
    }
    text.resize(std::min(text.size(), room));
    if (text == body.text && out.options.size() == body.options.size()) {
        return packet;
    }
    out.text = text;
    Bytes result(8 + out.BodySize());
    Check(zk::WriteReceiveMessagePacket(out, result) == result.size());
    return result;
}

// A packet that the hook holds until it has arrived whole.
bool HeldByTheHook(const Bytes& partial) {
    if (partial.size() < 8) {
        return true;
    }
    const auto header = zk::PacketHeader::Parse(partial);
    return header->type == zk::kReceiveMessageType && header->length > zk::kReceiveFixedSize &&
           header->length <= zk::kMaxReceivedBodySize;
}

void SetActive(bool active) {
    zk::PluginState& state = zk::TheState();
    const std::lock_guard lock(state.mutex);
    state.pluginActive = active ? 1 : 0;
}

void PrepareState() {
    static Errors errors;
    zk::CurrentPlatform().socketErrors = &errors;
    zk::PluginState& state = zk::TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Clear();
    zk::ContactEntry contact;
    contact.name = "7";
    contact.uin = kEncryptingContact;
    contact.fingerprint = "x";
    contact.encrypt = true;
    state.contacts.Store("7", contact);
    state.settings.m_unencryptedMarker = std::string(kMarker);
    state.pluginActive = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    Random random{zk::LoadLe32(data) | 1};
    const bool toggling = random.Below(4) == 0;
    const std::size_t bodyChunk = random.Below(3) == 0 ? 1 + random.Below(40) : 0;
    PrepareState();
    zk::ResetReceiveState();
    g_server = Server{data + 4, size - 4, 0, 0, false, &random};
    const Bytes stream(data + 4, data + size);

    // The messenger's reads.
    std::vector<Bytes> packets;  // whole packets, as received
    Bytes tail;                  // an incomplete last packet
    // `header`: the 8-byte header read. Inside a body the messenger never asks
    // for exactly 8 bytes: the hook takes every 8-byte read for a header.
    const auto readExactly = [&](Bytes& into, std::size_t count, std::size_t chunk) {
        const bool header = count == 8 && into.empty();
        std::size_t got = 0;
        std::uint8_t buffer[4096];
        std::uint8_t peeked[4096];
        while (got < count) {
            if (toggling && random.Below(6) == 0) {
                SetActive(random.Below(2) == 0);
            }
            std::size_t ask = std::min(count - got, sizeof buffer);
            if (chunk != 0) {
                ask = std::min(ask, chunk);
            }
            if (!header && ask == 8) {
                ask = 7;
            }
            int seen = -1;
            if (random.Below(8) == 0) {
                seen = zk::HookedRecv(&Recv, kSocket, reinterpret_cast<char*>(peeked),
                                      static_cast<int>(ask), zk::kRecvPeek);
                Check(seen <= static_cast<int>(ask));
            }
            const int n = zk::HookedRecv(&Recv, kSocket, reinterpret_cast<char*>(buffer),
                                         static_cast<int>(ask), 0);
            Check(n <= static_cast<int>(ask));
            if (n > 0 && seen > 0) {
                const auto common = static_cast<std::size_t>(std::min(n, seen));
                Check(std::memcmp(buffer, peeked, common) == 0);
            }
            if (n == 0) {
                return false;
            }
            if (n < 0) {
                Check(t_error == kWouldBlock);
                continue;
            }
            into.insert(into.end(), buffer, buffer + n);
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    for (;;) {
        Bytes packet;
        if (!readExactly(packet, 8, 0)) {
            tail = packet;
            break;
        }
        const std::uint32_t length = zk::LoadLe32(packet.data() + 4);
        if (!readExactly(packet, length, bodyChunk)) {
            tail = packet;
            break;
        }
        packets.push_back(packet);
    }
    Check(zk::SocketsHoldingPackets() == 0);

    // The stream's own packets.
    std::vector<Bytes> sent;
    Bytes sentTail;
    std::size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 8) {
            sentTail.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
            break;
        }
        const std::uint64_t length = zk::LoadLe32(stream.data() + at + 4);
        if (stream.size() - at - 8 < length) {
            sentTail.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
            break;
        }
        const auto end = stream.begin() + static_cast<std::ptrdiff_t>(at + 8 + length);
        sent.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), end);
        at += 8 + length;
    }

    Check(packets.size() == sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Bytes rewritten = Rewritten(sent[i]);
        Check(packets[i] == rewritten || (toggling && packets[i] == sent[i]));
    }
    if (!toggling) {
        if (HeldByTheHook(sentTail)) {
            Check(tail.empty());
        } else {
            Check(tail == sentTail);
        }
    } else {
        // Held or not depends on the plugin's state at the time: either way
        // nothing but a beginning of the incomplete packet.
        Check(tail.size() <= sentTail.size() &&
              std::equal(tail.begin(), tail.end(), sentTail.begin()));
    }
    return 0;
}
