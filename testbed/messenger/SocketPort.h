#pragma once
// The socket of the messenger's server connection, as each platform provides
// it (BSD sockets on Linux, Winsock 1.1 on Windows). recv and send go through
// the messenger's import table, so a plugin's hooks see exactly the calls a
// real client makes.

#include <cstdint>
#include <string>

namespace zk::testbed {

// Where a platform reports the socket's readiness, on the GUI thread.
class ReadinessListener {
  public:
    virtual ~ReadinessListener() = default;
    virtual void OnReadable() = 0;
    virtual void OnWritable() = 0;
    // The peer closed the connection (Winsock's FD_CLOSE); what is left to
    // read is still there.
    virtual void OnClosed() = 0;
};

class SocketPort {
  public:
    virtual ~SocketPort() = default;

    // Connects to host:port (a blocking connect; loopback answers at once),
    // with TCP_NODELAY set. False, with `error`, when it cannot.
    virtual bool Open(const std::string& host, const std::string& port, std::string& error) = 0;
    // The send buffer (SO_SNDBUF) of the sockets Open makes from now on; 0
    // leaves the system's. A small one makes a send that would block, or
    // takes only part, ordinary while the server reads slowly.
    virtual void SetSendBuffer(int bytes) = 0;
    // Makes the socket non-blocking and has its readiness reported to
    // `listener` on the GUI thread (WSAAsyncSelect for FD_READ | FD_WRITE |
    // FD_CLOSE; the GUI loop's poll on Linux). False, with `error`.
    virtual bool WatchReadiness(ReadinessListener& listener, std::string& error) = 0;
    // Whether the messenger waits to write (Linux polls for it only then;
    // Winsock reports FD_WRITE on its own after a send would have blocked).
    virtual void WantWritable(bool wanted) = 0;
    // Both directions shut down: the peer sees the end, a blocked recv returns.
    virtual void Shutdown() = 0;
    // Closed, and no longer watched.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // One call of recv or send through the import table: what it returned,
    // with the platform's error code in `error` when it failed.
    virtual int Receive(std::uint8_t* buffer, int size, int& error) = 0;
    // The same with MSG_PEEK: the bytes stay in the socket.
    virtual int Peek(std::uint8_t* buffer, int size, int& error) = 0;
    virtual int Send(const std::uint8_t* bytes, int size, int& error) = 0;
    virtual bool IsWouldBlock(int error) const = 0;
    virtual bool IsInterrupted(int error) const = 0;
    // The words for a failed call ("error ..."), as the platform names it.
    virtual std::string ErrorWords(int error) const = 0;
};

}  // namespace zk::testbed
