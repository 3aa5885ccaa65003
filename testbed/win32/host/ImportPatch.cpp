#include "win32/host/ImportPatch.h"

#include <cstddef>
#include <cstring>

namespace zk::testbed::win32 {
namespace {

// The image's own bytes, bounds-checked against its size: every offset read
// from the headers is checked before it is followed.
class Image {
  public:
    explicit Image(HMODULE module) : m_base(reinterpret_cast<BYTE*>(module)) {
        if (m_base == nullptr) {
            return;
        }
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_base);
        if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) {
            m_base = nullptr;
            return;
        }
        m_nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(m_base + dos->e_lfanew);
        if (m_nt->Signature != IMAGE_NT_SIGNATURE) {
            m_base = nullptr;
            return;
        }
        m_size = m_nt->OptionalHeader.SizeOfImage;
    }

    bool Valid() const { return m_base != nullptr; }

    // The bytes at `rva`, when `size` of them lie inside the image.
    template <typename T>
    T* At(DWORD rva, std::size_t size = sizeof(T)) const {
        if (rva == 0 || rva > m_size || size > m_size - rva) {
            return nullptr;
        }
        return reinterpret_cast<T*>(m_base + rva);
    }

    // A NUL-terminated name at `rva`, when its NUL lies inside the image.
    const char* Name(DWORD rva) const {
        const char* name = At<const char>(rva, 1);
        if (name == nullptr || memchr(name, '\0', m_size - rva) == nullptr) {
            return nullptr;
        }
        return name;
    }

    const IMAGE_DATA_DIRECTORY& ImportDirectory() const {
        return m_nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    }

  private:
    BYTE* m_base = nullptr;
    const IMAGE_NT_HEADERS* m_nt = nullptr;
    DWORD m_size = 0;
};

}  // namespace

void** FindImportSlot(HMODULE module, const char* moduleName, const char* function) {
    const Image image(module);
    if (!image.Valid() || moduleName == nullptr || function == nullptr) {
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY& directory = image.ImportDirectory();
    const std::size_t count = directory.Size / sizeof(IMAGE_IMPORT_DESCRIPTOR);
    const auto* descriptors = image.At<const IMAGE_IMPORT_DESCRIPTOR>(
        directory.VirtualAddress, count * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (descriptors == nullptr) {
        return nullptr;
    }
    for (std::size_t d = 0; d < count && descriptors[d].Name != 0; ++d) {
        const IMAGE_IMPORT_DESCRIPTOR& descriptor = descriptors[d];
        const char* name = image.Name(descriptor.Name);
        if (name == nullptr || lstrcmpiA(name, moduleName) != 0) {
            continue;
        }
        // The names are in the lookup table (OriginalFirstThunk); the
        // addresses the calls go through in the table beside it (FirstThunk).
        const DWORD lookupRva = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk
                                                                   : descriptor.FirstThunk;
        for (DWORD i = 0;; ++i) {
            const auto* lookup = image.At<const IMAGE_THUNK_DATA>(
                lookupRva + i * static_cast<DWORD>(sizeof(IMAGE_THUNK_DATA)));
            auto* slot = image.At<IMAGE_THUNK_DATA>(
                descriptor.FirstThunk + i * static_cast<DWORD>(sizeof(IMAGE_THUNK_DATA)));
            if (lookup == nullptr || slot == nullptr || lookup->u1.AddressOfData == 0) {
                break;
            }
            if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) {
                continue;  // imported by number: it has no name to match
            }
            const auto* byName = image.At<const IMAGE_IMPORT_BY_NAME>(
                static_cast<DWORD>(lookup->u1.AddressOfData), sizeof(WORD) + 1);
            const char* imported =
                byName == nullptr
                    ? nullptr
                    : image.Name(static_cast<DWORD>(lookup->u1.AddressOfData) + sizeof(WORD));
            if (imported != nullptr && std::strcmp(imported, function) == 0) {
                return reinterpret_cast<void**>(&slot->u1.Function);
            }
        }
    }
    return nullptr;
}

bool ExchangeImportSlot(void** slot, void* expected, void* value) {
    if (slot == nullptr) {
        return false;
    }
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) {
        return false;
    }
    const bool changed = InterlockedCompareExchangePointer(slot, value, expected) == expected;
    DWORD ignored = 0;
    (void)VirtualProtect(slot, sizeof(void*), protection, &ignored);
    return changed;
}

}  // namespace zk::testbed::win32
