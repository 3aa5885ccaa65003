#pragma once
// The server socket on Windows: Winsock 1.1 from wsock32.dll, recv and send
// through the executable's import table, readiness through WSAAsyncSelect to
// the messenger's main window.

#include <winsock.h>

#include "messenger/SocketPort.h"
#include "win32/messenger/Win32FrontEnd.h"

namespace zk::testbed::win32 {

class Win32Socket : public SocketPort {
  public:
    explicit Win32Socket(Win32FrontEnd& frontEnd) : m_frontEnd(frontEnd) {}
    ~Win32Socket() override { Close(); }
    Win32Socket(const Win32Socket&) = delete;
    Win32Socket& operator=(const Win32Socket&) = delete;

    bool Open(const std::string& host, const std::string& port, std::string& error) override;
    void SetSendBuffer(int bytes) override { m_sendBuffer = bytes; }
    bool WatchReadiness(ReadinessListener& listener, std::string& error) override;
    // Winsock reports FD_WRITE on its own once a send that would have blocked
    // can go on.
    void WantWritable(bool /*wanted*/) override {}
    void Shutdown() override;
    void Close() override;
    bool IsOpen() const override { return m_socket != INVALID_SOCKET; }
    int Receive(std::uint8_t* buffer, int size, int& error) override;
    int Peek(std::uint8_t* buffer, int size, int& error) override;
    int Send(const std::uint8_t* bytes, int size, int& error) override;
    bool IsWouldBlock(int error) const override { return error == WSAEWOULDBLOCK; }
    bool IsInterrupted(int error) const override { return error == WSAEINTR; }
    std::string ErrorWords(int error) const override { return "error " + std::to_string(error); }

  private:
    Win32FrontEnd& m_frontEnd;
    SOCKET m_socket = INVALID_SOCKET;
    int m_sendBuffer = 0;
};

}  // namespace zk::testbed::win32
