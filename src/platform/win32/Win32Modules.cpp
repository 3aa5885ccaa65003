// ModuleLookup on Windows: modules already in the process, found by name with
// GetModuleHandleA (which compares names without regard to case) and their
// exports with GetProcAddress. Nothing is ever loaded through here.

#include <windows.h>

#include "platform/win32/Win32Ports.h"

namespace zk {

ModuleHandle Win32ModuleLookup::FindLoaded(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        return nullptr;  // GetModuleHandleA(nullptr) would name the program
    }
    return reinterpret_cast<ModuleHandle>(GetModuleHandleA(fileName));
}

void* Win32ModuleLookup::FindExport(ModuleHandle module, const char* exportName) {
    if (module == nullptr || exportName == nullptr) {
        return nullptr;
    }
    // An export's address as the lookup port hands it on; the caller turns it
    // back into the function it is.
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), exportName));
}

}  // namespace zk
