/*
 * Runs one worker thread that relays a single accepted loopback connection at a time to a fresh
 * connection to the relay. Each direction is forwarded in chunks whose lengths and pauses come
 * from a random stream seeded per connection and direction. Each Stream frames the bytes it reads
 * into packets, and emit queues a packet for TakePackets once it has been fully forwarded or its
 * connection ends. Stall and Cut only store an order under m_mutex and write a byte to the wake
 * pipe, so that poll returns; Run applies the order at the top of its next pass. Stats and
 * TakePackets read under the same mutex.
 */
#include "FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include "SoakRandom.h"

namespace zk::soak {

namespace {

using Clock = std::chrono::steady_clock;

// Once a direction holds this many unforwarded bytes, its source socket is no longer polled for
// input, so the backpressure reaches the sender.
constexpr std::size_t kMostBuffered = 256 * 1024;
// A chunk shorter than planned goes out when its sender has paused this long.
constexpr auto kIdleFlush = std::chrono::milliseconds(3);
// How long an ordered cut waits for a packet to begin in its direction before it closes at the
// current forwarded offset instead.
constexpr auto kCutPatience = std::chrono::milliseconds(5000);
// Only this much of a packet body is kept. A header announcing more than this stops the framing of
// that stream (see Parse).
constexpr std::uint64_t kMostParsedBody = 70000;

// Adds O_NONBLOCK and keeps the other status flags.
void NonBlocking(int fd) {
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Connects in blocking mode, then switches to non-blocking. Returns -1 if socket or connect fails,
// closing the socket in the second case.
int ConnectToRelay(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    NonBlocking(fd);
    return fd;
}

}  // namespace

// One direction of one connection: what was read and not yet forwarded, the
// plan of cut points along the stream, and the packets being parsed.
struct FaultProxy::Stream {
    // start is the stream offset of the packet's first byte; bytes never grows past 8 +
    // kMostParsedBody.
    struct Parsed {
        std::uint64_t start = 0;
        std::uint64_t total = 0;  // header and body, once the header is read
        std::vector<std::uint8_t> bytes;
        // A packet is complete when its header is known and bytes reaches the total or the cap.
        // For example, total 20 completes at 20 bytes, and total 100008 completes at 70008.
        bool Complete() const {
            return total != 0 && bytes.size() >= std::min(total, 8 + kMostParsedBody);
        }
    };

    // The first cut is drawn here, so nextCut is an absolute stream offset from the start.
    Stream(Direction d, std::uint64_t seed) : direction(d), random(seed) { nextCut = DrawChunk(); }

    // Picks one of three length ranges. The tiny ones split inside the 8-byte header, and the
    // large ones can join several packets in one write.
    std::uint64_t DrawChunk() {
        switch (random.Below(3)) {
            case 0:
                return random.Between(1, 8);
            case 1:
                return random.Between(1, 64);
            default:
                return random.Between(1, 3000);  // often several packets in one write
        }
    }
    // Sometimes gives a short pause after a planned chunk is fully forwarded, otherwise zero.
    std::chrono::microseconds DrawPause() {
        return std::chrono::microseconds(random.Chance(25) ? random.Between(50, 400) : 0);
    }
    // The offset just past the last byte read; buffer covers [written, ReadEnd()).
    std::uint64_t ReadEnd() const { return written + buffer.size(); }

    // Must be called after `data` is appended to buffer, since the offset of data[0] comes from
    // ReadEnd(). The frame is an 8-byte header whose bytes 4..7 hold the body length,
    // little-endian. For example, if bytes 4..7 are 0C 00 00 00, total is 20, 12 body bytes
    // follow, and the next byte opens a new Parsed.
    void Parse(const std::uint8_t* data, std::size_t size) {
        std::uint64_t offset = ReadEnd() - size;
        for (std::size_t k = 0; k < size;) {
            if (parsed.empty() || parsed.back().Complete()) {
                // The body past the cap is not skipped, so the bytes after it cannot be framed
                // while this packet stays queued.
                if (!parsed.empty() && parsed.back().total > 8 + kMostParsedBody) {
                    return;  // a header announced more than any packet: nothing more is framed
                }
                parsed.push_back(Parsed{offset + k, 0, {}});
            }
            Parsed& packet = parsed.back();
            // A header may arrive split across several reads; it is completed here byte by byte.
            if (packet.bytes.size() < 8) {
                const std::size_t take = std::min<std::size_t>(8 - packet.bytes.size(), size - k);
                packet.bytes.insert(packet.bytes.end(), data + k, data + k + take);
                k += take;
                if (packet.bytes.size() == 8) {
                    const std::uint32_t length =
                        packet.bytes[4] | (packet.bytes[5] << 8) | (packet.bytes[6] << 16) |
                        (static_cast<std::uint32_t>(packet.bytes[7]) << 24);
                    packet.total = 8 + static_cast<std::uint64_t>(length);
                }
                continue;
            }
            // How many more bytes this packet keeps before reaching its total or the cap.
            const std::uint64_t room =
                std::min(packet.total, 8 + kMostParsedBody) - packet.bytes.size();
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(room, size - k));
            packet.bytes.insert(packet.bytes.end(), data + k, data + k + take);
            k += take;
            if (room == 0) {
                break;
            }
        }
    }

    Direction direction;
    Random random;
    // Forwarding erases the front of buffer and advances written by the same count, so the
    // invariant holds.
    std::vector<std::uint8_t> buffer;  // read, not yet forwarded; buffer[0] is at `written`
    std::uint64_t written = 0;
    // The absolute offset where the current planned chunk ends.
    std::uint64_t nextCut = 0;
    Clock::time_point pauseUntil{};
    // Blocks reading for both directions; it blocks writing only for the down direction.
    Clock::time_point stallUntil{};
    // Used to flush a short chunk once the sender has gone idle.
    Clock::time_point lastRead{};
    std::deque<Parsed> parsed;  // read, not yet forwarded whole
    // The absolute offset at which the connection is closed, set once per cut order.
    std::optional<std::uint64_t> cutAt;
};

// If any step fails, m_port stays 0 and no thread runs. SO_RCVBUF is set before listen so accepted
// sockets inherit it.
FaultProxy::FaultProxy(std::uint16_t relayPort, std::uint64_t seed)
    : m_relayPort(relayPort), m_seed(seed) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer, inherited by the accepted connections: a
    // messenger whose server stops reading soon has its send buffer full.
    const int small = 4096;
    (void)::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname reads the chosen port back into address.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listen < 0 ||
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
    // The thread starts only after every descriptor it polls is open.
    m_thread = std::thread([this] { Run(); });
}

// The wake byte cuts short a poll of up to 200 ms. Join comes before close so the thread never
// polls a closed descriptor.
FaultProxy::~FaultProxy() {
    m_stop = true;
    if (m_wake[1] >= 0) {
        (void)!::write(m_wake[1], "x", 1);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (const int fd : {m_listen, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// The duration is applied relative to the thread's next pass. It is dropped if there is no
// connection then, though the stall is still counted.
void FaultProxy::Stall(Direction direction, int ms) {
    {
        const std::lock_guard lock(m_mutex);
        m_stallMs[direction == Direction::kUp ? 0 : 1] = ms;
        ++m_stats.stalls;
    }
    (void)!::write(m_wake[1], "x", 1);
}

// A later call replaces an order the thread has not yet taken. CutPending stays true until the cut
// happens or the order is dropped.
void FaultProxy::Cut(Direction direction, std::uint64_t draw) {
    {
        const std::lock_guard lock(m_mutex);
        m_cutOrder = true;
        m_cutDirection = direction;
        m_cutDraw = draw;
        m_cutArmed = true;
    }
    (void)!::write(m_wake[1], "x", 1);
}

// Swapping under the lock hands out each packet exactly once.
std::vector<WirePacket> FaultProxy::TakePackets() {
    const std::lock_guard lock(m_mutex);
    std::vector<WirePacket> packets;
    packets.swap(m_packets);
    return packets;
}

ProxyStats FaultProxy::Stats() {
    const std::lock_guard lock(m_mutex);
    return m_stats;
}

// Sockets and streams are local to this thread; only the mutex-guarded members and the atomics are
// shared.
void FaultProxy::Run() {
    int client = -1;
    int relay = -1;
    std::uint32_t connection = 0;
    std::optional<Stream> streams[2];
    std::optional<Clock::time_point> cutSince;
    Direction cutDirection = Direction::kDown;
    std::uint64_t cutDraw = 0;

    // Pops packets in order. A packet counts as forwarded once written reaches start + total, its
    // full announced length. Without closing, emit stops at the first unforwarded packet. When
    // closing, it hands out the rest with whole false, skipping packets of which nothing was read.
    const auto emit = [&](Stream& stream, bool closing) {
        const std::lock_guard lock(m_mutex);
        while (!stream.parsed.empty()) {
            Stream::Parsed& packet = stream.parsed.front();
            const bool forwarded =
                packet.total != 0 && stream.written >= packet.start + packet.total;
            if (!forwarded && !closing) {
                break;
            }
            if (forwarded || !packet.bytes.empty()) {
                m_packets.push_back(
                    WirePacket{stream.direction, connection, std::move(packet.bytes), forwarded});
                ++m_stats.packets[stream.direction == Direction::kUp ? 0 : 1];
            }
            stream.parsed.pop_front();
        }
    };
    // Does nothing without a connection, so callers need not check. Packets are flushed before the
    // streams are reset.
    const auto endConnection = [&] {
        if (client < 0) {
            return;
        }
        for (auto& stream : streams) {
            emit(*stream, true);
            stream.reset();
        }
        ::close(client);
        ::close(relay);
        client = relay = -1;
        m_connected = false;
        ++m_ended;
    };

    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        {
            const std::lock_guard lock(m_mutex);
            // A pending stall is cleared even when there is no connection to apply it to.
            for (int d = 0; d < 2; ++d) {
                if (m_stallMs[d] != 0 && streams[d]) {
                    streams[d]->stallUntil = now + std::chrono::milliseconds(m_stallMs[d]);
                }
                m_stallMs[d] = 0;
            }
            // Without a connection the order is dropped and CutPending turns false.
            if (m_cutOrder) {
                m_cutOrder = false;
                if (client >= 0) {
                    cutSince = now;
                    cutDirection = m_cutDirection;
                    cutDraw = m_cutDraw;
                } else {
                    m_cutArmed = false;
                }
            }
        }
        // Where an ordered cut falls: inside the next packet of its direction.
        if (cutSince && client >= 0) {
            Stream& stream = *streams[cutDirection == Direction::kUp ? 0 : 1];
            if (!stream.cutAt) {
                for (const Stream::Parsed& packet : stream.parsed) {
                    if (packet.start >= stream.written && packet.total != 0) {
                        stream.cutAt = packet.start + 1 + cutDraw % (packet.total - 1);
                        break;
                    }
                }
                // If no packet begins in time, the cut lands at the forwarded offset, between
                // packets.
                if (!stream.cutAt && now - *cutSince >= kCutPatience) {
                    stream.cutAt = stream.written;
                }
            }
        }

        // Forward what the plan lets go now.
        bool waiting = false;
        for (int d = 0; d < 2 && client >= 0; ++d) {
            Stream& stream = *streams[d];
            const int to = d == 0 ? relay : client;
            // The up direction ignores stallUntil here; a stall there only stops reading.
            if ((d == 1 && now < stream.stallUntil) || now < stream.pauseUntil) {
                waiting = waiting || !stream.buffer.empty();
                continue;
            }
            std::uint64_t limit = stream.nextCut;
            if (stream.cutAt) {
                limit = std::min(limit, *stream.cutAt);
            }
            std::uint64_t end = 0;
            // If the whole planned chunk has been read, send up to the limit. If not, send
            // everything buffered once the sender has been quiet for kIdleFlush; end stays below
            // nextCut, so the planned cut is kept.
            if (stream.ReadEnd() >= limit) {
                end = limit;
            } else if (!stream.buffer.empty() && now - stream.lastRead >= kIdleFlush) {
                end = stream.ReadEnd();
            } else {
                waiting = waiting || !stream.buffer.empty();
            }
            if (end > stream.written) {
                // The send may be partial, so only the n bytes actually sent are erased and
                // counted.
                const ssize_t n =
                    ::send(to, stream.buffer.data(), end - stream.written, MSG_NOSIGNAL);
                if (n > 0) {
                    stream.buffer.erase(stream.buffer.begin(), stream.buffer.begin() + n);
                    stream.written += static_cast<std::uint64_t>(n);
                    {
                        const std::lock_guard lock(m_mutex);
                        m_stats.bytes[d] += static_cast<std::uint64_t>(n);
                        ++m_stats.writes[d];
                    }
                    // A new chunk and pause are drawn only when the planned end is reached
                    // exactly.
                    if (stream.written == stream.nextCut) {
                        stream.nextCut = stream.written + stream.DrawChunk();
                        stream.pauseUntil = Clock::now() + stream.DrawPause();
                    }
                    emit(stream, false);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    endConnection();
                    break;
                }
                // Sets poll's timeout to 1 ms, so the remaining bytes go out soon.
                waiting = true;
            }
            // Packets still queued were not forwarded whole, so one starting before written means
            // the cut splits it.
            if (stream.cutAt && stream.written == *stream.cutAt) {
                bool inside = false;
                for (const Stream::Parsed& packet : stream.parsed) {
                    inside = inside || (packet.start < stream.written);
                }
                {
                    const std::lock_guard lock(m_mutex);
                    ++m_stats.cuts;
                    m_stats.cutsInsidePacket += inside ? 1 : 0;
                }
                endConnection();
                cutSince.reset();
                // Cleared after endConnection, so CutPending stays true until Ended has counted
                // the cut.
                m_cutArmed = false;
                break;
            }
        }

        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {m_wake[0], POLLIN, 0};
        fds[count++] = {m_listen, POLLIN, 0};
        int clientIndex = -1;
        int relayIndex = -1;
        if (client >= 0) {
            const Clock::time_point later = Clock::now();
            short clientEvents = 0;
            short relayEvents = 0;
            // POLLIN is requested only outside a stall and below kMostBuffered. With no events
            // requested, poll still reports hangup and error.
            if (later >= streams[0]->stallUntil && streams[0]->buffer.size() < kMostBuffered) {
                clientEvents |= POLLIN;
            }
            if (later >= streams[1]->stallUntil && streams[1]->buffer.size() < kMostBuffered) {
                relayEvents |= POLLIN;
            }
            clientIndex = static_cast<int>(count);
            fds[count++] = {client, clientEvents, 0};
            relayIndex = static_cast<int>(count);
            fds[count++] = {relay, relayEvents, 0};
        }
        const bool stalled = client >= 0 && (Clock::now() < streams[0]->stallUntil ||
                                             Clock::now() < streams[1]->stallUntil);
        // 1 ms when bytes wait on a timer or a cut is pending, 5 ms so a stall ends on time,
        // otherwise 200 ms.
        const int timeout = waiting || cutSince ? 1 : stalled ? 5 : 200;
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
            break;
        }
        // The pipe is non-blocking, so draining stops once it is empty.
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        // A new connection replaces the current one. continue skips reading this pass, because the
        // poll results belong to the old sockets.
        if (fds[1].revents & POLLIN) {
            const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                endConnection();
                const int toRelay = ConnectToRelay(m_relayPort);
                if (toRelay < 0) {
                    ::close(accepted);
                } else {
                    const int one = 1;
                    (void)::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    NonBlocking(accepted);
                    client = accepted;
                    relay = toRelay;
                    connection = ++m_accepted;
                    // Seeds mix m_seed, the connection number and the direction, so each
                    // connection's plan is reproducible.
                    streams[0].emplace(Direction::kUp, SubSeed(m_seed, {connection, 0}));
                    streams[1].emplace(Direction::kDown, SubSeed(m_seed, {connection, 1}));
                    m_connected = true;
                    // A cut ordered for the previous connection does not carry over.
                    if (cutSince) {
                        cutSince.reset();
                        m_cutArmed = false;
                    }
                }
            }
            continue;
        }
        for (int d = 0; d < 2 && client >= 0; ++d) {
            const int index = d == 0 ? clientIndex : relayIndex;
            if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // A socket whose reading is held off is read only when it reports hangup or error.
            if ((fds[index].events & POLLIN) == 0 &&
                (fds[index].revents & (POLLHUP | POLLERR)) == 0) {
                continue;
            }
            std::uint8_t data[16384];
            const ssize_t n = ::recv(fds[index].fd, data, sizeof data, 0);
            if (n > 0) {
                Stream& stream = *streams[d];
                // The bytes are appended before Parse, which derives their offset from ReadEnd().
                stream.buffer.insert(stream.buffer.end(), data, data + n);
                stream.Parse(data, static_cast<std::size_t>(n));
                stream.lastRead = Clock::now();
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // One side ended: what it sent last still goes to the other
                // side when it is a whole stream's end, then both end.
                Stream& stream = *streams[d];
                // Leftover bytes go out in one send, regardless of plan or stall. written is
                // advanced past them so that endConnection emits the packets they finish as whole.
                const int to = d == 0 ? relay : client;
                if (!stream.buffer.empty()) {
                    (void)::send(to, stream.buffer.data(), stream.buffer.size(), MSG_NOSIGNAL);
                    stream.written += stream.buffer.size();
                    stream.buffer.clear();
                }
                endConnection();
            }
        }
    }
    // Closes any connection still open when the loop exits.
    endConnection();
}

}  // namespace zk::soak
