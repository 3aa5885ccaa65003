// The host core that both stand-in hosts share, over a scripted platform part:
// what it takes back from each plugin at unload, and how it keeps its state
// when the platform cannot show a menu change or write an import slot.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/HostCore.h"

namespace zk {
namespace {

using testbed::HostCore;

// Plugin code, by the module each function stands in.
int ZK_STDCALL HandlerOfA(int value) {
    // Both handlers have the same body. Only their addresses matter, and moduleOfCode maps those
    // addresses to a module.
    return value;
}
int ZK_STDCALL HandlerOfB(int value) {
    return value;
}
// Records profile and buddy-list callbacks in the order they run, so a test can see which plugin's
// callbacks are still registered.
std::vector<std::string> g_calls;
void ZK_STDCALL ProfileOfA(const char* dir) {
    g_calls.push_back(std::string("a ") + dir);
}
void ZK_STDCALL BuddiesOfB() {
    g_calls.push_back("b buddies");
}
// Only the addresses of these chars are used, as module bases, hook replacements and the values
// that import slots start with.
char g_moduleA, g_moduleB;                                // the modules' bases
char g_recvOfA, g_recvOfB, g_sendOfA, g_sendOfB;          // hook replacements
char g_underlyingRecv, g_underlyingSend, g_somebodyElse;  // what the slots held

// Turns a function pointer into an address, so it can key moduleOfCode alongside the data
// addresses.
template <typename Function>
const void* Code(Function function) {
    return reinterpret_cast<const void*>(function);
}

// Implements HostCore's platform calls over in-memory maps and two import slots. It logs every
// menu change and unload, so the tests can inspect what the core asked of the platform.
class ScriptedHost final : public HostCore {
  public:
    // Plugin file name → what its start-up does, and its module.
    struct Plugin {
        const void* base;
        // Runs inside LoadModule, the way a library's start-up registers menus, callbacks and
        // hooks while it is being loaded.
        std::function<void(HostCore&)> startUp;
    };
    std::map<std::string, Plugin> plugins;
    std::map<const void*, const void*> moduleOfCode;
    // slots[0] holds recv and slots[1] holds send, starting at the underlying functions.
    void* slots[2] = {&g_underlyingRecv, &g_underlyingSend};  // "recv", "send"
    int writesRefused = 0;             // ExchangeImport fails this many times
    void* writtenMeanwhile = nullptr;  // and stores this first, as another writer would
    bool showMenu = true;
    std::vector<std::string> menuShown;
    std::vector<std::string> unloaded;
    std::function<void(const std::string&)> atUnload;  // with the plugin's name, before it goes

    // Each name gets the path "/plugins/" + name. The result is LoadPluginFiles' count of newly
    // loaded plugins.
    int Load(const std::vector<std::string>& names) {
        std::vector<PluginFile> files;
        for (const auto& name : names) {
            files.push_back(PluginFile{name, "/plugins/" + name});
        }
        return LoadPluginFiles(files);
    }
    using HostCore::MenuItems;

  private:
    FoundImport FindImport(const char* module, const char* function) override {
        const std::string name = function;
        // Only recv and send have a slot; any other function gets a null slot. The module and
        // function names are passed back either way.
        void** slot = name == "recv" ? &slots[0] : name == "send" ? &slots[1] : nullptr;
        return FoundImport{slot, module, function};
    }
    void* ReadImport(void* slot) override { return *static_cast<void**>(slot); }
    // A compare-and-swap over the slot. While writesRefused lasts, it fails, first storing
    // writtenMeanwhile if set, as another writer would. Otherwise it writes only if the slot still
    // holds expected.
    bool ExchangeImport(void* slot, void* expected, void* value) override {
        auto& held = *static_cast<void**>(slot);
        if (writesRefused > 0) {
            --writesRefused;
            if (writtenMeanwhile != nullptr) {
                held = writtenMeanwhile;
            }
            return false;
        }
        if (held != expected) {
            return false;
        }
        held = value;
        return true;
    }
    // An address that is not in the map belongs to no module and gives null.
    const void* ModuleOf(const void* address) override {
        const auto it = moduleOfCode.find(address);
        return it == moduleOfCode.end() ? nullptr : it->second;
    }
    // Files are the same when their paths match, which is how the repeated Load of a.so is found.
    bool IsSamePluginFile(const PluginFile& loaded, const PluginFile& candidate) override {
        return loaded.path == candidate.path;
    }
    LoadedModule LoadModule(const PluginFile& file) override {
        // at() throws for a name the test did not script.
        Plugin& plugin = plugins.at(file.name);
        plugin.startUp(*this);
        // The module's base serves as both its handle and its base, so UnloadModule can find the
        // plugin by base.
        return LoadedModule{const_cast<void*>(plugin.base), plugin.base};
    }
    // atUnload runs while the core is in the middle of unloading, so a test can see what the core
    // has already taken back from that plugin.
    void UnloadModule(void* handle) override {
        for (const auto& [name, plugin] : plugins) {
            if (plugin.base == handle) {
                unloaded.push_back(name);
                if (atUnload) {
                    atUnload(name);
                }
            }
        }
    }
    // showMenu decides whether the platform accepts each menu change, and every attempt is logged
    // either way.
    bool ShowMenuItem(MenuItem& item) override {
        menuShown.push_back("add " + item.label);
        return showMenu;
    }
    bool ShowMenuCheck(const MenuItem& item, int flags) override {
        menuShown.push_back("check " + item.label + " " + std::to_string(flags));
        return showMenu;
    }
    bool ShowMenuText(const MenuItem& item, const std::string& label) override {
        menuShown.push_back("text " + item.label + " " + label);
        return showMenu;
    }
    void RemoveMenuItem(const MenuItem& item) override {
        menuShown.push_back("remove " + item.label);
    }
};

std::vector<std::string> Labels(ScriptedHost& host) {
    std::vector<std::string> labels;
    for (const auto& item : host.MenuItems()) {
        labels.push_back(item.label);
    }
    return labels;
}

// a loads first and b chains its recv hook behind a's; a hooks send after b
// did, so at b's unload the send slot holds a's replacement, not b's.
TEST(HostCoreTest, TakesBackWhatEachPluginWasGivenLastLoadedFirst) {
    ScriptedHost host;
    // Each plugin's code and hook replacements map to its module, which is how the core finds out
    // whose registration is whose.
    host.moduleOfCode = {
        {Code(&HandlerOfA), &g_moduleA}, {Code(&ProfileOfA), &g_moduleA},
        {&g_recvOfA, &g_moduleA},        {&g_sendOfA, &g_moduleA},
        {Code(&HandlerOfB), &g_moduleB}, {Code(&BuddiesOfB), &g_moduleB},
        {&g_recvOfB, &g_moduleB},        {&g_sendOfB, &g_moduleB},
    };
    void* recvUnderA = nullptr;
    void* recvUnderB = nullptr;
    void* sendUnderB = nullptr;
    void* sendUnderA = nullptr;
    host.plugins["a.so"] = {&g_moduleA, [&](HostCore& core) {
                                core.MenuInit(HandlerOfA, "A", 0);
                                core.OnProfileChange(ProfileOfA);
                                core.Hook("wsock32.dll", "recv", &g_recvOfA, &recvUnderA);
                            }};
    host.plugins["b.so"] = {&g_moduleB, [&](HostCore& core) {
                                core.MenuInit(HandlerOfB, "B", 0);
                                core.OnBuddyListChange(BuddiesOfB);
                                core.Hook("wsock32.dll", "recv", &g_recvOfB, &recvUnderB);
                                core.Hook("wsock32.dll", "send", &g_sendOfB, &sendUnderB);
                            }};
    // b.so is given first, yet a.so starts first: b's recv hook finds a's under it.
    ASSERT_EQ(host.Load({"b.so", "a.so"}), 2);
    EXPECT_EQ(host.Load({"a.so"}), 0) << "a loaded plugin is not loaded again";
    // Called outside any start-up, this hook is still a's, because g_sendOfA maps to module a. It
    // finds b's send hook under it.
    ASSERT_EQ(host.Hook("wsock32.dll", "send", &g_sendOfA, &sendUnderA), 1);
    EXPECT_EQ(host.Plugins(), (std::vector<std::string>{"a.so", "b.so"}));
    EXPECT_EQ(recvUnderB, &g_recvOfA);
    EXPECT_EQ(sendUnderA, &g_sendOfB);

    // What b left behind when its library goes: a's alone.
    std::vector<std::string> labelsAtB;
    void* slotsAtB[2] = {};
    // When b goes, this takes a snapshot of the menu and slots and fires both reports, which shows
    // that b's items, hooks and callbacks were taken back before its library was unloaded.
    host.atUnload = [&](const std::string& name) {
        if (name == "b.so") {
            labelsAtB = Labels(host);
            slotsAtB[0] = host.slots[0];
            slotsAtB[1] = host.slots[1];
            g_calls.clear();
            host.ReportProfile("/p/");
            host.ReportBuddyListChange();
        }
    };
    host.menuShown.clear();
    // Unloads last loaded first: b, then a.
    host.UnloadPlugins();
    EXPECT_EQ(host.unloaded, (std::vector<std::string>{"b.so", "a.so"}));
    EXPECT_EQ(labelsAtB, (std::vector<std::string>{"A"}));
    EXPECT_EQ(slotsAtB[0], &g_recvOfA) << "b's recv hook undone to a's";
    EXPECT_EQ(slotsAtB[1], &g_sendOfA) << "the slot holds a's hook over b's: left alone";
    // Only a's profile callback ran, because b's buddy-list callback was already gone.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a /p/"}));
    // Each plugin's menu item is removed from the platform before that plugin goes.
    EXPECT_EQ(host.menuShown, (std::vector<std::string>{"remove B", "remove A"}));
    EXPECT_EQ(host.slots[0], &g_underlyingRecv) << "both recv hooks undone, newest first";
    EXPECT_EQ(host.slots[1], &g_sendOfB) << "a's send hook undone to what it found";
    EXPECT_TRUE(Labels(host).empty());
    EXPECT_TRUE(host.Plugins().empty());
}

TEST(HostCoreTest, AMenuChangeThePlatformCannotShowIsNotKept) {
    ScriptedHost host;
    // Accepted while the platform shows menu changes, with the item checked.
    ASSERT_EQ(host.MenuInit(HandlerOfA, "A", host::kMenuChecked), 1);
    host.showMenu = false;
    // Every change the platform refuses answers 0 and leaves the stored item as it was.
    EXPECT_EQ(host.MenuInit(HandlerOfB, "B", 0), 0);
    EXPECT_EQ(host.MenuSet(HandlerOfA, host::kMenuUnchecked), 0);
    EXPECT_EQ(host.MenuChangeText(HandlerOfA, "renamed"), 0);
    ASSERT_EQ(host.MenuItems().size(), 1u);
    EXPECT_EQ(host.MenuItems()[0].label, "A");
    EXPECT_EQ(host.MenuItems()[0].flags, host::kMenuChecked);
    EXPECT_EQ(host.MenuSet(HandlerOfB, 0), 0) << "the refused item does not exist";

    host.showMenu = true;
    const std::string longLabel(300, 'x');
    // 300 characters go in, only 255 reach the platform, and the call still answers 1.
    EXPECT_EQ(host.MenuChangeText(HandlerOfA, longLabel.c_str()), 1);
    EXPECT_EQ(host.menuShown.back(), "text A " + std::string(255, 'x'))
        << "the platform is shown the label as cut";
}

TEST(HostCoreTest, AHookWhoseSlotCannotBeWrittenChangesNothing) {
    struct Case {
        const char* name;
        int writesRefused;
        void* writtenMeanwhile;
        int result;
        void* original;  // handed to the plugin
        void* slot;      // what the slot holds after
    };
    // A refused exchange that left the slot unchanged fails the hook. One that found another
    // writer's value is retried against that value, which the plugin receives as its original. In
    // both cases original shows the value that was read.
    const Case cases[] = {
        {"written at once", 0, nullptr, 1, &g_underlyingRecv, &g_recvOfA},
        {"cannot be written", 1, nullptr, 0, &g_underlyingRecv, &g_underlyingRecv},
        {"another writer came first", 1, &g_somebodyElse, 1, &g_somebodyElse, &g_recvOfA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.writesRefused = c.writesRefused;
        host.writtenMeanwhile = c.writtenMeanwhile;
        void* original = nullptr;
        EXPECT_EQ(host.Hook("wsock32.dll", "recv", &g_recvOfA, &original), c.result);
        EXPECT_EQ(original, c.original);
        EXPECT_EQ(host.slots[0], c.slot);
        // Only a hook that was installed is listed in Hooks.
        EXPECT_EQ(host.Hooks().size(), c.result == 1 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace zk
