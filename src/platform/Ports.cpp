#include "platform/Ports.h"

namespace zk {

Platform& CurrentPlatform() {
    static Platform platform;
    return platform;
}

bool LastSocketErrorIsWouldBlock() {
    SocketErrors* errors = CurrentPlatform().socketErrors;
    return errors != nullptr && errors->IsWouldBlock(errors->Last());
}

}  // namespace zk
