#pragma once
// The messenger's connection to its server (the relay stand-in, reached over
// loopback TCP). Connect logs in and starts a reader thread, which reads every
// packet as the messenger always has (messenger/ServerFraming.h). Every recv
// and send is a call of wsock32.dll through the executable's import table, so
// a plugin's hooks see exactly the calls a real client makes. Packets are
// handed to a handler on the reader thread; the commands send on the caller's
// thread, one whole packet per send call.
//
// Connect and Disconnect run on the messenger's window thread and keep its
// messages flowing while they wait (the reader thread hands packets to that
// thread's windows).

#include <winsock.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

namespace zk::testbed::win32 {

class ServerConnection {
  public:
    // A packet after the login, as read: its type and body.
    using PacketHandler =
        std::function<void(std::uint32_t type, std::span<const std::uint8_t> body)>;
    // The connection ended without Disconnect: words saying why ("closed",
    // "mid-packet", "too-long N", "overrun", "error N").
    using EndHandler = std::function<void(const std::string& reason)>;

    ServerConnection(PacketHandler onPacket, EndHandler onEnd);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Starts Winsock 1.1; false when it cannot be started.
    static bool StartWinsock();

    // Connects to host:port (a dotted IPv4 address or a host name), logs in
    // as `number` and returns once the server has accepted the login (true),
    // refused it, closed the connection or not answered in time (false, with
    // `error`). Ends a previous connection first.
    bool Connect(const std::string& host, const std::string& port, std::int32_t number,
                 std::string& error);
    // Ends the connection and waits for the reader thread; no end is reported.
    void Disconnect();
    bool Connected() const;
    std::int32_t Number() const;

    // One call of send with the whole packet. Returns its result, with the
    // socket error code as the call left it; SOCKET_ERROR when not connected.
    int Send(std::span<const std::uint8_t> packet);

  private:
    enum class State { kIdle, kLoggingIn, kLoggedIn, kEnded };

    static DWORD WINAPI ReaderEntry(LPVOID self);
    void ReadPackets();

    PacketHandler m_onPacket;
    EndHandler m_onEnd;
    // The socket and the thread are changed only by Connect and Disconnect, on
    // the window thread; the reader uses the socket while it runs.
    SOCKET m_socket = INVALID_SOCKET;
    HANDLE m_reader = nullptr;
    HANDLE m_loginAnswered = nullptr;  // set by the reader at the login's answer or the end
    mutable std::mutex m_mutex;
    State m_state = State::kIdle;  // guarded by m_mutex
    bool m_loginAccepted = false;  // guarded by m_mutex
    bool m_stopping = false;       // guarded by m_mutex
    std::string m_endReason;       // guarded by m_mutex
    std::int32_t m_number = 0;     // guarded by m_mutex
};

}  // namespace zk::testbed::win32
