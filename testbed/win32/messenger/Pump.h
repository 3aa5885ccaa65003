#pragma once
// Waiting on the messenger's window thread. The thread that owns the
// messenger's windows must keep handling messages while it waits: other
// threads (the connection's reader, a plugin's settings dialog) send messages
// to its windows and wait for them to be handled, so a wait that stopped the
// messages would deadlock.

#include <windows.h>

namespace zk::testbed::win32 {

// Waits until `handle` is signalled (true) or `timeoutMs` has passed (false),
// handling the thread's messages meanwhile. With a null handle it only lets
// the time pass.
bool WaitPumping(HANDLE handle, DWORD timeoutMs);

// Handles the messages waiting for the calling thread, without waiting.
void PumpPending();

}  // namespace zk::testbed::win32
