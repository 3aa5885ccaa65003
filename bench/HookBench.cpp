// The socket hooks on traffic they do not rewrite, against a direct call of
// the underlying function in the same run, over a real local socket pair, so
// that a call costs what the messenger's calls cost: a system call.
//
//   BM_Recv_Direct / BM_Recv_Hook    reading a status packet (type 2, 16-byte
//                                    body) as the messenger does: the 8-byte
//                                    header, then the body; two calls a packet
//   BM_Send_Direct / BM_Send_Hook    sending that packet in one call
//   ..._HookInactive                 the same with the plugin switched off
//   BM_RecvNonBlocking_*             the same reads on a non-blocking socket,
//                                    as a messenger driven by readiness reads:
//                                    header and body while packets are there,
//                                    and once the socket is drained one more
//                                    header read that would block
//   BM_SendNonBlocking_*             sending on a non-blocking socket
//   BM_Paired_RecvNonBlocking,       the non-blocking reads and sends, plugin
//   BM_Paired_SendNonBlocking        active, hook and direct call in one loop:
//                                    a batch through each, their order swapped
//                                    every iteration, each batch timed by the
//                                    thread's CPU clock, so that load from
//                                    elsewhere on the machine falls on both
//                                    alike; counter "ratio" (hook / direct)
//
// Goal: a hook costs under 1.1 times the direct call (1.05 on a non-blocking
// socket) and allocates nothing.
// This program replaces the global operator new to count allocations; each
// hook benchmark reports "allocations" (per call) and fails when it is not 0.
// The ratios of the medians are in bench/README.md.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "intercept/SocketHooks.h"
#include "state/PluginState.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

void* CountedAllocation(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    std::abort();
}

}  // namespace

void* operator new(std::size_t size) {
    return CountedAllocation(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::size_t kBodySize = 16;
constexpr std::size_t kPacketSize = 8 + kBodySize;
// Packets written to the socket at once, ahead of the reads (well within the
// socket's buffer); the one write per batch is part of both variants.
constexpr std::size_t kBatch = 512;
// Packets sent before the other end drains them in one read. Each small send
// occupies a whole buffer of the local socket's send allowance, so the batch
// is small enough never to block.
constexpr std::size_t kSendBatch = 64;

int ZK_STDCALL RealRecv(zk::SocketHandle socket, char* buffer, int length, int flags) {
    return static_cast<int>(
        ::recv(static_cast<int>(socket), buffer, static_cast<std::size_t>(length), flags));
}

int ZK_STDCALL RealSend(zk::SocketHandle socket, const char* buffer, int length, int flags) {
    return static_cast<int>(
        ::send(static_cast<int>(socket), buffer, static_cast<std::size_t>(length), flags));
}

// The functions the messenger calls, through a pointer it cannot see through.
zk::host::RecvFn volatile g_recv = nullptr;
zk::host::SendFn volatile g_send = nullptr;

enum class Blocking { kBlocking, kNonBlocking };

struct SocketPair {
    int messenger = -1;  // the messenger's end
    int server = -1;
    explicit SocketPair(Blocking blocking) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
            std::abort();
        }
        messenger = ends[0];
        server = ends[1];
        if (blocking == Blocking::kNonBlocking &&
            ::fcntl(messenger, F_SETFL, ::fcntl(messenger, F_GETFL) | O_NONBLOCK) != 0) {
            std::abort();
        }
    }
    ~SocketPair() {
        ::close(messenger);
        ::close(server);
    }
};

void SetActive(bool active) {
    zk::PluginState& state = zk::TheState();
    const std::lock_guard lock(state.mutex);
    state.pluginActive = active ? 1 : 0;
}

// A status packet: type 2, the contact's number and status, and 8 more bytes.
std::array<char, kPacketSize> StatusPacket() {
    std::array<char, kPacketSize> packet{};
    packet[0] = 2;
    packet[4] = static_cast<char>(kBodySize);
    packet[8] = 0x39;
    packet[12] = 2;
    return packet;
}

// kBatch status packets back to back, as the server writes them.
using Batch = std::array<char, kPacketSize * kBatch>;

Batch StatusPackets() {
    Batch batch{};
    for (std::size_t i = 0; i < kBatch; ++i) {
        const auto packet = StatusPacket();
        std::memcpy(batch.data() + i * kPacketSize, packet.data(), kPacketSize);
    }
    return batch;
}

void ReportAllocations(benchmark::State& state, std::size_t before, std::size_t calls) {
    const std::size_t allocations = g_allocations.load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(calls));
    if (allocations != 0) {
        state.SkipWithError("the hook allocated memory");
    }
}

void RunRecv(benchmark::State& state, zk::host::RecvFn recv, bool active, bool count,
             Blocking blocking = Blocking::kBlocking) {
    g_recv = recv;
    zk::g_underlyingRecv = &RealRecv;
    SetActive(active);
    SocketPair pair(blocking);
    const Batch batch = StatusPackets();
    std::array<char, kPacketSize> buffer{};
    std::size_t left = 0;
    const std::size_t before = g_allocations.load();
    std::size_t calls = 0;
    for (auto _ : state) {
        if (left == 0) {
            if (blocking == Blocking::kNonBlocking) {
                // Readiness-driven, the messenger reads until the socket
                // would block: the header read after the last packet.
                const int none =
                    g_recv(static_cast<zk::SocketHandle>(pair.messenger), buffer.data(), 8, 0);
                if (none != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    state.SkipWithError("a drained socket did not say it would block");
                    break;
                }
                ++calls;
            }
            if (::write(pair.server, batch.data(), batch.size()) !=
                static_cast<ssize_t>(batch.size())) {
                state.SkipWithError("cannot fill the socket");
                break;
            }
            left = kBatch;
        }
        const int header =
            g_recv(static_cast<zk::SocketHandle>(pair.messenger), buffer.data(), 8, 0);
        const int body = g_recv(static_cast<zk::SocketHandle>(pair.messenger), buffer.data() + 8,
                                static_cast<int>(kBodySize), 0);
        benchmark::DoNotOptimize(header + body);
        --left;
        calls += 2;
    }
    if (count) {
        ReportAllocations(state, before, calls);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    SetActive(false);
}

void RunSend(benchmark::State& state, zk::host::SendFn send, bool active, bool count,
             Blocking blocking = Blocking::kBlocking) {
    g_send = send;
    zk::g_underlyingSend = &RealSend;
    SetActive(active);
    SocketPair pair(blocking);
    const auto packet = StatusPacket();
    std::array<char, kPacketSize * kSendBatch> drain{};
    std::size_t sent = 0;
    const std::size_t before = g_allocations.load();
    std::size_t calls = 0;
    for (auto _ : state) {
        if (sent == kSendBatch) {
            std::size_t got = 0;
            while (got < drain.size()) {
                const ssize_t n = ::read(pair.server, drain.data() + got, drain.size() - got);
                if (n <= 0) {
                    state.SkipWithError("cannot drain the socket");
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            sent = 0;
        }
        if (g_send(static_cast<zk::SocketHandle>(pair.messenger), packet.data(),
                   static_cast<int>(packet.size()), 0) != static_cast<int>(packet.size())) {
            state.SkipWithError("the packet was not sent whole");
            break;
        }
        ++sent;
        ++calls;
    }
    if (count) {
        ReportAllocations(state, before, calls);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    SetActive(false);
}

void BM_Recv_Direct(benchmark::State& state) {
    RunRecv(state, &RealRecv, true, false);
}
void BM_Recv_Hook(benchmark::State& state) {
    RunRecv(state, &zk::RecvHook, true, true);
}
void BM_Recv_HookInactive(benchmark::State& state) {
    RunRecv(state, &zk::RecvHook, false, true);
}
void BM_Send_Direct(benchmark::State& state) {
    RunSend(state, &RealSend, true, false);
}
void BM_Send_Hook(benchmark::State& state) {
    RunSend(state, &zk::SendHook, true, true);
}
void BM_Send_HookInactive(benchmark::State& state) {
    RunSend(state, &zk::SendHook, false, true);
}

void BM_RecvNonBlocking_Direct(benchmark::State& state) {
    RunRecv(state, &RealRecv, true, false, Blocking::kNonBlocking);
}
void BM_RecvNonBlocking_Hook(benchmark::State& state) {
    RunRecv(state, &zk::RecvHook, true, true, Blocking::kNonBlocking);
}
void BM_RecvNonBlocking_HookInactive(benchmark::State& state) {
    RunRecv(state, &zk::RecvHook, false, true, Blocking::kNonBlocking);
}
void BM_SendNonBlocking_Direct(benchmark::State& state) {
    RunSend(state, &RealSend, true, false, Blocking::kNonBlocking);
}
void BM_SendNonBlocking_Hook(benchmark::State& state) {
    RunSend(state, &zk::SendHook, true, true, Blocking::kNonBlocking);
}
void BM_SendNonBlocking_HookInactive(benchmark::State& state) {
    RunSend(state, &zk::SendHook, false, true, Blocking::kNonBlocking);
}

// ---- Paired --------------------------------------------------------------------------

double ThreadCpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Packets per batch of a paired benchmark: small, so that the two sides
// alternate often (a batch takes a few hundred microseconds) while the two
// reads of the clock per batch stay negligible.
constexpr std::size_t kPairedBatch = kSendBatch;

// Fills the non-blocking socket with kPairedBatch packets and reads them as a
// messenger driven by readiness does, through `recv`: header and body of
// each, then the read that would block. The calls made; 0 on a failure.
std::size_t ReadBatch(zk::host::RecvFn recv, const SocketPair& pair, const Batch& batch) {
    const auto socket = static_cast<zk::SocketHandle>(pair.messenger);
    std::array<char, kPacketSize> buffer{};
    constexpr std::size_t kBytes = kPacketSize * kPairedBatch;
    if (::write(pair.server, batch.data(), kBytes) != static_cast<ssize_t>(kBytes)) {
        return 0;
    }
    for (std::size_t i = 0; i < kPairedBatch; ++i) {
        if (recv(socket, buffer.data(), 8, 0) != 8 ||
            recv(socket, buffer.data() + 8, static_cast<int>(kBodySize), 0) !=
                static_cast<int>(kBodySize)) {
            return 0;
        }
    }
    if (recv(socket, buffer.data(), 8, 0) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return 0;
    }
    return 2 * kPairedBatch + 1;
}

// Sends kPairedBatch packets through `send`, then drains the other end. The
// calls made; 0 on a failure.
std::size_t SendBatch(zk::host::SendFn send, const SocketPair& pair) {
    const auto socket = static_cast<zk::SocketHandle>(pair.messenger);
    const auto packet = StatusPacket();
    std::array<char, kPacketSize * kPairedBatch> drain{};
    for (std::size_t i = 0; i < kPairedBatch; ++i) {
        if (send(socket, packet.data(), static_cast<int>(packet.size()), 0) !=
            static_cast<int>(packet.size())) {
            return 0;
        }
    }
    for (std::size_t got = 0; got < drain.size();) {
        const ssize_t n = ::read(pair.server, drain.data() + got, drain.size() - got);
        if (n <= 0) {
            return 0;
        }
        got += static_cast<std::size_t>(n);
    }
    return kPairedBatch;
}

// `direct` and `hook` each run one batch (the calls made, 0 on a failure),
// alternately, with the plugin active.
template <typename Direct, typename Hook>
void RunPaired(benchmark::State& state, Direct direct, Hook hook) {
    SetActive(true);
    double directNs = 0;
    double hookNs = 0;
    std::size_t hookCalls = 0;
    std::size_t allocations = 0;
    bool hookFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool throughHook = (k == 0) == hookFirst;
            const std::size_t allocationsBefore = g_allocations.load();
            const double start = ThreadCpuNanoseconds();
            const std::size_t calls = throughHook ? hook() : direct();
            const double spent = ThreadCpuNanoseconds() - start;
            if (calls == 0) {
                state.SkipWithError("a call failed");
                SetActive(false);
                return;
            }
            if (throughHook) {
                hookNs += spent;
                hookCalls += calls;
                allocations += g_allocations.load() - allocationsBefore;
            } else {
                directNs += spent;
            }
        }
        hookFirst = !hookFirst;
    }
    state.counters["ratio"] = directNs > 0 ? hookNs / directNs : 0;
    state.counters["allocations"] = benchmark::Counter(
        hookCalls > 0 ? static_cast<double>(allocations) / static_cast<double>(hookCalls) : 0);
    if (allocations != 0) {
        state.SkipWithError("the hook allocated memory");
    }
    SetActive(false);
}

void BM_Paired_RecvNonBlocking(benchmark::State& state) {
    zk::g_underlyingRecv = &RealRecv;
    const Batch batch = StatusPackets();
    const SocketPair directPair(Blocking::kNonBlocking);
    const SocketPair hookPair(Blocking::kNonBlocking);
    RunPaired(
        state, [&] { return ReadBatch(&RealRecv, directPair, batch); },
        [&] { return ReadBatch(&zk::RecvHook, hookPair, batch); });
}

void BM_Paired_SendNonBlocking(benchmark::State& state) {
    zk::g_underlyingSend = &RealSend;
    const SocketPair directPair(Blocking::kNonBlocking);
    const SocketPair hookPair(Blocking::kNonBlocking);
    RunPaired(
        state, [&] { return SendBatch(&RealSend, directPair); },
        [&] { return SendBatch(&zk::SendHook, hookPair); });
}

BENCHMARK(BM_Recv_Direct);
BENCHMARK(BM_Recv_Hook);
BENCHMARK(BM_Recv_HookInactive);
BENCHMARK(BM_Send_Direct);
BENCHMARK(BM_Send_Hook);
BENCHMARK(BM_Send_HookInactive);
BENCHMARK(BM_RecvNonBlocking_Direct);
BENCHMARK(BM_RecvNonBlocking_Hook);
BENCHMARK(BM_RecvNonBlocking_HookInactive);
BENCHMARK(BM_SendNonBlocking_Direct);
BENCHMARK(BM_SendNonBlocking_Hook);
BENCHMARK(BM_SendNonBlocking_HookInactive);
BENCHMARK(BM_Paired_RecvNonBlocking);
BENCHMARK(BM_Paired_SendNonBlocking);

}  // namespace
