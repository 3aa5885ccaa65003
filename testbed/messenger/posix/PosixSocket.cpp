/*
 * Connects the messenger's server socket with BSD socket calls and registers it with the GUI loop
 * for readiness. Open resolves the host and connects while still blocking. WatchReadiness then
 * switches the socket to non-blocking and hands the descriptor to the loop. Close unwatches it
 * before closing. Receive, Peek and Send return errno through their out parameter, and
 * IsWouldBlock, IsInterrupted and ErrorWords classify or describe that value.
 */
#include "messenger/posix/PosixSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messenger/LineProtocol.h"
#include "messenger/posix/ImportTable.h"

namespace zk::testbed::messenger {

bool PosixSocket::Open(const std::string& host, const std::string& port, std::string& error) {
    // Close frees any earlier connection and resets m_fd to -1, which the address loop's condition
    // needs in order to run at all.
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        error = "cannot resolve " + host + ":" + port + ": " + ::gai_strerror(status);
        return false;
    }
    // The message is set before any attempt, so it still means something when every address fails.
    // Each failed connect appends its own reason, one ": reason" per address tried.
    error = "cannot connect to " + host + ":" + port;
    // Addresses are tried in resolver order until one connects. A failed socket() leaves m_fd at
    // -1, and the loop goes on to the next address.
    for (const addrinfo* at = found; at != nullptr && m_fd < 0; at = at->ai_next) {
        m_fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        // The send buffer is set before connect. A value of 0 or less keeps the system default.
        if (m_fd >= 0 && m_sendBuffer > 0) {
            (void)::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &m_sendBuffer, sizeof m_sendBuffer);
        }
        if (m_fd >= 0 && ::connect(m_fd, at->ai_addr, at->ai_addrlen) != 0) {
            error += std::string(": ") + std::strerror(errno);
            (void)::close(m_fd);
            m_fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (m_fd < 0) {
        return false;
    }
    // One packet per send call goes out at once, without waiting for the
    // previous one to be acknowledged.
    const int yes = 1;
    (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    error.clear();
    return true;
}

// This must follow a successful Open. Non-blocking mode makes Receive and Send return EAGAIN
// instead of stalling the thread that dispatches the loop.
bool PosixSocket::WatchReadiness(ReadinessListener& listener, std::string& error) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = std::string("cannot make the socket non-blocking: ") + std::strerror(errno);
        return false;
    }
    m_loop.Watch(m_fd, listener);
    return true;
}

// Unlike Close, this keeps the descriptor and its watch in place. Only Close releases them.
void PosixSocket::Shutdown() {
    if (m_fd >= 0) {
        (void)::shutdown(m_fd, SHUT_RDWR);
    }
}

void PosixSocket::Close() {
    if (m_fd >= 0) {
        // The watch is removed before the close, so the loop never polls a descriptor number that
        // the system may hand out again.
        m_loop.Unwatch();
        (void)::close(m_fd);
        m_fd = -1;
    }
}

int PosixSocket::Receive(std::uint8_t* buffer, int size, int& error) {
    const int n = CallRecv(m_fd, reinterpret_cast<char*>(buffer), size, 0);
    // errno is read straight after the call, before anything else can overwrite it. The error is 0
    // on success, including n == 0 at the end of the stream.
    error = n < 0 ? errno : 0;
    return n;
}

int PosixSocket::Peek(std::uint8_t* buffer, int size, int& error) {
    // MSG_PEEK leaves the bytes queued, so a later Receive returns them again.
    const int n = CallRecv(m_fd, reinterpret_cast<char*>(buffer), size, MSG_PEEK);
    error = n < 0 ? errno : 0;
    return n;
}

int PosixSocket::Send(const std::uint8_t* bytes, int size, int& error) {
    const int n = CallSend(m_fd, reinterpret_cast<const char*>(bytes), size, 0);
    error = n < 0 ? errno : 0;
    return n;
}

bool PosixSocket::IsWouldBlock(int error) const {
    // Both names are compared because a system may give them different values.
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool PosixSocket::IsInterrupted(int error) const {
    return error == EINTR;
}

std::string PosixSocket::ErrorWords(int error) const {
    return "error " + Quote(std::strerror(error));
}

}  // namespace zk::testbed::messenger
