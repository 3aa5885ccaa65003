#include "platform/posix/PosixPlatform.h"

#include "platform/posix/PosixPorts.h"

namespace zk {

void InstallPosixPlatform() {
    // The adapters keep no state of their own, except the threads they
    // started and the dialogs that run; they live as long as the library, so
    // the ports never dangle while a late thread still runs. (The settings
    // thread ends before the library's end has finished, and the threads'
    // adapter, destroyed with the library, joins it.)
    static PosixModuleLookup modules;
    static PosixThreads threads;
    static PosixSocketErrors socketErrors;
    static PosixSocketConnections connections;
    Platform& platform = CurrentPlatform();
    platform.modules = &modules;
    platform.threads = &threads;
    platform.socketErrors = &socketErrors;
    platform.connections = &connections;
    InstallWindowSystemPorts();
}

}  // namespace zk
