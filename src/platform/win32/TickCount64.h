#pragma once
// A 64-bit millisecond tick count made from the 32-bit one, which wraps every
// 49.7 days: what GetTickCount64 gives on Windows Vista and later, for
// Windows XP, which has only GetTickCount (see Win32TickCount64.cpp). No
// windows.h here: the arithmetic is tested on every platform.

#include <atomic>
#include <cstdint>

namespace zk {

// A reading at most this far behind the last count handed out was taken
// before it (by a thread that lost the race to publish its reading); one
// further behind is a reading after the 32-bit counter wrapped.
inline constexpr std::uint32_t kStaleTickWindow = 60'000;

// The 64-bit count for the 32-bit reading `now`, given `last`, the last count
// handed out (0 at first), which it advances. Counts never go backward: a
// stale reading gives the last count. A wrap is seen as long as two calls are
// less than 49.7 days apart; the waits that measure themselves with it are
// far shorter, and only differences between counts matter to them.
inline std::uint64_t ExtendTickCount(std::uint32_t now, std::atomic<std::uint64_t>& last) {
    std::uint64_t seen = last.load(std::memory_order_relaxed);
    for (;;) {
        const auto low = static_cast<std::uint32_t>(seen);
        const std::uint32_t ahead = now - low;  // modulo 2^32: across a wrap too
        if (ahead == 0 || std::uint32_t{low - now} <= kStaleTickWindow) {
            return seen;
        }
        const std::uint64_t next = seen + ahead;
        if (last.compare_exchange_weak(seen, next, std::memory_order_relaxed)) {
            return next;
        }
    }
}

}  // namespace zk
