// GetTickCount64 for Windows XP.
//
// The C++ run-time's thread library (winpthreads, which the "-posix" MinGW
// compilers link into every program for std::thread, std::mutex and
// std::condition_variable) measures its timed waits with GetTickCount64,
// which kernel32 has only from Windows Vista on. Imported, it keeps the
// Windows XP loader from loading the DLL at all. So the import's pointer
// (__imp_GetTickCount64, the symbol the library's calls go through) is
// defined here, and the linker takes it instead of kernel32's import: it
// points to a function that calls the system's GetTickCount64 where kernel32
// exports one and extends GetTickCount to 64 bits where not.
//
// The library lives in the same static archive as this file but comes later
// on the link line, so the core's targets ask for the symbol from the start
// (-Wl,--undefined in src/platform/CMakeLists.txt); the import check of the
// built DLL fails should kernel32's GetTickCount64 ever come back.

#include <windows.h>

#include <atomic>

#include "platform/win32/TickCount64.h"

namespace {

using TickCount64Function = ULONGLONG(WINAPI*)();

// kernel32's GetTickCount64 once looked up, or TickCountOfWindowsXp where
// there is none; null before the first call. Racing first calls look it up
// alike, so a plain atomic does (no lock: this runs inside the thread
// library's own waits).
std::atomic<TickCount64Function> theTickCount64{nullptr};
std::atomic<std::uint64_t> theLastTickCount{0};

ULONGLONG WINAPI TickCountOfWindowsXp() {
    return zk::ExtendTickCount(GetTickCount(), theLastTickCount);
}

TickCount64Function FindTickCount64() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found =
        kernel32 != nullptr ? GetProcAddress(kernel32, "GetTickCount64") : nullptr;
    if (found == nullptr) {
        return &TickCountOfWindowsXp;
    }
    // The export is the function the name says (no parameters, 64-bit result).
    return reinterpret_cast<TickCount64Function>(reinterpret_cast<void*>(found));
}

ULONGLONG WINAPI TickCount64() {
    TickCount64Function function = theTickCount64.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = FindTickCount64();
        theTickCount64.store(function, std::memory_order_release);
    }
    return function();
}

}  // namespace

// The import pointer itself, under the name the linker resolves calls
// through: stdcall-decorated with the leading underscore on i686, plain on
// x86_64.
#if defined(__i386__)
#define ZK_TICK_COUNT64_IMPORT "__imp__GetTickCount64@0"
#else
#define ZK_TICK_COUNT64_IMPORT "__imp_GetTickCount64"
#endif
extern "C" {
[[gnu::used]] extern TickCount64Function const zkGetTickCount64Import __asm__(
    ZK_TICK_COUNT64_IMPORT) = &TickCount64;
}
