/*
 * Keeps a TCP connection to the server, with a reader thread that is the only thing that reads
 * from the socket. Connect opens the socket, sets the shared state to logging in, starts the
 * reader, sends the login packet and then waits for the reader to set the login event while
 * keeping messages flowing. The reader treats the first packet it reads as the login's answer and
 * hands each later packet to the packet handler. When the stream ends, it records why and sets the
 * event again. Disconnect marks the end as its own, shuts the socket down and waits for the reader
 * before closing the handles. The state, the flags, the end reason and the number are shared
 * between the two threads under m_mutex.
 */
#include "win32/messenger/ServerConnection.h"

#include <cstdlib>
#include <cstring>

#include "messenger/ServerFraming.h"
#include "win32/messenger/Pump.h"

namespace zk::testbed::win32 {
namespace {

// How long Connect waits for the server to answer the login, and Disconnect
// for the reader to end once its socket is shut down.
constexpr DWORD kLoginTimeoutMs = 20000;
constexpr DWORD kReaderEndTimeoutMs = 10000;

// Returns a connected socket, or INVALID_SOCKET with `error` filled. The port must be all digits
// and in 1..65535: "80x" stops strtoul at 'x', and "0" and "" are refused.
SOCKET ConnectTo(const std::string& host, const std::string& port, std::string& error) {
    char* end = nullptr;
    const unsigned long portNumber = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || end == nullptr || *end != '\0' || portNumber == 0 || portNumber > 65535) {
        error = "the port is a number from 1 to 65535, not '" + port + "'";
        return INVALID_SOCKET;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(portNumber));
    // A dotted IPv4 address is taken as is; anything that inet_addr does not accept goes to a name
    // lookup.
    address.sin_addr.s_addr = inet_addr(host.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE) {
        const hostent* found = gethostbyname(host.c_str());
        if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
            error = "cannot resolve " + host + ": error " + std::to_string(WSAGetLastError());
            return INVALID_SOCKET;
        }
        // Only the first IPv4 address of the lookup is tried.
        std::memcpy(&address.sin_addr, found->h_addr_list[0], sizeof address.sin_addr);
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = "cannot make a socket: error " + std::to_string(WSAGetLastError());
        return INVALID_SOCKET;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot connect to " + host + ":" + port + ": error " +
                std::to_string(WSAGetLastError());
        // The caller gets only INVALID_SOCKET, so the socket is closed here.
        closesocket(s);
        return INVALID_SOCKET;
    }
    // One packet per send call goes out at once, without waiting for the
    // previous one to be acknowledged.
    const BOOL yes = TRUE;
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    return s;
}

}  // namespace

ServerConnection::ServerConnection(PacketHandler onPacket, EndHandler onEnd)
    : m_onPacket(std::move(onPacket)), m_onEnd(std::move(onEnd)) {}

ServerConnection::~ServerConnection() {
    // Waits for the reader to finish before the members it uses are destroyed; no end is reported.
    Disconnect();
}

bool ServerConnection::StartWinsock() {
    WSADATA data{};
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

bool ServerConnection::Connect(const std::string& host, const std::string& port,
                               std::int32_t number, std::string& error) {
    // Any earlier reader is stopped first, so one reader at most uses m_socket.
    Disconnect();
    m_socket = ConnectTo(host, port, error);
    if (m_socket == INVALID_SOCKET) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        // The state is set before the reader starts, so the reader takes the first packet it reads
        // as the login's answer.
        m_state = State::kLoggingIn;
        m_loginAccepted = false;
        m_stopping = false;
        m_endReason.clear();
        m_number = number;
    }
    // A manual-reset event that starts unset; once the reader sets it, it stays set for the wait
    // below.
    m_loginAnswered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_reader = CreateThread(nullptr, 0, &ServerConnection::ReaderEntry, this, 0, nullptr);
    if (m_loginAnswered == nullptr || m_reader == nullptr) {
        error = "cannot start the connection's reader";
        Disconnect();
        return false;
    }

    // The login goes out only once the reader runs, so its answer is always read.
    const LoginPacket login = MakeLoginPacket(number);
    const int sent = send(m_socket, reinterpret_cast<const char*>(login.data()),
                          static_cast<int>(login.size()), 0);
    if (sent != static_cast<int>(login.size())) {
        error = "cannot send the login: " + (sent == SOCKET_ERROR
                                                 ? "error " + std::to_string(WSAGetLastError())
                                                 : "send took " + std::to_string(sent) + " bytes");
        Disconnect();
        return false;
    }

    const bool answered = WaitPumping(m_loginAnswered, kLoginTimeoutMs);
    {
        const std::lock_guard lock(m_mutex);
        // Accepted counts even when the connection has ended since (the reader
        // may be quicker than this thread); that end is reported as any other.
        if (m_loginAccepted) {
            return true;
        }
        // The event was set but the login was not accepted: m_endReason holds the refusal or the
        // way the stream ended.
        error = answered ? "login failed: " + m_endReason : "the server did not answer the login";
    }
    Disconnect();
    return false;
}

void ServerConnection::Disconnect() {
    if (m_reader != nullptr) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // Wakes the reader from its recv with the end of the stream; closing
        // the socket ends a recv that the shutdown did not.
        (void)shutdown(m_socket, 2 /* SD_BOTH */);
        // The reader normally ends at the shutdown. If it is still in recv after the timeout,
        // closing the socket makes that recv fail, and the wait then has no limit.
        if (!WaitPumping(m_reader, kReaderEndTimeoutMs)) {
            (void)closesocket(m_socket);
            m_socket = INVALID_SOCKET;
            (void)WaitPumping(m_reader, INFINITE);
        }
        CloseHandle(m_reader);
        m_reader = nullptr;
    }
    if (m_socket != INVALID_SOCKET) {
        (void)closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    if (m_loginAnswered != nullptr) {
        CloseHandle(m_loginAnswered);
        m_loginAnswered = nullptr;
    }
    const std::lock_guard lock(m_mutex);
    // After this, Connected is false until a new login is accepted.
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

// Reads m_socket without the lock; only Connect and Disconnect change it.
int ServerConnection::Send(std::span<const std::uint8_t> packet) {
    if (!Connected()) {
        WSASetLastError(WSAENOTCONN);
        return SOCKET_ERROR;
    }
    return send(m_socket, reinterpret_cast<const char*>(packet.data()),
                static_cast<int>(packet.size()), 0);
}

DWORD WINAPI ServerConnection::ReaderEntry(LPVOID self) {
    static_cast<ServerConnection*>(self)->ReadPackets();
    return 0;
}

void ServerConnection::ReadPackets() {
    // Passes the Winsock error code out, or 0 when recv succeeded.
    const ReceiveCall receive = [this](std::uint8_t* buffer, int size, int& error) {
        const int n = recv(m_socket, reinterpret_cast<char*>(buffer), size, 0);
        error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
        return n;
    };
    const ErrorWords errorWords = [](int error) { return "error " + std::to_string(error); };
    ServerPacket packet;
    std::string reason;
    // ReadServerPacket returns false at the end of the stream and gives the reason in `reason`.
    while (ReadServerPacket(receive, errorWords, packet, reason)) {
        {
            std::unique_lock lock(m_mutex);
            if (m_state == State::kLoggingIn) {
                // An empty refusal accepts the login. A non-empty one becomes the end reason and
                // ends the reader.
                reason = LoginRefusal(packet.type);
                if (!reason.empty()) {
                    break;
                }
                m_state = State::kLoggedIn;
                m_loginAccepted = true;
                // The lock is released before Connect's thread is woken.
                lock.unlock();
                SetEvent(m_loginAnswered);
                continue;
            }
        }
        // Called on the reader thread without the lock held.
        m_onPacket(packet.type, packet.body);
    }

    bool report = false;
    {
        const std::lock_guard lock(m_mutex);
        // An end is reported only after a login that was accepted and only when Disconnect did not
        // cause it. A refused login reaches the caller through Connect's error instead.
        report = m_state == State::kLoggedIn && !m_stopping;
        if (!m_stopping) {
            // The server's end, or the messenger gives up on the stream: the
            // server sees the connection closed.
            (void)shutdown(m_socket, 2 /* SD_BOTH */);
        }
        m_state = State::kEnded;
        m_endReason = reason;
    }
    // Also set at the end, so a Connect still waiting wakes when the login is refused or the
    // stream closes.
    SetEvent(m_loginAnswered);
    if (report) {
        m_onEnd(reason);
    }
}

}  // namespace zk::testbed::win32
