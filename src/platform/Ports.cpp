#include "platform/Ports.h"

namespace zk {

Platform& CurrentPlatform() {
    static Platform platform;
    return platform;
}

}  // namespace zk
