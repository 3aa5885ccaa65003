// The library's entry on Windows. When the host loads zamkowiec.dll, DllMain
// keeps the module handle (the plugin's dialog templates and icons are its
// resources), puts the win32 adapters in place and starts the application
// object; without powergg.dll in the process (or with a host that lacks an
// export the plugin calls) InitInstance refuses, and DllMain returns FALSE so
// that the library fails to load.
//
// The library stays in the process once started. The host's Hook patches the
// messenger's imports to point into this module, and the host keeps the menu
// handler and the profile and buddy-list callbacks: none of that can be taken
// back, so an unloaded library would leave the messenger calling into memory
// that is gone at its next recv. After a successful start the module is
// therefore pinned (GET_MODULE_HANDLE_EX_FLAG_PIN): a FreeLibrary by the host
// leaves it mapped, and it goes with the process. This also means that the
// settings thread, which runs the library's code, never outlives it.
//
// DLL_PROCESS_DETACH runs ExitInstance only when the library is really being
// unloaded while the process goes on (lpReserved null), which the pin leaves
// for the case that pinning failed. At process termination (lpReserved not
// null) it does nothing: every other thread has already been ended by the
// system, perhaps while holding one of the plugin's locks or with the settings
// dialog open, whose thread ExitInstance would wait for forever; and all that
// ExitInstance releases (memory, icons, the session cache) goes with the
// process, nothing is saved there.
//
// The loader lock. DllMain runs with it held, so it must neither load a
// library nor wait for a thread that needs the lock. What runs here:
//  - InstallWin32Platform: GetModuleFileNameW and plain stores.
//  - InitInstance: GetModuleHandleA and GetProcAddress for the host (nothing is
//    loaded); srand; the session cache, which starts libcrypto in a library
//    context of its own (the static libcrypto is built without DSO support and
//    with its providers linked in, so it loads no module and reads no
//    configuration file; it takes and releases only its own locks); the
//    host's MenuInit, OnProfileChange, OnBuddyListChange and five Hook calls
//    (the host patches import tables: VirtualProtect and stores); LoadImageW
//    of the module's own icons from its already mapped resources. No thread is
//    started and none is waited for. Should the host report the profile from
//    within OnProfileChange, the whole profile switch runs here too: file
//    reads and writes, and on a profile without keys the RSA key generation,
//    which takes a moment but waits for no other thread.
//  - ExitInstance (only on a real unload, which the pin rules out in practice)
//    waits for the settings thread to finish its dialog. The dialog is ended
//    by a posted message and returns through user32 alone, and the thread
//    clears its flag before it exits, so the wait never depends on the
//    thread's DLL_THREAD_DETACH, which would need the loader lock.
//  - DLL_THREAD_DETACH releases the ending thread's libcrypto state (below).
//
// Thread notifications stay on, although the application object's start would
// turn them off (DisableThreadLibraryCalls): libcrypto is linked in
// statically, so the per-thread state it keeps for every messenger thread that
// encrypts or decrypts is released only if the library's entry calls
// OPENSSL_thread_stop when the thread ends, as libcrypto's own DLL does. The
// library also carries a TLS directory (the MinGW run-time's thread cleanup),
// for which Windows ignores DisableThreadLibraryCalls anyway.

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
