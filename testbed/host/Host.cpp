// libpowergg.so: the stand-in of the host that loads plugins into the
// messenger, on Linux. The host's logic is its core (host/HostCore.h) and its
// exports by name are host/HostExports.cpp; this is its platform part: the
// plugins of a folder loaded with dlopen and unloaded with dlclose, the
// messenger's import table (ImportSlot) that Hook patches, and the module
// that holds a function told by dladdr. The menu lives in the core alone; the
// messenger reads it through HostControl.

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "host/HostControl.h"
#include "host/HostCore.h"

namespace zk::testbed {
namespace {

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    const std::size_t length = strnlen(b, HostCore::kMaxTextFromPlugin + 1);
    if (a.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The start of the loaded object that holds `address`, or null.
const void* ModuleBaseOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

// The folder of the loaded object that holds `address`, ending in '/'.
std::string FolderOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string folder = std::filesystem::path(info.dli_fname).parent_path().string();
    return folder.empty() ? folder : folder + "/";
}

class Host final : public HostControlOver<HostControl> {
  public:
    Host() { SetSystemDir(FolderOf(reinterpret_cast<const void*>(&TheHostCore))); }

    // ---- HostControl ---------------------------------------------------------

    void Attach(ImportSlot* imports, std::size_t count, const std::string& commandLine) override {
        {
            const auto lock = Lock();
            m_imports = imports;
            m_importCount = imports == nullptr ? 0 : count;
        }
        SetCommandLine(commandLine);
    }

    int LoadPlugins(const std::string& folder) override {
        std::vector<PluginFile> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".so" && it->is_regular_file(error)) {
                files.push_back(PluginFile{it->path().filename().string(), it->path().string()});
            }
        }
        if (error) {
            const auto lock = Lock();
            m_errors.push_back(folder + ": " + error.message());
            return 0;
        }
        return LoadPluginFiles(std::move(files));
    }

    std::vector<std::string> PluginErrors() override {
        const auto lock = Lock();
        return m_errors;
    }

    std::vector<PluginMenuItem> MenuItems() override { return HostCore::MenuItems(); }

    bool ChooseMenuItem(const std::string& label, int value, int& result) override {
        return HostCore::ChooseMenuItem([&](const MenuItem& item) { return item.label == label; },
                                        value, result);
    }

  private:
    // ---- The platform part -----------------------------------------------------

    FoundImport FindImport(const char* module, const char* function) override {
        for (std::size_t i = 0; i < m_importCount; ++i) {
            ImportSlot& slot = m_imports[i];
            if (EqualsIgnoringAsciiCase(slot.module, module) &&
                std::strcmp(slot.function, function) == 0) {
                return FoundImport{&slot, slot.module, slot.function};
            }
        }
        return FoundImport{};
    }

    void* ReadImport(void* slot) override {
        return static_cast<ImportSlot*>(slot)->address.load(std::memory_order_acquire);
    }

    bool ExchangeImport(void* slot, void* expected, void* value) override {
        return static_cast<ImportSlot*>(slot)->address.compare_exchange_strong(
            expected, value, std::memory_order_acq_rel);
    }

    const void* ModuleOf(const void* address) override { return ModuleBaseOf(address); }

    bool IsSamePluginFile(const PluginFile& loaded, const PluginFile& candidate) override {
        return loaded.path == candidate.path;
    }

    LoadedModule LoadModule(const PluginFile& file) override {
        void* handle = dlopen(file.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            const auto lock = Lock();
            m_errors.push_back(why != nullptr ? why : file.path + ": cannot be loaded");
            return LoadedModule{};
        }
        link_map* map = nullptr;
        const void* base = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr
                               ? ModuleBaseOf(map->l_ld)
                               : nullptr;
        return LoadedModule{handle, base};
    }

    void UnloadModule(void* handle) override { dlclose(handle); }

    ImportSlot* m_imports = nullptr;
    std::size_t m_importCount = 0;
    std::vector<std::string> m_errors;
};

Host& TheHost() {
    static Host host;
    return host;
}

}  // namespace

HostCore& TheHostCore() {
    return TheHost();
}

}  // namespace zk::testbed

ZK_HOST_EXPORT zk::testbed::HostControl* zk_host_control() {
    return &zk::testbed::TheHost();
}

static_assert(std::is_same_v<decltype(&::zk_host_control), zk::testbed::HostControlAccessor>);
