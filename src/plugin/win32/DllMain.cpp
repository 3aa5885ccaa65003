// The library's entry on Windows: keeps the module handle (the dialogs and
// icons are its resources), installs the win32 adapters and starts the
// application object; without powergg.dll (or with a host lacking an export
// the plugin calls) it returns FALSE and the library does not load.
//
// Once started the module is pinned: the host's hooks, menu handler and
// callbacks point into it and cannot be taken back, so an unloaded library
// would leave the messenger calling into freed memory. DLL_PROCESS_DETACH
// therefore runs ExitInstance only on a real unload (pinning failed); at
// process end the other threads are already gone, perhaps holding our locks,
// and everything goes with the process anyway.
//
// Every process detach, at process end too, is followed by the C run-time's
// exit table of this DLL: nothing of the plugin's is in it. Its long-lived
// objects are never destroyed and libcrypto is initialised without an atexit
// clean-up (InitInstance's first call), so no destructor takes a lock that a
// thread killed by ExitProcess may hold.
//
// Under the loader lock nothing here loads a library or waits for a thread
// that needs the lock: the host is found with GetModuleHandle/GetProcAddress,
// libcrypto is static and loads no module, no thread is started. Thread
// notifications stay on so that DLL_THREAD_DETACH can release libcrypto's
// per-thread state (OPENSSL_thread_stop), as libcrypto's own DLL does.

#include <windows.h>

#include <openssl/crypto.h>

#include "platform/win32/Win32Platform.h"
#include "plugin/ZamkowiecApp.h"

namespace {

bool g_started = false;  // written by the loader's thread only, under the loader lock

// Keeps the module in the process until the process ends.
void PinModule(HINSTANCE instance) {
    HMODULE pinned = nullptr;
    (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(instance), &pinned);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            zk::InstallWin32Platform(reinterpret_cast<zk::ModuleHandle>(instance));
            if (!zk::TheApp().InitInstance()) {
                return FALSE;  // the library fails to load
            }
            g_started = true;
            PinModule(instance);
            return TRUE;
        case DLL_THREAD_DETACH:
            OPENSSL_thread_stop();
            return TRUE;
        case DLL_PROCESS_DETACH:
            if (g_started && reserved == nullptr) {
                (void)zk::TheApp().ExitInstance();
            }
            g_started = false;
            return TRUE;
        default:
            return TRUE;
    }
}
