#pragma once
// A bare client of the relay stand-in for the end-to-end tests: it speaks the
// packets directly over a blocking socket, with a deadline on every read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.h"

namespace zk::test {

struct RawPacket {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> body;
};

// A packet's bytes: the 8-byte header and the body.
std::vector<std::uint8_t> PacketBytes(std::uint32_t type, std::span<const std::uint8_t> body);
// The body of a send-message packet (type 11): recipient, sequence, class,
// the text and its NUL, the options.
std::vector<std::uint8_t> SendBody(std::uint32_t recipient, std::uint32_t sequence,
                                   std::uint32_t messageClass, std::string_view text,
                                   std::span<const std::uint8_t> options = {});

class RelayClient {
  public:
    // Connects to the relay on 127.0.0.1:port.
    explicit RelayClient(std::uint16_t port);
    // Takes over a connected socket (the server side, for a test server).
    static std::unique_ptr<RelayClient> Adopt(int connectedSocket);
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    bool Connected() const { return m_fd >= 0; }

    bool SendBytes(std::span<const std::uint8_t> bytes);
    bool SendPacket(std::uint32_t type, std::span<const std::uint8_t> body);
    // Sends the login and reads the relay's answer: true when it is the
    // login-accepted packet with an empty body.
    bool Login(std::uint32_t number);

    // The next whole packet; nothing when none comes in time, the connection
    // ends first, or the header announces more than the relay ever sends.
    std::optional<RawPacket> Read(int timeoutMs = kGenerousTimeoutMs);
    // Everything that arrives until the relay closes the connection; nothing
    // when it stays open past the timeout.
    std::optional<std::vector<std::uint8_t>> ReadUntilClosed(int timeoutMs = kGenerousTimeoutMs);

    // How often Read got fewer bytes from the socket than it asked for: the
    // stream arrived in pieces that ended inside a header or a body.
    std::size_t ShortReads() const { return m_shortReads; }

  private:
    RelayClient() = default;
    // Reads exactly `size` bytes; false at a timeout, error or the end.
    bool ReadExactly(std::uint8_t* buffer, std::size_t size, int timeoutMs);

    int m_fd = -1;
    std::size_t m_shortReads = 0;
};

// A server socket on 127.0.0.1 for tests that play the server themselves.
class TestServer {
  public:
    TestServer();  // listens on a port the system chooses
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The next connection; null when none comes in time.
    std::unique_ptr<RelayClient> Accept(int timeoutMs = kGenerousTimeoutMs);

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}  // namespace zk::test
