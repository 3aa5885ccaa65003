// The socket hooks on traffic they do not rewrite, against a direct call of
// the underlying function in the same run, over a real local socket pair, so
// that a call costs what the messenger's calls cost: a system call.
//
//   BM_Recv_Direct / BM_Recv_Hook    reading a status packet (type 2, 16-byte
//                                    body) as the messenger does: the 8-byte
//                                    header, then the body; two calls a packet
//   BM_Send_Direct / BM_Send_Hook    sending that packet in one call
//   ..._HookInactive                 the same with the plugin switched off
//
// Goal: a hook costs under 1.1 times the direct call and allocates nothing.
// This program replaces the global operator new to count allocations; each
// hook benchmark reports "allocations" (per call) and fails when it is not 0.
// The ratios of the medians are in bench/README.md.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

struct SocketPair {
    int messenger = -1;  // the messenger's end
    int server = -1;
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
            std::abort();
        }
        messenger = ends[0];
        server = ends[1];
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

void ReportAllocations(benchmark::State& state, std::size_t before, std::size_t calls) {
    const std::size_t allocations = g_allocations.load() - before;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(calls));
    if (allocations != 0) {
        state.SkipWithError("the hook allocated memory");
    }
}

void RunRecv(benchmark::State& state, zk::host::RecvFn recv, bool active, bool count) {
    g_recv = recv;
    zk::g_underlyingRecv = &RealRecv;
    SetActive(active);
    SocketPair pair;
    std::array<char, kPacketSize * kBatch> batch{};
    for (std::size_t i = 0; i < kBatch; ++i) {
        const auto packet = StatusPacket();
        std::memcpy(batch.data() + i * kPacketSize, packet.data(), kPacketSize);
    }
    std::array<char, kPacketSize> buffer{};
    std::size_t left = 0;
    const std::size_t before = g_allocations.load();
    std::size_t calls = 0;
    for (auto _ : state) {
        if (left == 0) {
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

void RunSend(benchmark::State& state, zk::host::SendFn send, bool active, bool count) {
    g_send = send;
    zk::g_underlyingSend = &RealSend;
    SetActive(active);
    SocketPair pair;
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
        benchmark::DoNotOptimize(g_send(static_cast<zk::SocketHandle>(pair.messenger),
                                        packet.data(), static_cast<int>(packet.size()), 0));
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

BENCHMARK(BM_Recv_Direct);
BENCHMARK(BM_Recv_Hook);
BENCHMARK(BM_Recv_HookInactive);
BENCHMARK(BM_Send_Direct);
BENCHMARK(BM_Send_Hook);
BENCHMARK(BM_Send_HookInactive);

}  // namespace
