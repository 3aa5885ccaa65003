#include "platform/HoldCheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zk {
namespace {

thread_local int t_held = 0;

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
