#include "messenger/ServerConnection.h"

#include <algorithm>

namespace zk::testbed {
namespace {

// How long Connect waits for the server to answer the login, and Disconnect
// for the reader thread to end once its socket is shut down.
constexpr int kLoginTimeoutMs = 20000;
constexpr int kReaderEndTimeoutMs = 10000;

}  // namespace

ServerConnection::ServerConnection(SocketPort& socket, FrontEnd& gui, PacketHandler onPacket,
                                   EndHandler onEnd)
    : m_socket(socket), m_gui(gui), m_onPacket(std::move(onPacket)), m_onEnd(std::move(onEnd)) {}

ServerConnection::~ServerConnection() {
    Disconnect();
}

void ServerConnection::SetReading(ReadingMode mode, bool bodyAtOnce, bool peekFirst) {
    m_mode = mode;
    m_bodyAtOnce = bodyAtOnce;
    m_peekFirst = peekFirst;
}

bool ServerConnection::Connect(const std::string& host, const std::string& port,
                               std::int32_t number, std::string& error) {
    Disconnect();
    if (!m_socket.Open(host, port, error)) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_state = State::kLoggingIn;
        m_loginAccepted = false;
        m_stopping = false;
        m_readerDone = false;
        m_endReason.clear();
        m_number = number;
    }
    m_assembler = PacketAssembler();
    m_outgoing.clear();
    m_outgoingSent = 0;
    m_closeWhenIdle = false;

    const LoginPacket login = MakeLoginPacket(number);
    if (m_mode == ReadingMode::kThread) {
        m_reader = std::thread(&ServerConnection::ReadOnThread, this);
        int failure = 0;
        const int sent = m_socket.Send(login.data(), static_cast<int>(login.size()), failure);
        if (sent != static_cast<int>(login.size())) {
            error = "cannot send the login: " +
                    (sent < 0 ? m_socket.ErrorWords(failure)
                              : "send took " + std::to_string(sent) + " bytes");
            Disconnect();
            return false;
        }
    } else {
        // The login goes out when the socket reports it can be written.
        m_outgoing.emplace_back(login.begin(), login.end());
        if (!m_socket.WatchReadiness(*this, error)) {
            Disconnect();
            return false;
        }
        m_socket.WantWritable(true);
    }

    const bool answered = m_gui.WaitPumping(
        [this] {
            const std::lock_guard lock(m_mutex);
            return m_state != State::kLoggingIn;
        },
        kLoginTimeoutMs);
    {
        const std::lock_guard lock(m_mutex);
        // Accepted counts even when the connection has ended since (the reader
        // may be quicker than this thread); that end is reported as any other.
        if (m_loginAccepted) {
            return true;
        }
        error = answered ? "login failed: " + m_endReason : "the server did not answer the login";
    }
    Disconnect();
    return false;
}

void ServerConnection::Disconnect() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    if (m_reader.joinable()) {
        // Wakes the reader from its recv with the end of the stream; closing
        // the socket ends a recv that the shutdown did not.
        m_socket.Shutdown();
        const auto done = [this] {
            const std::lock_guard lock(m_mutex);
            return m_readerDone;
        };
        if (!m_gui.WaitPumping(done, kReaderEndTimeoutMs)) {
            m_socket.Close();
            (void)m_gui.WaitPumping(done, kReaderEndTimeoutMs);
        }
        m_reader.join();
    }
    if (m_readDepth > 0) {
        // Inside a recv call of this socket (a box opened there ran the
        // command): the call must not find its socket gone.
        m_socket.Shutdown();
        m_closeWhenIdle = true;
    } else {
        m_socket.Close();
    }
    m_outgoing.clear();
    const std::lock_guard lock(m_mutex);
    m_state = State::kIdle;
}

bool ServerConnection::Connected() const {
    const std::lock_guard lock(m_mutex);
    return m_state == State::kLoggedIn;
}

std::int32_t ServerConnection::Number() const {
    const std::lock_guard lock(m_mutex);
    return m_number;
}

int ServerConnection::SendPacket(std::span<const std::uint8_t> packet, std::string& error) {
    if (!Connected()) {
        error = "not connected";
        return -1;
    }
    const auto whole = static_cast<int>(packet.size());
    if (m_mode == ReadingMode::kThread || m_outgoing.empty()) {
        int failure = 0;
        const int sent = m_socket.Send(packet.data(), static_cast<int>(packet.size()), failure);
        if (m_mode == ReadingMode::kThread) {
            if (sent < 0) {
                error = m_socket.ErrorWords(failure);
            }
            return sent;
        }
        if (sent < 0 && !m_socket.IsWouldBlock(failure)) {
            error = m_socket.ErrorWords(failure);
            return -1;
        }
        const auto taken = static_cast<std::size_t>(std::max(sent, 0));
        if (taken == packet.size()) {
            return sent;
        }
        packet = packet.subspan(taken);
    }
    // The rest waits for the socket to be writable, behind what waits already.
    m_outgoing.emplace_back(packet.begin(), packet.end());
    m_socket.WantWritable(true);
    return whole;
}

int ServerConnection::SendRaw(std::span<const std::uint8_t> bytes, std::string& error) {
    if (!Connected()) {
        error = "not connected";
        return -1;
    }
    int failure = 0;
    const int sent = m_socket.Send(bytes.data(), static_cast<int>(bytes.size()), failure);
    if (sent < 0) {
        error = m_socket.ErrorWords(failure);
    }
    return sent;
}

void ServerConnection::Flush() {
    while (!m_outgoing.empty()) {
        const auto& first = m_outgoing.front();
        const std::size_t left = first.size() - m_outgoingSent;
        int failure = 0;
        const int sent =
            m_socket.Send(first.data() + m_outgoingSent, static_cast<int>(left), failure);
        if (sent < 0) {
            if (!m_socket.IsWouldBlock(failure)) {
                End(m_socket.ErrorWords(failure));
            }
            return;  // the next report of writability goes on
        }
        m_outgoingSent += static_cast<std::size_t>(sent);
        if (m_outgoingSent >= first.size()) {
            m_outgoing.pop_front();
            m_outgoingSent = 0;
        }
    }
    m_socket.WantWritable(false);
}

// ---- Thread mode ------------------------------------------------------------------

void ServerConnection::ReadOnThread() {
    const ReceiveCall receive = [this](std::uint8_t* buffer, int size, int& error) {
        for (;;) {
            const int n = m_socket.Receive(buffer, size, error);
            if (n >= 0 || !m_socket.IsInterrupted(error)) {
                return n;
            }
        }
    };
    const ErrorWords errorWords = [this](int error) { return m_socket.ErrorWords(error); };
    ServerPacket packet;
    std::string reason;
    while (ReadServerPacket(receive, errorWords, packet, reason)) {
        {
            std::unique_lock lock(m_mutex);
            if (m_state == State::kLoggingIn) {
                reason = LoginRefusal(packet.type);
                if (!reason.empty()) {
                    break;
                }
                m_state = State::kLoggedIn;
                m_loginAccepted = true;
                continue;
            }
        }
        // The GUI thread shows it, as a real messenger's reader hands a packet over.
        m_gui.RunOnGuiThread([this, &packet] { m_onPacket(packet.type, packet.body); });
    }

    bool report = false;
    {
        const std::lock_guard lock(m_mutex);
        report = m_state == State::kLoggedIn && !m_stopping;
        if (!m_stopping) {
            // The server's end, or the messenger gives up on the stream: the
            // server sees the connection closed.
            m_socket.Shutdown();
        }
        m_state = State::kEnded;
        m_endReason = reason;
    }
    if (report) {
        m_gui.RunOnGuiThread([this, &reason] { m_onEnd(reason); });
    }
    const std::lock_guard lock(m_mutex);
    m_readerDone = true;
}

// ---- Events mode ----------------------------------------------------------------------

void ServerConnection::Take(const ServerPacket& packet) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_state == State::kLoggingIn) {
            const std::string refusal = LoginRefusal(packet.type);
            if (refusal.empty()) {
                m_state = State::kLoggedIn;
                m_loginAccepted = true;
                return;
            }
        }
    }
    if (!Connected()) {
        End(LoginRefusal(packet.type));
        return;
    }
    m_onPacket(packet.type, packet.body);
}

void ServerConnection::End(const std::string& reason) {
    bool report = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_state != State::kLoggingIn && m_state != State::kLoggedIn) {
            return;
        }
        report = m_state == State::kLoggedIn && !m_stopping;
        m_state = State::kEnded;
        m_endReason = reason.empty() ? "closed" : reason;
    }
    m_outgoing.clear();
    // The server sees the connection closed; a closed socket reports no more.
    if (m_readDepth > 0) {
        m_socket.Shutdown();
        m_closeWhenIdle = true;
    } else {
        m_socket.Close();
    }
    if (report) {
        m_onEnd(reason);
    }
}

bool ServerConnection::ReadOnce() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_state != State::kLoggingIn && m_state != State::kLoggedIn) {
            return false;
        }
    }
    std::uint8_t buffer[kMaxBodySize < 4096 ? kMaxBodySize : 4096];
    const int wanted = static_cast<int>(std::min(m_assembler.Wanted(), sizeof buffer));
    int failure = 0;
    ++m_readDepth;
    int n = 0;
    bool shortPeek = false;
    if (m_peekFirst) {
        n = m_socket.Peek(buffer, wanted, failure);
        shortPeek = n > 0 && n < wanted;
    }
    if (!m_peekFirst || n == wanted) {
        n = m_socket.Receive(buffer, wanted, failure);
    }
    --m_readDepth;
    if (m_closeWhenIdle && m_readDepth == 0) {
        m_closeWhenIdle = false;
        m_socket.Close();
        return false;
    }
    if (shortPeek) {
        return false;  // not all of it there yet: wait for the next report
    }
    if (n < 0) {
        if (!m_socket.IsWouldBlock(failure) && !m_socket.IsInterrupted(failure)) {
            End(m_socket.ErrorWords(failure));
        }
        return false;
    }
    if (n == 0) {
        End(m_assembler.Empty() ? "closed" : "mid-packet");
        return false;
    }
    if (n > wanted) {
        End("overrun");
        return false;
    }
    std::string reason;
    if (!m_assembler.Feed(
            std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
            [this](const ServerPacket& packet) { Take(packet); }, reason)) {
        End(reason);
        return false;
    }
    return true;
}

void ServerConnection::OnReadable() {
    const bool betweenPackets = m_assembler.Empty();
    if (!ReadOnce()) {
        return;
    }
    // Winsock's messenger goes on to the body in the same report once the
    // header is complete; the Linux twin polls again first.
    if (m_bodyAtOnce && betweenPackets && !m_assembler.Empty() && m_assembler.Wanted() > 0) {
        (void)ReadOnce();
    }
}

void ServerConnection::OnWritable() {
    Flush();
}

void ServerConnection::OnClosed() {
    // What the server sent before it closed is read to its end.
    while (ReadOnce()) {
    }
    End(m_assembler.Empty() ? "closed" : "mid-packet");
}

}  // namespace zk::testbed
