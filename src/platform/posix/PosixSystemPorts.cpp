// Threads and SocketErrors on Linux.

#include <pthread.h>

#include <cerrno>
#include <new>

#include "platform/posix/PosixPorts.h"

namespace zk {
namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
};

void* RunThread(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    copy.body(copy.argument);
    return nullptr;
}

}  // namespace

// A detached thread, as _beginthread starts one: nobody joins it.
bool PosixThreads::Start(void (*body)(void*), void* argument) {
    if (body == nullptr) {
        return false;
    }
    auto* start = new (std::nothrow) ThreadStart{body, argument};
    if (start == nullptr) {
        return false;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_t thread;
    const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, RunThread, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        delete start;
    }
    return started;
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

}  // namespace zk
