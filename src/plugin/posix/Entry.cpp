// The library's entry on Linux. When the stand-in host loads libzamkowiec.so,
// its constructor puts the posix adapters in place and starts the application
// object; when the host unloads it, its destructor ends it.
//
// The library's long-lived objects are never destroyed, so ExitInstance finds
// the shared state, the address book and the cipher alive whenever it runs.
// The constructor may run before other translation units' initialisers: the
// core has none that are dynamic (its objects are function-local statics or
// constant-initialised), so nothing it uses is initialised after it.
//
// dlopen cannot be made to fail from a constructor, so a plugin that refuses
// to start (no host in the process, or a host without the exports the plugin
// calls) stays loaded but inert: InitInstance has registered no menu item and
// no callback and installed no hook, so the host shows nothing of it and the
// messenger never reaches its code. Its end then does nothing either.

#include "platform/posix/PosixPlatform.h"
#include "plugin/ZamkowiecApp.h"

namespace zk {
namespace {

bool g_started = false;  // the loading thread's only

[[gnu::constructor]] void StartPlugin() {
    InstallPosixPlatform();
    g_started = TheApp().InitInstance();
}

[[gnu::destructor]] void EndPlugin() {
    if (g_started) {
        (void)TheApp().ExitInstance();
        g_started = false;
    }
}

}  // namespace
}  // namespace zk
