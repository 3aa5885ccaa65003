#pragma once
// Scripted stand-ins for the messenger's underlying recv and send, and for the
// socket error code, so that the hooks can be driven through every way a
// stream socket behaves: data arriving in pieces, short sends, would-block,
// errors, the end of the stream.
//
// A ScriptedNetwork installs itself (one at a time) for the static functions
// ScriptedNetwork::Recv and ::Send, which have the shapes of the underlying
// functions and serve each socket from its own script.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Ports.h"

namespace zk::test {

using Bytes = std::vector<std::uint8_t>;

// The thread's socket error code, as Winsock keeps it.
class FakeSocketErrors : public SocketErrors {
  public:
    static constexpr int kWouldBlock = 10035;         // WSAEWOULDBLOCK
    static constexpr int kConnectionReset = 10054;    // WSAECONNRESET
    static constexpr int kConnectionAborted = 10053;  // WSAECONNABORTED
    static constexpr int kInvalidArgument = 10022;    // WSAEINVAL
    static constexpr int kTimedOut = 10060;           // WSAETIMEDOUT
    static constexpr int kInterrupted = 10004;        // WSAEINTR

    int Last() override;
    void SetLast(int code) override;
    bool IsWouldBlock(int code) override { return code == kWouldBlock; }
    bool IsInterrupted(int code) override { return code == kInterrupted; }
    int InvalidArgumentCode() override { return kInvalidArgument; }
    int TimedOutCode() override { return kTimedOut; }
};

// Each scripted socket is one connection until the script says it was closed
// and a new one made with the same handle value.
class FakeConnections : public SocketConnections {
  public:
    bool Identify(SocketHandle socket, ConnectionId& id) override;
    // The handle now stands for a new connection.
    void Reconnect(SocketHandle socket);
    // The handle stands for no connection (closed).
    void Close(SocketHandle socket);

  private:
    std::mutex m_mutex;
    std::map<SocketHandle, int> m_generation;  // -1: closed
};

// One call of an underlying function, as the hook made it.
struct SocketCall {
    SocketHandle socket = 0;
    int length = 0;
    int flags = 0;
    int result = 0;
};

class ScriptedNetwork {
  public:
    ScriptedNetwork();
    ~ScriptedNetwork();
    ScriptedNetwork(const ScriptedNetwork&) = delete;
    ScriptedNetwork& operator=(const ScriptedNetwork&) = delete;

    // --- Receiving: what the server sends on a socket ---------------------
    // Bytes that arrive in one piece: a recv takes at most what is left of
    // the current piece.
    void Arrive(SocketHandle socket, const Bytes& bytes);
    void Arrive(SocketHandle socket, const Bytes& bytes, std::size_t from, std::size_t to);
    // The next recv finds nothing yet (-1, would block).
    void RecvWouldBlock(SocketHandle socket);
    // The next recv fails with `code`.
    void RecvFails(SocketHandle socket, int code);
    // When the script is used up, recv reports the end of the stream (0), or
    // (`wouldBlockWhenDrained`) that nothing has arrived yet.
    void SetDrainedBehaviour(SocketHandle socket, bool wouldBlockWhenDrained);
    // Every recv sets the error code to the call's number (1, 2, ...), even
    // when it succeeds; for checking which call's code the caller is left with.
    void NumberRecvErrorCodes(bool on);
    bool RecvScriptDone(SocketHandle socket) const;
    // Time passes: the next piece arrives while what is left of the current
    // one is still there (a peek then sees both). False when no piece
    // directly follows the current one.
    bool ArriveNext(SocketHandle socket);
    // The messenger closed the socket and connected again with the same
    // handle value: the new connection's stream starts empty (what was
    // scripted for the old one is gone).
    void Reconnect(SocketHandle socket);
    // The messenger closed the socket: it stands for no connection.
    void Close(SocketHandle socket);
    // What a messenger waiting for readiness is told: the bytes a read could
    // take now without blocking (select and poll report readable, FD_READ is
    // posted, FIONREAD counts them), that is what is left of the current piece.
    std::size_t Buffered(SocketHandle socket) const;

    // --- Sending: what the socket takes ------------------------------------
    // The next send takes at most `count` bytes.
    void SendTakes(SocketHandle socket, int count);
    void SendWouldBlock(SocketHandle socket);
    void SendFails(SocketHandle socket, int code);
    // Everything the socket has taken, in order.
    Bytes Wire(SocketHandle socket) const;

    std::vector<SocketCall> RecvCalls() const;
    std::vector<SocketCall> SendCalls() const;

    // The underlying functions.
    static int ZK_STDCALL Recv(SocketHandle socket, char* buffer, int length, int flags);
    static int ZK_STDCALL Send(SocketHandle socket, const char* buffer, int length, int flags);

  private:
    struct Step {
        enum class Kind { kData, kWouldBlock, kFail, kTake } kind;
        Bytes bytes;    // kData: what is left of the piece
        int value = 0;  // kFail: the code; kTake: the most it takes
    };
    struct Stream {
        std::deque<Step> recvScript;
        bool wouldBlockWhenDrained = false;
        std::deque<Step> sendScript;
        Bytes wire;
    };

    int DoRecv(SocketHandle socket, char* buffer, int length, int flags);
    int DoSend(SocketHandle socket, const char* buffer, int length, int flags);

    mutable std::mutex m_mutex;
    std::map<SocketHandle, Stream> m_streams;
    std::vector<SocketCall> m_recvCalls;
    std::vector<SocketCall> m_sendCalls;
    bool m_numberCodes = false;
    FakeSocketErrors m_errors;
    FakeConnections m_connections;
    SocketErrors* m_previousErrors = nullptr;
    SocketConnections* m_previousConnections = nullptr;
};

// The messenger's way of reading its connection: an 8-byte header, then the
// body the header announces, each read again until complete; a read that
// would block or was interrupted is simply made again. Inside a body it never asks for exactly 8
// bytes (the hooks take every 8-byte read for a header read).
struct ReadPacket {
    std::uint32_t type = 0;
    Bytes body;
};
struct MessengerReadResult {
    std::vector<ReadPacket> packets;
    enum class End { kClosed, kMidPacket, kFailed } end = End::kClosed;
    int error = 0;                // kFailed: the error code
    std::size_t wouldBlocks = 0;  // reads that would have blocked
};
using RecvFunction = int(ZK_STDCALL*)(SocketHandle, char*, int, int);
// Reads until the stream ends or fails (or `maxPackets` have been read).
// `bodyChunk` (when not 0) makes the body reads ask for at most that many
// bytes at a time.
MessengerReadResult ReadAsMessenger(RecvFunction recv, SocketHandle socket,
                                    std::size_t maxPackets = SIZE_MAX, std::size_t bodyChunk = 0);

// Packets as the server and the messenger make them.
Bytes Le32(std::uint32_t value);
Bytes Join(std::initializer_list<Bytes> parts);
Bytes TextBytes(std::string_view text);
Bytes Packet(std::uint32_t type, const Bytes& body);
Bytes ReceivedMessage(std::uint32_t sender, std::string_view text, const Bytes& options = {},
                      std::uint32_t messageClass = 8);
Bytes SentMessage(std::uint32_t recipient, std::string_view text, const Bytes& options = {},
                  std::uint32_t messageClass = 8, std::uint32_t sequence = 0x1234);

}  // namespace zk::test
