#include "platform/HoldCheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zk {
namespace {

// In the static TLS block of each thread (initial-exec), not one allocated
// for the library: the host unloads the plugin while threads that counted
// here still run, and a dynamic block freed with the library left a dangling
// entry that the leak checker of the test builds then read at exit.
#if defined(__ELF__)
#define ZK_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
#define ZK_STATIC_TLS
#endif
thread_local int t_held ZK_STATIC_TLS = 0;

void BuildsOwnBreachHandler(const char* what, int held) {
#if defined(ZK_HOLD_CHECKS)
    std::fprintf(stderr,
                 "zamkowiec: %s called while this thread holds %d lock(s) or socket "
                 "state: a message loop inside it could wait for them for good\n",
                 what, held);
    std::abort();
#else
    static_cast<void>(what);
    static_cast<void>(held);
#endif
}

std::atomic<HoldBreachHandler> g_handler{nullptr};

}  // namespace

void HeldHere() {
    ++t_held;
}

void ReleasedHere() {
    --t_held;
}

int HeldCount() {
    return t_held;
}

void NothingHeldHere(const char* what) {
    const int held = t_held;
    if (held <= 0) {
        return;
    }
    const HoldBreachHandler handler = g_handler.load();
    (handler != nullptr ? handler : &BuildsOwnBreachHandler)(what, held);
}

HoldBreachHandler SetHoldBreachHandler(HoldBreachHandler handler) {
    return g_handler.exchange(handler);
}

}  // namespace zk
