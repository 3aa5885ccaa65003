/*
 * Speaks the relay's framed packets over a blocking loopback TCP socket: PacketBytes puts the
 * header before a body, SendBytes loops until every byte is sent, and Read takes one header, then
 * exactly the body length it announces, through ReadExactly, which polls before each recv so no
 * read passes its deadline. TestServer listens on a loopback port the system picks and hands each
 * accepted socket to RelayClient::Adopt, so a test playing the server uses the same send and read
 * calls. Each socket is closed by its owner's destructor; a failed constructor leaves m_fd at -1,
 * and sends and reads then fail.
 */
#include "RelayClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/ByteOrder.h"
#include "intercept/MessagePacket.h"
#include "relay/ServerProtocol.h"

namespace zk::test {
namespace {

// Waits until the socket has something to read (or its end); false at the deadline.
bool WaitReadable(int fd, Clock::time_point deadline) {
    // A signal restarts the poll with whatever time is left. Any reported event counts, hang-up or
    // error included, so the recv that follows is what reports them.
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, MillisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        return polled > 0;
    }
}

}  // namespace

std::vector<std::uint8_t> PacketBytes(std::uint32_t type, std::span<const std::uint8_t> body) {
    // A 5-byte body gives a 13-byte packet: the header in bytes 0 to 7, the body from byte 8.
    std::vector<std::uint8_t> packet(kPacketHeaderSize + body.size());
    PacketHeader{type, static_cast<std::uint32_t>(body.size())}.Write(packet);
    std::copy(body.begin(), body.end(), packet.begin() + kPacketHeaderSize);
    return packet;
}

std::vector<std::uint8_t> SendBody(std::uint32_t recipient, std::uint32_t sequence,
                                   std::uint32_t messageClass, std::string_view text,
                                   std::span<const std::uint8_t> options) {
    SendMessageBody message;
    message.recipient = recipient;
    message.sequence = sequence;
    message.messageClass = messageClass;
    message.text = text;
    message.options = options;
    std::vector<std::uint8_t> body(message.BodySize());
    (void)WriteSendMessageBody(message, body);
    return body;
}

RelayClient::RelayClient(std::uint16_t port) {
    // SOCK_CLOEXEC keeps the connection out of any program the test starts later with exec.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor is closed and m_fd stays -1, so Connected() is false and every
    // send fails.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

std::unique_ptr<RelayClient> RelayClient::Adopt(int connectedSocket) {
    std::unique_ptr<RelayClient> client(new RelayClient());
    client->m_fd = connectedSocket;
    return client;
}

RelayClient::~RelayClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool RelayClient::SendBytes(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process; a return of 0 also counts as failure.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
}

bool RelayClient::SendPacket(std::uint32_t type, std::span<const std::uint8_t> body) {
    return SendBytes(PacketBytes(type, body));
}

bool RelayClient::Login(std::uint32_t number) {
    std::uint8_t body[4];
    // The number goes out as 4 little-endian bytes; the answer is read with the default generous
    // timeout.
    StoreLe32(body, number);
    if (!SendPacket(testbed::kLoginType, body)) {
        return false;
    }
    const auto answer = Read();
    return answer && answer->type == testbed::kLoginOkType && answer->body.empty();
}

bool RelayClient::ReadExactly(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    // One deadline covers all the pieces. If an 8-byte header arrives as 3 bytes and then 5, the
    // first recv counts as one short read and the second does not.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    while (m_fd >= 0 && got < size) {
        if (!WaitReadable(m_fd, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(m_fd, buffer + got, size - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) < size - got) {
            ++m_shortReads;
        }
        got += static_cast<std::size_t>(n);
    }
    return got == size;
}

std::optional<RawPacket> RelayClient::Read(int timeoutMs) {
    std::uint8_t header[kPacketHeaderSize];
    if (!ReadExactly(header, sizeof header, timeoutMs)) {
        return std::nullopt;
    }
    const PacketHeader parsed = *PacketHeader::Parse(header);
    // The announced length is checked before the body buffer is allocated, so a corrupt header
    // cannot ask for a huge allocation.
    if (parsed.length > testbed::kMaxBodySize) {
        return std::nullopt;
    }
    // A zero length gives an empty body, and ReadExactly with size 0 succeeds without reading. The
    // header and the body each get the full timeout.
    RawPacket packet{parsed.type, std::vector<std::uint8_t>(parsed.length)};
    if (!ReadExactly(packet.body.data(), packet.body.size(), timeoutMs)) {
        return std::nullopt;
    }
    return packet;
}

std::optional<std::vector<std::uint8_t>> RelayClient::ReadUntilClosed(int timeoutMs) {
    // Bytes gathered so far are dropped when the deadline passes. They are returned only when recv
    // reports the end or an error.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> bytes;
    while (m_fd >= 0) {
        if (!WaitReadable(m_fd, deadline)) {
            return std::nullopt;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return bytes;  // the end, or a reset: closed either way
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return std::nullopt;
}

TestServer::TestServer() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so bind takes one the system chooses and getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(address.sin_port);
}

TestServer::~TestServer() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::unique_ptr<RelayClient> TestServer::Accept(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A listening socket turns readable when a connection is waiting, so accept4 does not block
    // past the deadline.
    if (m_fd < 0 || !WaitReadable(m_fd, deadline)) {
        return nullptr;
    }
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? nullptr : RelayClient::Adopt(fd);
}

}  // namespace zk::test
