#pragma once
// The server socket on Linux: BSD sockets, recv and send through the
// messenger's import table (with Winsock's shape), readiness from the GUI
// loop's poll.

#include "messenger/SocketPort.h"
#include "messenger/posix/GuiLoop.h"

namespace zk::testbed::messenger {

class PosixSocket : public SocketPort {
  public:
    explicit PosixSocket(GuiLoop& loop) : m_loop(loop) {}
    ~PosixSocket() override { Close(); }
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;

    bool Open(const std::string& host, const std::string& port, std::string& error) override;
    void SetSendBuffer(int bytes) override { m_sendBuffer = bytes; }
    bool WatchReadiness(ReadinessListener& listener, std::string& error) override;
    void WantWritable(bool wanted) override { m_loop.WantWritable(wanted); }
    void Shutdown() override;
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }
    int Receive(std::uint8_t* buffer, int size, int& error) override;
    int Peek(std::uint8_t* buffer, int size, int& error) override;
    int Send(const std::uint8_t* bytes, int size, int& error) override;
    bool IsWouldBlock(int error) const override;
    bool IsInterrupted(int error) const override;
    std::string ErrorWords(int error) const override;

  private:
    GuiLoop& m_loop;
    int m_fd = -1;
    int m_sendBuffer = 0;
};

}  // namespace zk::testbed::messenger
