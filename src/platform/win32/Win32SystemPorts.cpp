// Threads and SocketErrors on Windows.

// Winsock 2 before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/Win32Ports.h"

namespace zk {
namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
    HMODULE library;  // a reference to the module of this code, the thread's own
};

// Runs the body, then lets go of the thread's reference to the library and
// ends in one step: an unload that this release lets happen runs after the
// thread has left the library's code.
unsigned __stdcall RunThread(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    copy.body(copy.argument);
    FreeLibraryAndExitThread(copy.library, 0);
}

}  // namespace

// A detached thread, as _beginthread starts one: its handle is closed at once
// and nobody waits for it. _beginthreadex rather than CreateThread, so that
// the C run-time's per-thread data is set up (msvcrt releases it when the
// thread ends, whichever way it ends); rather than _beginthread, because its
// handle may already be stale when it returns. The thread holds a reference
// to the library that holds this code: a host that frees the library while
// the thread runs unloads it only once the thread is gone, and the unload
// never waits for a thread under the loader lock.
bool Win32Threads::Start(void (*body)(void*), void* argument) {
    if (body == nullptr) {
        return false;
    }
    HMODULE library = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&RunThread), &library)) {
        return false;
    }
    auto* start = new (std::nothrow) ThreadStart{body, argument, library};
    if (start == nullptr) {
        FreeLibrary(library);
        return false;
    }
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &RunThread, start, 0, nullptr);
    if (thread == 0) {
        delete start;
        FreeLibrary(library);
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

// Winsock keeps its error code per thread; the hooks read it after calling the
// underlying recv or send and give it back to the messenger unchanged.
int Win32SocketErrors::Last() {
    return WSAGetLastError();
}

void Win32SocketErrors::SetLast(int code) {
    WSASetLastError(code);
}

bool Win32SocketErrors::IsWouldBlock(int code) {
    return code == WSAEWOULDBLOCK;
}

bool Win32SocketErrors::IsInterrupted(int code) {
    return code == WSAEINTR;
}

int Win32SocketErrors::InvalidArgumentCode() {
    return WSAEINVAL;
}

int Win32SocketErrors::TimedOutCode() {
    return WSAETIMEDOUT;
}

// A connection is told by its two addresses: a socket closed and another one
// connected with the same handle value has a new local port at least.
bool Win32SocketConnections::Identify(SocketHandle socket, ConnectionId& id) {
    const auto handle = static_cast<SOCKET>(socket);
    sockaddr_storage local{};
    sockaddr_storage remote{};
    int localSize = sizeof local;
    int remoteSize = sizeof remote;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(handle, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
        return false;
    }
    localSize = std::min<int>(localSize, sizeof id.bytes / 2);
    remoteSize = std::min<int>(remoteSize, sizeof id.bytes / 2);
    id = ConnectionId{};
    std::memcpy(id.bytes, &local, static_cast<std::size_t>(localSize));
    std::memcpy(id.bytes + localSize, &remote, static_cast<std::size_t>(remoteSize));
    id.size = static_cast<std::uint32_t>(localSize + remoteSize);
    return true;
}

}  // namespace zk
