#pragma once
// The messenger's connection to its server (the relay stand-in). Connect logs
// in and starts a reader thread, which reads every packet as the messenger
// always has (messenger/ServerFraming.h). Every recv and send goes through the
// import table, so a plugin's hooks see exactly the calls a real client makes.
// Packets are handed to a handler on the reader thread; the commands send on
// the caller's thread, one whole packet per send call.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace zk::testbed::messenger {

class ServerConnection {
  public:
    // A packet after the login, as read: its type and body.
    using PacketHandler =
        std::function<void(std::uint32_t type, std::span<const std::uint8_t> body)>;
    // The connection ended without Disconnect: one or more words saying why
    // ("closed", "mid-packet", "too-long N", "overrun", "error \"TEXT\"").
    using EndHandler = std::function<void(const std::string& reason)>;

    ServerConnection(PacketHandler onPacket, EndHandler onEnd);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Connects to host:port, logs in as `number` and returns once the server
    // has accepted the login (true), refused it, closed the connection or not
    // answered in time (false, with `error`). Ends a previous connection first.
    bool Connect(const std::string& host, const std::string& port, std::int32_t number,
                 std::string& error);
    // Before Connect: whether every read first waits with poll until the
    // socket is readable (between a packet's header and its body too).
    void WaitForReadiness(bool on) { m_waitForReadiness = on; }
    // Ends the connection and waits for the reader thread; no end is reported.
    void Disconnect();
    // Logged in and not ended.
    bool Connected() const;
    std::int32_t Number() const;

    // One call of send through the import table with the whole packet.
    // Returns its result, with errno as the call left it; -1 with ENOTCONN
    // when not connected.
    int Send(std::span<const std::uint8_t> packet);

  private:
    enum class State { kIdle, kLoggingIn, kLoggedIn, kEnded };

    void ReadPackets();
    // One recv call through the import table, repeated when interrupted.
    int Receive(std::uint8_t* buffer, int size, int& error);

    PacketHandler m_onPacket;
    EndHandler m_onEnd;
    // The socket and the thread are changed only by Connect and Disconnect, on
    // the thread that calls them; the reader uses the socket while it runs.
    int m_socket = -1;
    bool m_waitForReadiness = false;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::kIdle;  // guarded by m_mutex
    bool m_loginAccepted = false;  // guarded by m_mutex
    bool m_stopping = false;       // guarded by m_mutex
    std::string m_endReason;       // guarded by m_mutex
    std::int32_t m_number = 0;     // guarded by m_mutex
};

}  // namespace zk::testbed::messenger
