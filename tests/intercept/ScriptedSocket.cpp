/*
 * ScriptedNetwork serves the static Recv and Send from per-socket scripts kept under one mutex.
 * Tests queue receive steps (data pieces, would-block, failures) and send steps (take limits,
 * would-block, failures). Each call uses up the front step, records itself, and appends the bytes
 * it takes to the socket's wire. While alive, the network puts its own error and connection
 * objects into CurrentPlatform and registers itself in g_network, so only one may serve the static
 * functions at a time. ReadAsMessenger drives any recv function with header-then-body framing, and
 * the last helpers build little-endian packets for scripts.
 */
#include "ScriptedSocket.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"

namespace zk::test {
namespace {

// Thread-local, so each thread's calls see only their own code, the way Winsock keeps it per
// thread.
thread_local int t_socketError = 0;

// The network that the static underlying functions serve. Set and cleared on
// the test's main thread while no hook runs.
ScriptedNetwork* g_network = nullptr;

// Flag bit that DoRecv tests: when set, data is copied but left in the piece for the next call.
constexpr int kPeek = 2;

}  // namespace

int FakeSocketErrors::Last() {
    return t_socketError;
}

void FakeSocketErrors::SetLast(int code) {
    t_socketError = code;
}

// The id is the handle's bytes followed by its generation's bytes, so the same handle value after
// Reconnect gives a different id. operator[] inserts 0 for a handle never seen, so such a handle
// counts as an open first connection.
bool FakeConnections::Identify(SocketHandle socket, ConnectionId& id) {
    const std::lock_guard lock(m_mutex);
    const int generation = m_generation[socket];
    if (generation < 0) {
        return false;
    }
    id = ConnectionId{};
    std::memcpy(id.bytes, &socket, sizeof socket);
    std::memcpy(id.bytes + sizeof socket, &generation, sizeof generation);
    id.size = sizeof socket + sizeof generation;
    return true;
}

void FakeConnections::Reconnect(SocketHandle socket) {
    const std::lock_guard lock(m_mutex);
    int& generation = m_generation[socket];
    // Reconnecting a closed handle continues past the magnitude it had. For example, 1 closed
    // becomes -1, and reconnecting gives 2; 3 closed becomes -3, and reconnecting gives 4.
    generation = generation < 0 ? -generation + 1 : generation + 1;
}

void FakeConnections::Close(SocketHandle socket) {
    const std::lock_guard lock(m_mutex);
    int& generation = m_generation[socket];
    // A positive generation keeps its magnitude as a negative value so a later Reconnect can step
    // past it. A handle at 0 or already negative is set to -1.
    generation = generation <= 0 ? -1 : -generation;
}

// Saves the platform's current error and connection objects so the destructor can put them back,
// and clears this thread's code so no earlier code leaks into the test.
ScriptedNetwork::ScriptedNetwork() {
    m_previousErrors = CurrentPlatform().socketErrors;
    CurrentPlatform().socketErrors = &m_errors;
    m_previousConnections = CurrentPlatform().connections;
    CurrentPlatform().connections = &m_connections;
    t_socketError = 0;
    g_network = this;
}

// g_network is cleared first, so a static Recv or Send made from now on returns -1 instead of
// touching this object.
ScriptedNetwork::~ScriptedNetwork() {
    g_network = nullptr;
    CurrentPlatform().socketErrors = m_previousErrors;
    CurrentPlatform().connections = m_previousConnections;
}

void ScriptedNetwork::Arrive(SocketHandle socket, const Bytes& bytes) {
    Arrive(socket, bytes, 0, bytes.size());
}

// An empty or inverted range queues nothing. Otherwise bytes [from, to) become one piece that recv
// calls consume in order.
void ScriptedNetwork::Arrive(SocketHandle socket, const Bytes& bytes, std::size_t from,
                             std::size_t to) {
    if (from >= to) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_streams[socket].recvScript.push_back({Step::Kind::kData,
                                            Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                  bytes.begin() + static_cast<std::ptrdiff_t>(to)),
                                            0});
}

void ScriptedNetwork::RecvWouldBlock(SocketHandle socket) {
    const std::lock_guard lock(m_mutex);
    m_streams[socket].recvScript.push_back({Step::Kind::kWouldBlock, {}, 0});
}

void ScriptedNetwork::RecvFails(SocketHandle socket, int code) {
    const std::lock_guard lock(m_mutex);
    m_streams[socket].recvScript.push_back({Step::Kind::kFail, {}, code});
}

void ScriptedNetwork::SetDrainedBehaviour(SocketHandle socket, bool wouldBlockWhenDrained) {
    const std::lock_guard lock(m_mutex);
    m_streams[socket].wouldBlockWhenDrained = wouldBlockWhenDrained;
}

void ScriptedNetwork::NumberRecvErrorCodes(bool on) {
    const std::lock_guard lock(m_mutex);
    m_numberCodes = on;
}

// A socket with no stream at all counts as done.
bool ScriptedNetwork::RecvScriptDone(SocketHandle socket) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_streams.find(socket);
    return it == m_streams.end() || it->second.recvScript.empty();
}

// Only the scripts are cleared. The wire and the drained behaviour stay. The lock is released
// before the connection update, which takes its own mutex.
void ScriptedNetwork::Reconnect(SocketHandle socket) {
    {
        const std::lock_guard lock(m_mutex);
        Stream& stream = m_streams[socket];
        stream.recvScript.clear();
        stream.sendScript.clear();
    }
    m_connections.Reconnect(socket);
}

void ScriptedNetwork::Close(SocketHandle socket) {
    {
        const std::lock_guard lock(m_mutex);
        Stream& stream = m_streams[socket];
        stream.recvScript.clear();
        stream.sendScript.clear();
    }
    m_connections.Close(socket);
}

// Example: [data "ab", would-block, data "cd"] first loses the would-block, then merges into [data
// "abcd"]. [data, fail] or a lone piece returns false and is left unchanged.
bool ScriptedNetwork::ArriveNext(SocketHandle socket) {
    const std::lock_guard lock(m_mutex);
    std::deque<Step>& script = m_streams[socket].recvScript;
    // A "nothing yet" between the two pieces is over once time has passed.
    if (script.size() >= 3 && script[0].kind == Step::Kind::kData &&
        script[1].kind == Step::Kind::kWouldBlock && script[2].kind == Step::Kind::kData) {
        script.erase(script.begin() + 1);
    }
    if (script.size() < 2 || script[0].kind != Step::Kind::kData ||
        script[1].kind != Step::Kind::kData) {
        return false;
    }
    script[0].bytes.insert(script[0].bytes.end(), script[1].bytes.begin(), script[1].bytes.end());
    script.erase(script.begin() + 1);
    return true;
}

// Returns 0 when the script is empty or a would-block or failure step is next, so readiness is
// reported only for data.
std::size_t ScriptedNetwork::Buffered(SocketHandle socket) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_streams.find(socket);
    if (it == m_streams.end() || it->second.recvScript.empty() ||
        it->second.recvScript.front().kind != Step::Kind::kData) {
        return 0;
    }
    return it->second.recvScript.front().bytes.size();
}

void ScriptedNetwork::SendTakes(SocketHandle socket, int count) {
    const std::lock_guard lock(m_mutex);
    m_streams[socket].sendScript.push_back({Step::Kind::kTake, {}, count});
}

void ScriptedNetwork::SendWouldBlock(SocketHandle socket) {
    const std::lock_guard lock(m_mutex);
    m_streams[socket].sendScript.push_back({Step::Kind::kWouldBlock, {}, 0});
}

void ScriptedNetwork::SendFails(SocketHandle socket, int code) {
    const std::lock_guard lock(m_mutex);
    m_streams[socket].sendScript.push_back({Step::Kind::kFail, {}, code});
}

Bytes ScriptedNetwork::Wire(SocketHandle socket) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_streams.find(socket);
    return it == m_streams.end() ? Bytes{} : it->second.wire;
}

std::vector<SocketCall> ScriptedNetwork::RecvCalls() const {
    const std::lock_guard lock(m_mutex);
    return m_recvCalls;
}

std::vector<SocketCall> ScriptedNetwork::SendCalls() const {
    const std::lock_guard lock(m_mutex);
    return m_sendCalls;
}

// With no network installed, this returns -1 and leaves the error code untouched.
int ZK_STDCALL ScriptedNetwork::Recv(SocketHandle socket, char* buffer, int length, int flags) {
    return g_network != nullptr ? g_network->DoRecv(socket, buffer, length, flags) : -1;
}

int ZK_STDCALL ScriptedNetwork::Send(SocketHandle socket, const char* buffer, int length,
                                     int flags) {
    return g_network != nullptr ? g_network->DoSend(socket, buffer, length, flags) : -1;
}

// Work is done under the lock. The error code is written after the lock is released, into the
// calling thread's thread-local code.
int ScriptedNetwork::DoRecv(SocketHandle socket, char* buffer, int length, int flags) {
    int result = 0;
    int code = 0;
    bool setCode = false;
    {
        const std::lock_guard lock(m_mutex);
        Stream& stream = m_streams[socket];
        // An empty script means end of stream (0) unless the socket was set to report would-block
        // when drained.
        if (stream.recvScript.empty()) {
            if (stream.wouldBlockWhenDrained) {
                result = -1;
                code = FakeSocketErrors::kWouldBlock;
                setCode = true;
            }
        } else {
            Step& step = stream.recvScript.front();
            switch (step.kind) {
                case Step::Kind::kData: {
                    // A negative length is treated as 0. Example: a 10-byte piece read with length
                    // 8 gives 8, then 2, and only then is the piece popped.
                    const std::size_t n =
                        std::min(static_cast<std::size_t>(std::max(length, 0)), step.bytes.size());
                    std::memcpy(buffer, step.bytes.data(), n);
                    result = static_cast<int>(n);
                    if ((flags & kPeek) == 0) {
                        step.bytes.erase(step.bytes.begin(),
                                         step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
                        if (step.bytes.empty()) {
                            stream.recvScript.pop_front();
                        }
                    }
                    break;
                }
                // Would-block and failure steps apply to one call each.
                case Step::Kind::kWouldBlock:
                    result = -1;
                    code = FakeSocketErrors::kWouldBlock;
                    setCode = true;
                    stream.recvScript.pop_front();
                    break;
                default:
                    result = -1;
                    code = step.value;
                    setCode = true;
                    stream.recvScript.pop_front();
                    break;
            }
        }
        // The call is recorded with its result before numbering, so the first recv ever made gets
        // code 1. The number replaces only an unset code, so scripted would-block and failure
        // codes win.
        m_recvCalls.push_back({socket, length, flags, result});
        if (m_numberCodes && !setCode) {
            code = static_cast<int>(m_recvCalls.size());
            setCode = true;
        }
    }
    if (setCode) {
        m_errors.SetLast(code);
    }
    return result;
}

// With no send step queued, the whole buffer is taken. Example: length 120 against a take of 7
// appends 7 bytes and returns 7.
int ScriptedNetwork::DoSend(SocketHandle socket, const char* buffer, int length, int flags) {
    int result = 0;
    int code = 0;
    {
        const std::lock_guard lock(m_mutex);
        Stream& stream = m_streams[socket];
        int take = length;
        if (!stream.sendScript.empty()) {
            // Copied before pop_front, which destroys the front element.
            const Step step = stream.sendScript.front();
            stream.sendScript.pop_front();
            if (step.kind == Step::Kind::kTake) {
                take = std::min(length, step.value);
            } else {
                take = -1;
                code = step.kind == Step::Kind::kWouldBlock ? FakeSocketErrors::kWouldBlock
                                                            : step.value;
            }
        }
        if (take >= 0) {
            stream.wire.insert(stream.wire.end(), buffer, buffer + take);
            result = take;
        } else {
            result = -1;
        }
        m_sendCalls.push_back({socket, length, flags, result});
    }
    // A successful send leaves the thread's code as it was.
    if (result < 0) {
        m_errors.SetLast(code);
    }
    return result;
}

MessengerReadResult ReadAsMessenger(RecvFunction recv, SocketHandle socket, std::size_t maxPackets,
                                    std::size_t bodyChunk) {
    MessengerReadResult out;
    enum class Status { kComplete, kClosed, kClosedInside, kFailed };
    // Shared by header and body reads and reset on any progress. More than 1000 would-blocks or
    // interrupts in a row end the read as failed with the last code.
    std::size_t stuck = 0;
    const auto readExactly = [&](std::uint8_t* buffer, std::size_t size, std::size_t chunk,
                                 bool inBody) {
        std::size_t got = 0;
        while (got < size) {
            std::size_t ask = size - got;
            if (chunk != 0) {
                ask = std::min(ask, chunk);
            }
            // Example: an 8-byte body asks for 7 and then 1. A 20-byte body with chunk 8 asks for
            // 7, 7 and then 6.
            if (inBody && ask == 8) {
                ask = 7;
            }
            const int n =
                recv(socket, reinterpret_cast<char*>(buffer + got), static_cast<int>(ask), 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                stuck = 0;
            } else if (n == 0) {
                // kClosed only when this read got nothing. For a header, that is a clean end
                // between packets.
                return got == 0 ? Status::kClosed : Status::kClosedInside;
            } else {
                // Read through CurrentPlatform, which points at the network's error object while
                // one is installed.
                const int code = CurrentPlatform().socketErrors->Last();
                const bool again = code == FakeSocketErrors::kWouldBlock ||
                                   code == FakeSocketErrors::kInterrupted;
                if (!again || ++stuck > 1000) {
                    out.error = code;
                    return Status::kFailed;
                }
                ++out.wouldBlocks;
            }
        }
        return Status::kComplete;
    };
    while (out.packets.size() < maxPackets) {
        std::uint8_t header[8];
        Status status = readExactly(header, sizeof header, 0, false);
        if (status != Status::kComplete) {
            out.end = status == Status::kClosed         ? MessengerReadResult::End::kClosed
                      : status == Status::kClosedInside ? MessengerReadResult::End::kMidPacket
                                                        : MessengerReadResult::End::kFailed;
            return out;
        }
        ReadPacket packet;
        packet.type = LoadLe32(header);
        const std::uint32_t length = LoadLe32(header + 4);
        // A length above 1 MiB ends the read as failed without reading the body, and error stays
        // 0.
        if (length > (1U << 20)) {
            out.end = MessengerReadResult::End::kFailed;
            return out;
        }
        packet.body.resize(length);
        if (length != 0) {
            status = readExactly(packet.body.data(), length, bodyChunk, true);
            if (status != Status::kComplete) {
                // The header was already read, so a close inside the body, even before its first
                // byte, counts as mid-packet.
                out.end = status == Status::kFailed ? MessengerReadResult::End::kFailed
                                                    : MessengerReadResult::End::kMidPacket;
                return out;
            }
        }
        out.packets.push_back(std::move(packet));
    }
    return out;
}

Bytes Le32(std::uint32_t value) {
    Bytes out(4);
    StoreLe32(out.data(), value);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes TextBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The 8-byte header is the type, then the body length, each little-endian, followed by the body.
Bytes Packet(std::uint32_t type, const Bytes& body) {
    return Join({Le32(type), Le32(static_cast<std::uint32_t>(body.size())), body});
}

// A type 10 body holds the sender, two fixed words, the class, the NUL-terminated text, and then
// the option bytes.
Bytes ReceivedMessage(std::uint32_t sender, std::string_view text, const Bytes& options,
                      std::uint32_t messageClass) {
    return Packet(10, Join({Le32(sender), Le32(0x77), Le32(1700000000), Le32(messageClass),
                            TextBytes(text), Bytes{0}, options}));
}

// A type 11 body holds the recipient, sequence and class, followed by the NUL-terminated text and
// the option bytes.
Bytes SentMessage(std::uint32_t recipient, std::string_view text, const Bytes& options,
                  std::uint32_t messageClass, std::uint32_t sequence) {
    return Packet(11, Join({Le32(recipient), Le32(sequence), Le32(messageClass), TextBytes(text),
                            Bytes{0}, options}));
}

}  // namespace zk::test
