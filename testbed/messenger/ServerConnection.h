#pragma once
// The messenger's connection to its server (the relay stand-in): the login,
// reading packets, sending them, and its end. Two ways of reading, chosen at
// start (`--reading`):
//
//   thread  a reader thread of its own makes blocking recv calls, the 8-byte
//           header and then the body back to back (ServerFraming.h), and hands
//           each packet to the GUI thread;
//   events  the socket is non-blocking and read on the GUI thread when the
//           platform reports it readable, one recv call per report: the header
//           in one call and the body in a later one (Winsock's messenger tries
//           the body at once after the header, and waits for the next FD_READ
//           only when that would block; the Linux twin waits for readiness
//           before every read). Sends that would block are queued and finished
//           when the socket is writable, the login's included.
//
// Everything but the thread mode's reader runs on the GUI thread, and the
// handlers are called there. A modal box or menu opened from inside a recv
// call keeps dispatching readiness, so OnReadable can run inside another
// OnReadable's recv: the bytes each call brings are placed where the stream
// stands when that call returns.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "messenger/FrontEnd.h"
#include "messenger/ServerFraming.h"
#include "messenger/SocketPort.h"

namespace zk::testbed {

enum class ReadingMode { kThread, kEvents };

class ServerConnection : private ReadinessListener {
  public:
    // A packet after the login, as read: its type and body.
    using PacketHandler =
        std::function<void(std::uint32_t type, std::span<const std::uint8_t> body)>;
    // The connection ended without Disconnect: words saying why ("closed",
    // "mid-packet", "too-long N", "overrun", "error ...").
    using EndHandler = std::function<void(const std::string& reason)>;

    ServerConnection(SocketPort& socket, FrontEnd& gui, PacketHandler onPacket, EndHandler onEnd);
    ~ServerConnection() override;
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Before Connect. `bodyAtOnce` (events): after a recv that completed the
    // header, the body is tried in the same report. `peekFirst` (events): each
    // part is peeked at first (`if (recv(s, h, 8, MSG_PEEK) < 8) return;`) and
    // read in one call once the peek shows all of it (or as much as one read
    // takes); a shorter peek waits for the next readiness report.
    void SetReading(ReadingMode mode, bool bodyAtOnce, bool peekFirst = false);

    // Connects, logs in as `number` and returns once the server accepted the
    // login (true), refused it, closed the connection or did not answer in
    // time (false, with `error`). The GUI thread's messages keep flowing
    // while it waits. Ends a previous connection first.
    bool Connect(const std::string& host, const std::string& port, std::int32_t number,
                 std::string& error);
    // Ends the connection; no end is reported.
    void Disconnect();
    bool Connected() const;
    std::int32_t Number() const;

    // One whole packet. Thread mode: one send call, its result. Events: sent
    // when nothing waits before it, else (or for what would block) queued
    // and finished when the socket is writable; the packet's size once it is
    // sent or queued. -1, with `error` words, on a failure or when not
    // logged in.
    int SendPacket(std::span<const std::uint8_t> packet, std::string& error);
    // One send call with exactly these bytes, whatever waits in the queue;
    // its result, -1 with `error` words.
    int SendRaw(std::span<const std::uint8_t> bytes, std::string& error);

  private:
    enum class State { kIdle, kLoggingIn, kLoggedIn, kEnded };

    void ReadOnThread();
    // A complete packet, on the GUI thread: the login's answer or a packet.
    void Take(const ServerPacket& packet);
    // The connection ended (reason words); reported when it was logged in
    // and not being ended by Disconnect. GUI thread.
    void End(const std::string& reason);
    // Sends what waits in the queue, as far as the socket takes it.
    void Flush();

    // ReadinessListener, on the GUI thread.
    void OnReadable() override;
    void OnWritable() override;
    void OnClosed() override;
    // One recv call for the current part. False when nothing came (it would
    // block, or the connection ended).
    bool ReadOnce();

    SocketPort& m_socket;
    FrontEnd& m_gui;
    PacketHandler m_onPacket;
    EndHandler m_onEnd;
    ReadingMode m_mode = ReadingMode::kThread;
    bool m_bodyAtOnce = true;
    bool m_peekFirst = false;

    // Thread mode: the reader, and what it shares with the GUI thread.
    std::thread m_reader;
    mutable std::mutex m_mutex;
    State m_state = State::kIdle;  // guarded by m_mutex
    bool m_loginAccepted = false;  // guarded by m_mutex
    bool m_stopping = false;       // guarded by m_mutex
    bool m_readerDone = false;     // guarded by m_mutex
    std::string m_endReason;       // guarded by m_mutex
    std::int32_t m_number = 0;     // guarded by m_mutex

    // Events mode, on the GUI thread.
    PacketAssembler m_assembler;
    std::deque<std::vector<std::uint8_t>> m_outgoing;  // the first may be partly sent
    std::size_t m_outgoingSent = 0;                    // of the first
    int m_readDepth = 0;                               // recv calls in progress
    bool m_closeWhenIdle = false;                      // Disconnect inside a recv call
};

}  // namespace zk::testbed
