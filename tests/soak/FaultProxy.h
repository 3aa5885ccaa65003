#pragma once
// A proxy between one messenger and the relay that owns the network for the
// soak: it cuts each direction of the stream at points drawn from the seed
// along the stream (inside headers and bodies, or joining several packets in
// one write), stops reading or writing a direction for a while, and closes a
// connection on order, inside the next packet of a direction or between
// packets. It parses both directions into packets and hands every packet it
// forwarded (or cut) to the soak, which checks what crossed the wire.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zk::soak {

enum class Direction { kUp, kDown };  // up: messenger to relay; down: relay to messenger

struct WirePacket {
    Direction direction;
    std::uint32_t connection;         // the proxy's count of the connection it came on
    std::vector<std::uint8_t> bytes;  // header and body, as far as they crossed
    bool whole;                       // all of it was forwarded before any cut
};

struct ProxyStats {
    std::uint64_t bytes[2] = {0, 0};   // forwarded, up and down
    std::uint64_t writes[2] = {0, 0};  // write calls that forwarded them
    std::uint64_t packets[2] = {0, 0};
    std::uint64_t cuts = 0;  // connections closed on order
    std::uint64_t cutsInsidePacket = 0;
    std::uint64_t stalls = 0;
};

class FaultProxy {
  public:
    // Listens on 127.0.0.1 (a port the system chooses) and connects each
    // accepted connection to the relay on `relayPort`.
    FaultProxy(std::uint16_t relayPort, std::uint64_t seed);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Stops reading (up: from the messenger; down: from the relay, and
    // writing to the messenger) for `ms` milliseconds.
    void Stall(Direction direction, int ms);
    // Closes the connection inside the next packet of `direction`, after
    // `draw` modulo its length minus one bytes and at least one; between
    // packets when none comes within five seconds.
    void Cut(Direction direction, std::uint64_t draw);
    // The connection ends now (the next accept replaces it anyway).
    bool Connected() const { return m_connected.load(); }
    // Connections accepted, and connections that ended (cut or closed by a side).
    std::uint32_t Accepted() const { return m_accepted.load(); }
    std::uint32_t Ended() const { return m_ended.load(); }
    bool CutPending() const { return m_cutArmed.load(); }

    std::vector<WirePacket> TakePackets();
    ProxyStats Stats();

  private:
    struct Stream;
    void Run();

    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::uint16_t m_relayPort = 0;
    std::uint64_t m_seed = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<std::uint32_t> m_accepted{0};
    std::atomic<std::uint32_t> m_ended{0};
    std::atomic<bool> m_cutArmed{false};

    std::mutex m_mutex;  // guards what follows
    std::vector<WirePacket> m_packets;
    ProxyStats m_stats;
    int m_stallMs[2] = {0, 0};
    bool m_cutOrder = false;
    Direction m_cutDirection = Direction::kDown;
    std::uint64_t m_cutDraw = 0;

    std::thread m_thread;
};

}  // namespace zk::soak
