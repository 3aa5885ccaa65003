/*
 * Holds the single Platform the adapters fill, and reads the last socket error through its
 * socket-errors port, answering false when that port is unset.
 */
#include "platform/Ports.h"

#include <algorithm>

namespace zk {

Platform& CurrentPlatform() {
    static Platform platform;
    return platform;
}

bool LastSocketErrorIsWouldBlock() {
    SocketErrors* errors = CurrentPlatform().socketErrors;
    return errors != nullptr && errors->IsWouldBlock(errors->Last());
}

bool LastSocketErrorIsTransient() {
    SocketErrors* errors = CurrentPlatform().socketErrors;
    if (errors == nullptr) {
        return false;
    }
    const int code = errors->Last();
    return errors->IsWouldBlock(code) || errors->IsInterrupted(code);
}

bool ConnectionId::operator==(const ConnectionId& other) const {
    // Equal only when both sizes match and the first size bytes match; bytes past size are
    // ignored.
    return size == other.size && std::equal(bytes, bytes + size, other.bytes);
}

}  // namespace zk
