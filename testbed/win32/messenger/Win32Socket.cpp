/*
 * Opens a blocking IPv4 TCP connection to the server and wraps it for the messenger core. Once
 * WatchReadiness has run, Winsock's FD_READ, FD_WRITE and FD_CLOSE notifications go to the front
 * end's main window as kSocketMessage and are passed on to the listener. Close withdraws that
 * routing before it closes the handle. Receive, Peek and Send hand back the Winsock count, with
 * the Winsock error code or 0 beside it.
 */
#include "win32/messenger/Win32Socket.h"

#include <cstdlib>
#include <cstring>

namespace zk::testbed::win32 {

bool Win32Socket::Open(const std::string& host, const std::string& port, std::string& error) {
    // Closing first lets Open be called again: the old connection and its routing are dropped
    // before the new one is made.
    Close();
    char* end = nullptr;
    const unsigned long portNumber = std::strtoul(port.c_str(), &end, 10);
    // The whole string must be digits in range: "80x" stops at 'x', and "0" and "70000" fall
    // outside 1 to 65535.
    if (port.empty() || end == nullptr || *end != '\0' || portNumber == 0 || portNumber > 65535) {
        error = "the port is a number from 1 to 65535, not '" + port + "'";
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(portNumber));
    // A dotted address is taken as it stands; inet_addr returns INADDR_NONE for anything else,
    // which is then looked up as a name.
    address.sin_addr.s_addr = inet_addr(host.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE) {
        const hostent* found = gethostbyname(host.c_str());
        if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
            error = "cannot resolve " + host + ": error " + std::to_string(WSAGetLastError());
            return false;
        }
        std::memcpy(&address.sin_addr, found->h_addr_list[0], sizeof address.sin_addr);
    }
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET) {
        error = "cannot make a socket: error " + std::to_string(WSAGetLastError());
        return false;
    }
    // The send buffer is set before connecting, and only when a positive size was given; 0 keeps
    // the system's default.
    if (m_sendBuffer > 0) {
        (void)setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&m_sendBuffer),
                         sizeof m_sendBuffer);
    }
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot connect to " + host + ":" + port + ": error " +
                std::to_string(WSAGetLastError());
        // Close sets m_socket back to INVALID_SOCKET, so IsOpen is false after a failed connect.
        Close();
        return false;
    }
    // One packet per send call goes out at once, without waiting for the
    // previous one to be acknowledged.
    const BOOL yes = TRUE;
    (void)setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
    return true;
}

bool Win32Socket::WatchReadiness(ReadinessListener& listener, std::string& error) {
    // The listener is routed before notifications are turned on, so one that arrives at once
    // already finds it; if WSAAsyncSelect fails, the routing is withdrawn again.
    m_frontEnd.RouteSocket(m_socket, &listener);
    // Makes the socket non-blocking as well.
    if (WSAAsyncSelect(m_socket, m_frontEnd.MainWindow(), Win32FrontEnd::kSocketMessage,
                       FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        error = "WSAAsyncSelect failed: error " + std::to_string(WSAGetLastError());
        m_frontEnd.RouteSocket(INVALID_SOCKET, nullptr);
        return false;
    }
    return true;
}

void Win32Socket::Shutdown() {
    if (m_socket != INVALID_SOCKET) {
        (void)shutdown(m_socket, 2 /* SD_BOTH */);
    }
}

void Win32Socket::Close() {
    if (m_socket != INVALID_SOCKET) {
        // The routing is withdrawn before closesocket, so the main window stops passing this
        // socket's notifications to the listener.
        m_frontEnd.RouteSocket(INVALID_SOCKET, nullptr);
        (void)closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
}

// Returns 0 when the peer closed, and SOCKET_ERROR with the Winsock code in `error` when the call
// fails.
int Win32Socket::Receive(std::uint8_t* buffer, int size, int& error) {
    const int n = recv(m_socket, reinterpret_cast<char*>(buffer), size, 0);
    error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    return n;
}

// MSG_PEEK copies the data but leaves it queued, so the next Receive gets the same bytes.
int Win32Socket::Peek(std::uint8_t* buffer, int size, int& error) {
    const int n = recv(m_socket, reinterpret_cast<char*>(buffer), size, MSG_PEEK);
    error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    return n;
}

int Win32Socket::Send(const std::uint8_t* bytes, int size, int& error) {
    const int n = send(m_socket, reinterpret_cast<const char*>(bytes), size, 0);
    error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    return n;
}

}  // namespace zk::testbed::win32
