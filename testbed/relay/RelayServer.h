#pragma once
// The relay server: a stand-in for the messenger's server, on 127.0.0.1. Each
// client logs in with its number (relay/ServerProtocol.h); every send-message
// packet (type 11) from a logged-in client reaches its addressee as a
// received-message packet (type 10), at once when the addressee is logged in,
// otherwise when it next logs in. Other packets are dropped. One thread, one
// poll() loop, non-blocking sockets; every buffer is bounded (README.md gives
// the bounds).
//
// For tests of the client's stream handling it can split every write to a
// client into random chunks with short pauses between them, close a client's
// connection halfway through the N-th message it delivers to it, or stop
// sending to it there (the connection stays open, silent, and later messages
// wait for the addressee's next login), or stop reading from a client for a
// while (a server that does not keep up).

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "relay/WireLog.h"

namespace zk::testbed::relay {

struct RelayOptions {
    std::uint16_t port = 0;                  // 0: the system chooses
    std::string logPath;                     // empty: no log
    std::optional<std::uint64_t> splitSeed;  // split writes at random, from this seed
    std::uint32_t closeMidPacket = 0;        // 0: never; N: cut each connection's N-th message
    std::uint32_t stallMidPacket = 0;  // 0: never; N: stop inside each connection's N-th message
    // 0: never; N: after each connection's N-th packet from the client, read
    // nothing from it for pauseMs (with a small receive buffer, so that the
    // client's sends soon would block).
    std::uint32_t pauseAfter = 0;
    std::uint32_t pauseMs = 0;
    bool watchStdin = false;  // stop when standard input ends
};

// Offline queues: at most this many messages per addressee and this many
// bytes in all; a message beyond either bound is dropped (and logged).
inline constexpr std::size_t kMaxQueuedPerAddressee = 1000;
inline constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
// A connection with more unsent bytes than this is not reading: it is closed.
inline constexpr std::size_t kMaxUnsentBytes = 16 * 1024 * 1024;
// Connections beyond this count are closed as soon as they are accepted.
inline constexpr std::size_t kMaxConnections = 256;

class RelayServer {
  public:
    explicit RelayServer(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Opens the log and starts listening. False, with `error`, when it cannot.
    bool Listen(std::string& error);
    std::uint16_t Port() const { return m_port; }

    // Serves until `stopFd` becomes readable or, with watchStdin, standard
    // input ends; then closes every connection.
    void Run(int stopFd);

  private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        int fd = -1;
        bool dead = false;
        bool loggedIn = false;
        std::uint32_t number = 0;
        std::vector<std::uint8_t> in;   // received bytes not yet handled
        std::vector<std::uint8_t> out;  // bytes to send, from outStart
        std::size_t outStart = 0;
        std::uint64_t sentTotal = 0;           // bytes sent on this connection
        std::optional<std::uint64_t> closeAt;  // close once sentTotal reaches it
        bool closing = false;                  // a cut message is queued: nothing more goes to it
        bool blocked = false;                  // the socket took no more: wait for POLLOUT
        std::uint32_t deliveries = 0;
        Clock::time_point nextWrite{};
        std::uint32_t packetsIn = 0;  // packets handled from the client
        bool paused = false;          // not reading from it until readAgainAt
        Clock::time_point readAgainAt{};

        std::size_t Unsent() const { return out.size() - outStart; }
    };

    void Accept();
    void Read(Client& client);
    // Handles the complete packets among the received bytes.
    void HandleReceived(Client& client);
    void HandlePacket(Client& client, std::uint32_t type, std::span<const std::uint8_t> body);
    void Login(Client& client, std::span<const std::uint8_t> body);
    void Relay(Client& sender, std::span<const std::uint8_t> body);
    // Hands a received-message packet to its addressee, or queues it.
    void Deliver(std::uint32_t addressee, std::vector<std::uint8_t> packet);
    void Queue(std::uint32_t addressee, std::vector<std::uint8_t> packet);
    // Appends a packet to the client's unsent bytes.
    void Send(Client& client, std::span<const std::uint8_t> packet, bool isDelivery);
    void Write(Client& client, Clock::time_point now);
    void Close(Client& client, const std::string& reason);
    Client* FindLoggedIn(std::uint32_t number);
    static std::string Who(const Client& client);
    void Log(const std::string& event, const std::string& who, std::uint32_t type,
             std::span<const std::uint8_t> body, const std::string& extra = std::string());
    // Until the next write is due; none while nothing waits to be written.
    std::optional<timespec> PollTimeout(Clock::time_point now) const;

    RelayOptions m_options;
    WireLog m_log;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::map<std::uint32_t, std::deque<std::vector<std::uint8_t>>> m_queues;
    std::size_t m_queuedBytes = 0;
    std::mt19937_64 m_random;
};

}  // namespace zk::testbed::relay
