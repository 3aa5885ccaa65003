/*
 * Keeps the calling thread handling its window messages while it waits. PumpPending empties the
 * queue without blocking. WaitPumping alternates MsgWaitForMultipleObjects with that emptying
 * until the handle is signalled or the deadline passes.
 */
#include "win32/messenger/Pump.h"

namespace zk::testbed::win32 {

void PumpPending() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Handed back to the thread's own loop, which ends on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

bool WaitPumping(HANDLE handle, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // The time left is worked out again on each round, so handling messages never stretches
        // the wait. For example, a 30 ms wait that spent 20 ms pumping waits 10 ms more.
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD count = handle != nullptr ? 1 : 0;
        const DWORD result = MsgWaitForMultipleObjects(count, handle != nullptr ? &handle : nullptr,
                                                       FALSE, left, QS_ALLINPUT);
        if (handle != nullptr && result == WAIT_OBJECT_0) {
            return true;
        }
        // The index one past the handles means input arrived for this thread. With a null handle,
        // count is 0, so WAIT_OBJECT_0 itself means messages. After pumping, the wait resumes with
        // the time still left.
        if (result == WAIT_OBJECT_0 + count) {
            PumpPending();
            continue;
        }
        // Reached only when no message is waiting. Once the deadline has passed, any remaining
        // result ends the wait as a timeout.
        if (result == WAIT_TIMEOUT || left == 0) {
            return false;
        }
        if (result == WAIT_FAILED) {
            return false;
        }
    }
}

}  // namespace zk::testbed::win32
