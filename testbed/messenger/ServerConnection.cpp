#include "messenger/ServerConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "messenger/ImportTable.h"
#include "messenger/LineProtocol.h"
#include "messenger/ServerFraming.h"

namespace zk::testbed::messenger {
namespace {

// How long Connect waits for the server to answer the login.
constexpr auto kLoginTimeout = std::chrono::seconds(20);

int ConnectTo(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        error = "cannot resolve " + host + ":" + port + ": " + ::gai_strerror(status);
        return -1;
    }
    int fd = -1;
    error = "cannot connect to " + host + ":" + port;
    for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            error += std::string(": ") + std::strerror(errno);
            (void)::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        // One packet per send call goes out at once, without waiting for the
        // previous one to be acknowledged.
        const int yes = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    return fd;
}

}  // namespace

ServerConnection::ServerConnection(PacketHandler onPacket, EndHandler onEnd)
    : m_onPacket(std::move(onPacket)), m_onEnd(std::move(onEnd)) {}

ServerConnection::~ServerConnection() {
    Disconnect();
}

bool ServerConnection::Connect(const std::string& host, const std::string& port,
                               std::int32_t number, std::string& error) {
    Disconnect();
    m_socket = ConnectTo(host, port, error);
    if (m_socket < 0) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_state = State::kLoggingIn;
        m_loginAccepted = false;
        m_stopping = false;
        m_endReason.clear();
        m_number = number;
    }
    m_reader = std::thread(&ServerConnection::ReadPackets, this);

    const LoginPacket login = MakeLoginPacket(number);
    const int sent = CallSend(m_socket, reinterpret_cast<const char*>(login.data()),
                              static_cast<int>(login.size()), 0);
    if (sent != static_cast<int>(login.size())) {
        error = sent < 0 ? "cannot send the login: " + std::string(std::strerror(errno))
                         : "cannot send the login: send took " + std::to_string(sent) + " bytes";
        Disconnect();
        return false;
    }

    std::unique_lock lock(m_mutex);
    const bool answered =
        m_changed.wait_for(lock, kLoginTimeout, [this] { return m_state != State::kLoggingIn; });
    // Accepted counts even when the connection has ended since (the reader
    // may be quicker than this thread); that end is reported as any other.
    if (m_loginAccepted) {
        return true;
    }
    error = answered ? "login failed: " + m_endReason : "the server did not answer the login";
    lock.unlock();
    Disconnect();
    return false;
}

void ServerConnection::Disconnect() {
    if (m_reader.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // Wakes the reader from its recv with the end of the stream.
        (void)::shutdown(m_socket, SHUT_RDWR);
        m_reader.join();
    }
    if (m_socket >= 0) {
        (void)::close(m_socket);
        m_socket = -1;
    }
    const std::lock_guard lock(m_mutex);
    m_state = State::kIdle;
}

bool ServerConnection::Connected() const {
    const std::lock_guard lock(m_mutex);
    return m_state == State::kLoggedIn;
}

std::int32_t ServerConnection::Number() const {
    const std::lock_guard lock(m_mutex);
    return m_number;
}

int ServerConnection::Send(std::span<const std::uint8_t> packet) {
    if (!Connected()) {
        errno = ENOTCONN;
        return -1;
    }
    return CallSend(m_socket, reinterpret_cast<const char*>(packet.data()),
                    static_cast<int>(packet.size()), 0);
}

int ServerConnection::Receive(std::uint8_t* buffer, int size, int& error) {
    if (m_waitForReadiness) {
        // Disconnect's shutdown wakes it, as does the end of the stream.
        pollfd readable{m_socket, POLLIN, 0};
        while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
        }
    }
    for (;;) {
        const int n = CallRecv(m_socket, reinterpret_cast<char*>(buffer), size, 0);
        if (n >= 0 || errno != EINTR) {
            error = n < 0 ? errno : 0;
            return n;
        }
    }
}

void ServerConnection::ReadPackets() {
    const ReceiveCall receive = [this](std::uint8_t* buffer, int size, int& error) {
        return Receive(buffer, size, error);
    };
    const ErrorWords errorWords = [](int error) { return "error " + Quote(std::strerror(error)); };
    ServerPacket packet;
    std::string reason;
    while (ReadServerPacket(receive, errorWords, packet, reason)) {
        {
            std::unique_lock lock(m_mutex);
            if (m_state == State::kLoggingIn) {
                reason = LoginRefusal(packet.type);
                if (!reason.empty()) {
                    break;
                }
                m_state = State::kLoggedIn;
                m_loginAccepted = true;
                lock.unlock();
                m_changed.notify_all();
                continue;
            }
        }
        m_onPacket(packet.type, packet.body);
    }

    bool report = false;
    {
        const std::lock_guard lock(m_mutex);
        report = m_state == State::kLoggedIn && !m_stopping;
        if (!m_stopping) {
            // The server's end, or the messenger gives up on the stream: the
            // server sees the connection closed.
            (void)::shutdown(m_socket, SHUT_RDWR);
        }
        m_state = State::kEnded;
        m_endReason = reason;
    }
    m_changed.notify_all();
    if (report) {
        m_onEnd(reason);
    }
}

}  // namespace zk::testbed::messenger
