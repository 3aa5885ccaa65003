// Threads and SocketErrors on Linux.

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/posix/PosixPorts.h"

namespace zk {
namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
    std::atomic<bool>* done;
};

void* RunThread(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    copy.body(copy.argument);
    copy.done->store(true);
    return nullptr;
}

}  // namespace

struct PosixThreads::Started {
    pthread_t thread;
    std::unique_ptr<std::atomic<bool>> done;
};

PosixThreads::PosixThreads() = default;

// The threads still there are at their end (the plugin's end has waited for
// its settings thread): each is joined once its body has returned, so that
// none runs the library's code after it is unloaded. One that does not come
// to its end in time (the process exiting without unloading the library
// first) is left to run.
PosixThreads::~PosixThreads() {
    const std::lock_guard lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (Started& started : m_threads) {
        while (!started.done->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (started.done->load()) {
            pthread_join(started.thread, nullptr);
        } else {
            pthread_detach(started.thread);
        }
    }
    m_threads.clear();
}

// A thread as _beginthread starts one: the caller never joins it. The adapter
// does, once it has ended (at the next start, or when the library goes), so
// that no thread is left running the library's last instructions when it is
// unloaded, as Windows keeps a DLL loaded for a thread that _beginthread
// started until that thread has ended.
bool PosixThreads::Start(void (*body)(void*), void* argument) {
    if (body == nullptr) {
        return false;
    }
    const std::lock_guard lock(m_mutex);
    // The threads that have ended are joined now.
    std::erase_if(m_threads, [](Started& started) {
        if (!started.done->load()) {
            return false;
        }
        pthread_join(started.thread, nullptr);
        return true;
    });
    auto done = std::make_unique<std::atomic<bool>>(false);
    auto* start = new (std::nothrow) ThreadStart{body, argument, done.get()};
    if (start == nullptr) {
        return false;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
        delete start;
        return false;
    }
    m_threads.push_back(Started{thread, std::move(done)});
    return true;
}

// The socket functions report through errno, which is per thread like
// WSAGetLastError.
int PosixSocketErrors::Last() {
    return errno;
}

void PosixSocketErrors::SetLast(int code) {
    errno = code;
}

bool PosixSocketErrors::IsWouldBlock(int code) {
    return code == EWOULDBLOCK || code == EAGAIN;
}

bool PosixSocketErrors::IsInterrupted(int code) {
    return code == EINTR;
}

int PosixSocketErrors::InvalidArgumentCode() {
    return EINVAL;
}

int PosixSocketErrors::TimedOutCode() {
    return ETIMEDOUT;
}

// A connection is told by its two addresses: a socket closed and another one
// connected on the same descriptor has a new local port at least.
bool PosixSocketConnections::Identify(SocketHandle socket, ConnectionId& id) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
        return false;
    }
    localSize = std::min<socklen_t>(localSize, sizeof id.bytes / 2);
    remoteSize = std::min<socklen_t>(remoteSize, sizeof id.bytes / 2);
    id = ConnectionId{};
    std::memcpy(id.bytes, &local, localSize);
    std::memcpy(id.bytes + localSize, &remote, remoteSize);
    id.size = localSize + remoteSize;
    return true;
}

}  // namespace zk
