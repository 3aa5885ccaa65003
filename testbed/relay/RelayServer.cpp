/*
 * Runs a loopback TCP relay in one ppoll loop. The loop accepts clients, reads length-prefixed
 * packets, and logs each connection in by number. It forwards send-message packets as
 * receive-message packets to the logged-in addressee, or queues them until that number logs in.
 * Outgoing bytes gather in each client's output buffer and are written when the socket allows.
 * Options split writes into random chunks with pauses, pause reading, or stall or cut a delivery
 * mid-packet. Listen must succeed before Run. Closed clients stay in m_clients until the end of
 * the round, and m_queuedBytes totals the bytes in m_queues.
 */
#include "relay/RelayServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/ByteOrder.h"
#include "intercept/MessagePacket.h"
#include "relay/ServerProtocol.h"

namespace zk::testbed::relay {
namespace {

// One read takes at most this much from a socket; with the body bound it keeps
// a connection's input buffer under 2 × 64 KiB.
constexpr std::size_t kReadChunk = 64 * 1024;
// Sent bytes are dropped from the front of a connection's output once this
// many have gathered (or all are sent).
constexpr std::size_t kCompactAfter = 64 * 1024;

// Split writes: a chunk is at most 8 bytes (splits inside a header), 64 bytes
// or everything queued, each a third of the time; pauses are up to 500 µs.
constexpr std::size_t kSmallChunks[] = {8, 64};
constexpr int kMaxPauseMicroseconds = 500;

// This reads errno, so it must be called right after the failing call.
std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The header is written first, then the body after it. An empty body, as in the login answer,
// gives a packet of exactly kPacketHeaderSize bytes.
std::vector<std::uint8_t> MakePacket(std::uint32_t type, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> packet(kPacketHeaderSize + body.size());
    PacketHeader{type, static_cast<std::uint32_t>(body.size())}.Write(packet);
    std::copy(body.begin(), body.end(), packet.begin() + kPacketHeaderSize);
    return packet;
}

// The packet must hold at least a full header.
std::span<const std::uint8_t> BodyOf(std::span<const std::uint8_t> packet) {
    return packet.subspan(kPacketHeaderSize);
}

// The type is read as the packet's first four bytes, little-endian.
std::uint32_t TypeOf(std::span<const std::uint8_t> packet) {
    return LoadLe32(packet.data());
}

// Numbers are shown in signed decimal, as the messenger writes them.
std::string NumberText(std::uint32_t number) {
    // For example, 4294967295 is shown as -1.
    return std::to_string(static_cast<std::int32_t>(number));
}

}  // namespace

// m_random is drawn from only when splitSeed is set, so the fallback seed 0 is never used.
RelayServer::RelayServer(RelayOptions options)
    : m_options(std::move(options)), m_random(m_options.splitSeed.value_or(0)) {}

// Dead clients were already closed by Close, so only live ones are closed here, once each.
RelayServer::~RelayServer() {
    for (auto& client : m_clients) {
        if (!client->dead) {
            (void)::close(client->fd);
        }
    }
    if (m_listenFd >= 0) {
        (void)::close(m_listenFd);
    }
}

// The log is opened first, so every later event can be written. Only the loopback address is
// bound. The port is read back with getsockname, so a requested port of 0 reports the port the
// system chose.
bool RelayServer::Listen(std::string& error) {
    if (!m_options.logPath.empty() && !m_log.Open(m_options.logPath, error)) {
        return false;
    }
    // A non-blocking listener lets Accept drain pending connections until accept4 fails with
    // EAGAIN.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        error = SystemError("socket");
        return false;
    }
    const int yes = 1;
    (void)::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (m_options.pauseAfter > 0) {
        // Accepted connections inherit it: a client's sends soon would block
        // while the relay does not read.
        const int small = 4096;
        (void)::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = SystemError("bind 127.0.0.1");
        return false;
    }
    if (::listen(m_listenFd, SOMAXCONN) != 0) {
        error = SystemError("listen");
        return false;
    }
    socklen_t size = sizeof address;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = SystemError("getsockname");
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

// Each round rebuilds the poll list. Slot 0 is the stop descriptor, slot 1 the listener, slot 2
// stdin or -1, and then one slot per client in m_clients order. The loop ends when stopFd becomes
// readable, when stdin ends, or when ppoll fails with anything but EINTR.
void RelayServer::Run(int stopFd) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        // ppoll ignores a negative descriptor, so slot 2 stays reserved and the clients always
        // start at index 3.
        fds.push_back({m_options.watchStdin ? STDIN_FILENO : -1, POLLIN, 0});
        constexpr std::size_t kFirstClient = 3;
        const Clock::time_point round = Clock::now();
        // A client whose pause is over handles its already buffered packets now. Those bytes are
        // in client.in, not in the socket, so no POLLIN would ever report them.
        for (auto& client : m_clients) {
            if (client->paused && client->readAgainAt <= round) {
                client->paused = false;
                HandleReceived(*client);
            }
        }
        for (const auto& client : m_clients) {
            // A paused client is not polled for input, so its bytes stay in the kernel buffer. A
            // blocked client is polled for POLLOUT.
            const short readable = client->paused ? 0 : POLLIN;
            const short events = static_cast<short>(readable | (client->blocked ? POLLOUT : 0));
            fds.push_back({client->fd, events, 0});
        }
        const std::optional<timespec> timeout = PollTimeout(Clock::now());
        const int polled = ::ppoll(fds.data(), static_cast<nfds_t>(fds.size()),
                                   timeout ? &*timeout : nullptr, nullptr);
        if (polled < 0 && errno != EINTR) {
            (void)std::fprintf(stderr, "zk-relay: %s\n", SystemError("poll").c_str());
            break;
        }
        // The stop descriptor wins over everything else that is ready in the same round.
        if (polled > 0 && fds[0].revents != 0) {
            break;
        }
        if (polled > 0 && fds[2].revents != 0) {
            // Whatever comes on standard input is ignored; its end stops the relay.
            char ignored[256];
            const ssize_t n = ::read(STDIN_FILENO, ignored, sizeof ignored);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        // Clients accepted now are polled from the next round on.
        const std::size_t polledClients = m_clients.size();
        // Index i matches fds[kFirstClient + i] because Close only marks clients dead and Accept
        // only appends after this loop. No client is removed or reordered before the erase at the
        // end of the round.
        for (std::size_t i = 0; polled > 0 && i < polledClients; ++i) {
            Client& client = *m_clients[i];
            const short revents = fds[kFirstClient + i].revents;
            // Writable again, so the write pass below tries this client's queued bytes once more.
            if ((revents & POLLOUT) != 0) {
                client.blocked = false;
            }
            // dead is checked because an earlier client's packets can close this one, for example
            // through a login takeover.
            if (!client.dead && !client.paused && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                Read(client);
            }
        }
        if (polled > 0 && fds[1].revents != 0) {
            Accept();
        }
        const Clock::time_point now = Clock::now();
        // nextWrite holds a client back while a split-write pause is still running. Without
        // splitSeed it never moves, so clients with unsent bytes are written every round.
        for (auto& client : m_clients) {
            if (!client->dead && !client->blocked && client->Unsent() > 0 &&
                client->nextWrite <= now) {
                Write(*client, now);
            }
        }
        // Dead clients are only removed here, so Client references and poll indices stay valid
        // throughout the round.
        std::erase_if(m_clients, [](const auto& client) { return client->dead; });
    }
    for (auto& client : m_clients) {
        Close(*client, "relay-stopped");
    }
    m_clients.clear();
    m_log.Write("stop");
}

// The timeout is the earliest deadline among paused clients (readAgainAt) and writable clients
// with unsent bytes (nextWrite). Blocked clients wait on POLLOUT instead. An overdue deadline is
// clamped to zero, and 1.3 ms ahead becomes tv_sec 0, tv_nsec 1300000.
std::optional<timespec> RelayServer::PollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> earliest;
    for (const auto& client : m_clients) {
        if (!client->dead && client->paused) {
            earliest = earliest ? std::min(*earliest, client->readAgainAt) : client->readAgainAt;
        }
    }
    for (const auto& client : m_clients) {
        if (!client->dead && !client->blocked && client->Unsent() > 0) {
            earliest = earliest ? std::min(*earliest, client->nextWrite) : client->nextWrite;
        }
    }
    if (!earliest) {
        return std::nullopt;  // nothing to write: wait for the sockets alone
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(*earliest - now, Clock::duration::zero()));
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    return timeout;
}

// Accepts every waiting connection in turn. One beyond kMaxConnections is closed at once and only
// logged.
void RelayServer::Accept() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN: no more waiting; anything else: try at the next round
        }
        if (m_clients.size() >= kMaxConnections) {
            (void)::close(fd);
            m_log.Write("refused too-many-connections");
            continue;
        }
        // Every chunk goes out as written, so split writes arrive split.
        const int yes = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        m_clients.push_back(std::move(client));
        m_log.Write("accept");
    }
}

// One recv of at most kReadChunk bytes per readiness report. A return of 0 is the peer's orderly
// close. EAGAIN, EWOULDBLOCK and EINTR leave the connection open for the next round.
void RelayServer::Read(Client& client) {
    std::uint8_t buffer[kReadChunk];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n == 0) {
        Close(client, "closed-by-client");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Close(client, "error");
        }
        return;
    }
    client.in.insert(client.in.end(), buffer, buffer + n);
    HandleReceived(client);
}

// Handles every complete packet in client.in, then erases the consumed prefix in one step. For a
// full packet followed by half of the next header, the first is handled, offset moves past it, and
// the partial bytes wait for the next read. An oversized length closes the connection before its
// body arrives, which bounds client.in.
void RelayServer::HandleReceived(Client& client) {
    std::size_t offset = 0;
    while (!client.dead && client.in.size() - offset >= kPacketHeaderSize) {
        const std::span<const std::uint8_t> rest(client.in.data() + offset,
                                                 client.in.size() - offset);
        // The loop condition guarantees a full header, so the parse result is dereferenced without
        // a check.
        const PacketHeader header = *PacketHeader::Parse(rest);
        if (header.length > kMaxBodySize) {
            Close(client, "body-too-long:" + std::to_string(header.length));
            return;
        }
        if (rest.size() - kPacketHeaderSize < header.length) {
            break;  // the rest of the body is still on its way
        }
        HandlePacket(client, header.type, rest.subspan(kPacketHeaderSize, header.length));
        offset += kPacketHeaderSize + header.length;
        // The count only grows, so equality fires once per connection, right after the
        // pauseAfter-th handled packet. The bytes after it stay buffered until readAgainAt.
        if (++client.packetsIn == m_options.pauseAfter) {
            client.paused = true;
            client.readAgainAt = Clock::now() + std::chrono::milliseconds(m_options.pauseMs);
            m_log.Write("pause client=" + Who(client));
            break;
        }
    }
    // Once closed, the client's buffer no longer matters, so it is left as it was.
    if (!client.dead) {
        client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(offset));
    }
}

// Only a first login before logging in and send-message packets after it are acted on. Everything
// else is logged as dropped, and the connection stays open.
void RelayServer::HandlePacket(Client& client, std::uint32_t type,
                               std::span<const std::uint8_t> body) {
    Log("in", Who(client), type, body);
    if (type == kLoginType && !client.loggedIn) {
        Login(client, body);
    } else if (type == kSendMessageType && client.loggedIn) {
        Relay(client, body);
    } else {
        const char* reason = !client.loggedIn     ? "reason=not-logged-in"
                             : type == kLoginType ? "reason=logged-in-already"
                                                  : "reason=not-relayed";
        Log("dropped", Who(client), type, body, reason);
    }
}

// A body of the wrong size yields number 0, so it is refused exactly like an explicit 0.
void RelayServer::Login(Client& client, std::span<const std::uint8_t> body) {
    const std::uint32_t number = body.size() == kLoginBodySize ? LoadLe32(body.data()) : 0;
    if (number == 0) {
        Close(client, "bad-login");
        return;
    }
    // A second login with the same number takes over: the older connection
    // is closed, as a server ends a session that logs in elsewhere.
    if (Client* older = FindLoggedIn(number)) {
        // This client is not yet logged in, so FindLoggedIn cannot return it.
        Close(*older, "logged-in-elsewhere");
    }
    client.loggedIn = true;
    client.number = number;
    // The login answer is queued before the waiting messages, so the client receives it first.
    Send(client, MakePacket(kLoginOkType, {}), false);
    // Whatever waited for this number follows, oldest first.
    const auto queued = m_queues.find(number);
    if (queued != m_queues.end()) {
        // The queue is moved out and erased before delivering. If a Send closes this client for
        // unread bytes, the rest of the packets land in a fresh queue for the number instead of
        // the one being iterated.
        std::deque<std::vector<std::uint8_t>> waiting = std::move(queued->second);
        m_queues.erase(queued);
        for (auto& packet : waiting) {
            m_queuedBytes -= packet.size();
            Deliver(number, std::move(packet));
        }
    }
}

void RelayServer::Relay(Client& sender, std::span<const std::uint8_t> body) {
    SendMessageBody message;
    // Only kTooShort is dropped. kOk and the unterminated-text status are both relayed.
    const BodyStatus status = ParseSendMessageBody(body, message);
    if (status == BodyStatus::kTooShort) {
        Log("dropped", Who(sender), kSendMessageType, body, "reason=malformed");
        return;
    }
    // The received message carries four more fixed bytes (the time) than the
    // send message; it must stay within what a client accepts.
    const std::size_t receivedBodySize = body.size() + (kReceiveFixedSize - kSendFixedSize);
    if (receivedBodySize > kMaxBodySize) {
        Log("dropped", Who(sender), kSendMessageType, body, "reason=too-long");
        return;
    }
    ReceiveMessageBody received;
    // The sender is the number this connection logged in with, not anything in the body.
    received.sender = sender.number;
    received.sequence = message.sequence;
    // The current time in seconds, cut to 32 bits.
    received.time = static_cast<std::uint32_t>(std::time(nullptr));
    received.messageClass = message.messageClass;
    // The buffer holds the header plus the received body, whose size was checked against
    // kMaxBodySize above.
    std::vector<std::uint8_t> packet(kPacketHeaderSize + receivedBodySize);
    if (status == BodyStatus::kOk) {
        received.text = message.text;
        received.options = message.options;
        (void)WriteReceiveMessagePacket(received, packet);
    } else {
        // A text without its NUL: the relay does not judge texts, so the bytes
        // after the fixed fields travel unchanged and the addressee's client
        // sees the packet as it was sent.
        PacketHeader{kReceiveMessageType, static_cast<std::uint32_t>(receivedBodySize)}.Write(
            packet);
        std::uint8_t* fields = packet.data() + kPacketHeaderSize;
        StoreLe32(fields, received.sender);
        StoreLe32(fields + 4, received.sequence);
        StoreLe32(fields + 8, received.time);
        StoreLe32(fields + 12, received.messageClass);
        std::copy(body.begin() + kSendFixedSize, body.end(), fields + kReceiveFixedSize);
    }
    // A recipient equal to the sender's own number gets the message back on its own connection.
    Deliver(message.recipient, std::move(packet));
}

// Delivery counts toward stallMidPacket and closeMidPacket through the isDelivery flag.
void RelayServer::Deliver(std::uint32_t addressee, std::vector<std::uint8_t> packet) {
    if (Client* client = FindLoggedIn(addressee)) {
        Send(*client, packet, true);
    } else {
        Queue(addressee, std::move(packet));
    }
}

void RelayServer::Queue(std::uint32_t addressee, std::vector<std::uint8_t> packet) {
    // operator[] creates an empty queue on first use. It is erased again below if the packet is
    // refused, so no empty entries remain.
    auto& queue = m_queues[addressee];
    // The byte limit is written as a subtraction, which cannot overflow while m_queuedBytes stays
    // at or below kMaxQueuedBytes, as this check keeps it.
    if (queue.size() >= kMaxQueuedPerAddressee || packet.size() > kMaxQueuedBytes - m_queuedBytes) {
        Log("dropped", NumberText(addressee), TypeOf(packet), BodyOf(packet), "reason=queue-full");
        if (queue.empty()) {
            m_queues.erase(addressee);
        }
        return;
    }
    Log("queued", NumberText(addressee), TypeOf(packet), BodyOf(packet));
    m_queuedBytes += packet.size();
    queue.push_back(std::move(packet));
}

// A client that lets more than kMaxUnsentBytes pile up is closed, and the packet is dropped. The
// login answer passes isDelivery false, so it never counts as a delivery.
void RelayServer::Send(Client& client, std::span<const std::uint8_t> packet, bool isDelivery) {
    if (client.Unsent() + packet.size() > kMaxUnsentBytes) {
        Close(client, "not-reading");
        return;
    }
    std::size_t size = packet.size();
    std::string cut;
    // With stallMidPacket 2, the second delivery queues half its bytes. No closeAt is set, so the
    // connection stays open but silent. closing makes FindLoggedIn skip it, so later messages for
    // its number are queued.
    if (isDelivery && client.deliveries + 1 == m_options.stallMidPacket) {
        // Half of this packet goes out, then nothing more on this connection.
        ++client.deliveries;
        size = packet.size() / 2;
        client.closing = true;
        cut = "stalled=" + std::to_string(size);
    } else if (isDelivery && ++client.deliveries == m_options.closeMidPacket) {
        // Half of this packet goes out, then the connection closes.
        size = packet.size() / 2;
        client.closing = true;
        // closeAt is the total of sent bytes at which Write closes. For example, sentTotal 100, 10
        // unsent and a 30-byte packet give size 15 and closeAt 125.
        client.closeAt = client.sentTotal + client.Unsent() + size;
        cut = "cut=" + std::to_string(size);
    }
    Log("out", Who(client), TypeOf(packet), BodyOf(packet), cut);
    // The bytes already sent go before the buffer grows: it never holds much
    // more than the unsent bytes.
    if (client.outStart == client.out.size() || client.outStart >= kCompactAfter) {
        // The compaction runs when everything is sent or at least kCompactAfter bytes have been
        // sent.
        client.out.erase(client.out.begin(),
                         client.out.begin() + static_cast<std::ptrdiff_t>(client.outStart));
        client.outStart = 0;
    }
    client.out.insert(client.out.end(), packet.begin(),
                      packet.begin() + static_cast<std::ptrdiff_t>(size));
}

// Sends from outStart, and a partial send just advances it. closeAt caps each chunk, so no byte
// past the cut goes out. With splitSeed, one chunk is sent per call and nextWrite delays the next
// one. MSG_NOSIGNAL turns a peer reset into an error return instead of SIGPIPE.
void RelayServer::Write(Client& client, Clock::time_point now) {
    while (client.Unsent() > 0) {
        std::size_t size = client.Unsent();
        if (client.closeAt) {
            size = std::min<std::uint64_t>(size, *client.closeAt - client.sentTotal);
        }
        if (m_options.splitSeed) {
            std::uniform_int_distribution<std::size_t> pick(0, 2);
            const std::size_t which = pick(m_random);
            // For example, which 0 with 100 unsent bytes gives most 8, so the chunk is 1 to 8
            // bytes. which 2 allows up to all 100.
            const std::size_t most = which < 2 ? std::min(size, kSmallChunks[which]) : size;
            size = std::uniform_int_distribution<std::size_t>(1, most)(m_random);
        }
        const ssize_t n =
            ::send(client.fd, client.out.data() + client.outStart, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                client.blocked = true;
            } else if (errno != EINTR) {
                Close(client, "error");
            }
            return;
        }
        client.outStart += static_cast<std::size_t>(n);
        client.sentTotal += static_cast<std::uint64_t>(n);
        if (client.closeAt && client.sentTotal >= *client.closeAt) {
            Close(client, "cut-mid-packet");
            return;
        }
        if (m_options.splitSeed) {
            const auto pause =
                std::uniform_int_distribution<int>(0, kMaxPauseMicroseconds)(m_random);
            client.nextWrite = now + std::chrono::microseconds(pause);
            return;
        }
    }
}

// Repeated calls are ignored, so each client is closed and logged once. The Client itself stays in
// m_clients until the end of the round.
void RelayServer::Close(Client& client, const std::string& reason) {
    if (client.dead) {
        return;
    }
    (void)::close(client.fd);
    client.dead = true;
    m_log.Write("close client=" + Who(client) + " reason=" + reason);
}

// Skips dead and closing clients, so a connection being stalled or cut receives nothing more. The
// first match in m_clients order is returned.
RelayServer::Client* RelayServer::FindLoggedIn(std::uint32_t number) {
    for (auto& client : m_clients) {
        if (!client->dead && !client->closing && client->loggedIn && client->number == number) {
            return client.get();
        }
    }
    return nullptr;
}

// "-" stands for a client that has not logged in.
std::string RelayServer::Who(const Client& client) {
    return client.loggedIn ? NumberText(client.number) : "-";
}

// Log lines read "event client=WHO" followed by the packet description and, when given, the extra
// text.
void RelayServer::Log(const std::string& event, const std::string& who, std::uint32_t type,
                      std::span<const std::uint8_t> body, const std::string& extra) {
    m_log.Write(event + " client=" + who + " " + DescribePacket(type, body) +
                (extra.empty() ? "" : " " + extra));
}

}  // namespace zk::testbed::relay
