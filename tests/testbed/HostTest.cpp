// The stand-in host, loaded into this process afresh for every test: Hook
// patching an import table, the plugin menu, the callbacks, and loading and
// unloading plugins from a folder.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Desktop.h"
#include "host/HostControl.h"
#include "platform/HostExports.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using testbed::HostControl;
using testbed::ImportSlot;

int ZK_STDCALL UnderlyingRecv(SocketHandle, char*, int, int) {
    return 11;
}
int ZK_STDCALL UnderlyingSend(SocketHandle, const char*, int, int) {
    return 12;
}
int ZK_STDCALL UnderlyingSetWindowText(WindowHandle window, const char* text) {
    return desktop::SetWindowText(window, text) ? 1 : 0;
}
int ZK_STDCALL UnderlyingMessageBox(WindowHandle, const char*, const char*, unsigned) {
    return 14;
}
int ZK_STDCALL UnderlyingTrackPopupMenu(host::MenuHandle, unsigned, int, int, int, WindowHandle,
                                        const host::PopupRect*) {
    return 15;
}
int ZK_STDCALL ReplacementOne(WindowHandle, const char*) {
    return 21;
}
int ZK_STDCALL ReplacementTwo(WindowHandle, const char*) {
    return 22;
}

template <typename Function>
void* AsPointer(Function function) {
    return reinterpret_cast<void*>(function);
}

class HostTest : public testing::Test {
  protected:
    void SetUp() override {
        desktop::Reset();
        m_library = dlopen(ZK_HOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        const auto accessor =
            reinterpret_cast<testbed::HostControlAccessor>(dlsym(m_library, "zk_host_control"));
        ASSERT_NE(accessor, nullptr);
        control = accessor();
        control->Attach(slots, std::size(slots), "zk-messenger --plugins here");
        hook = Export<host::HookFn>("Hook");
        menuInit = Export<host::MenuInitFn>("MenuInit");
        menuSet = Export<host::MenuSetFn>("MenuSet");
        onProfileChange = Export<host::OnProfileChangeFn>("OnProfileChange");
        onBuddyListChange = Export<host::OnBuddyListChangeFn>("OnBuddyListChange");
    }

    void TearDown() override {
        if (m_library == nullptr) {
            return;
        }
        control->UnloadPlugins();
        dlclose(m_library);
        // Unloaded for real, so the next test starts from a fresh host.
        EXPECT_EQ(dlopen("libpowergg.so", RTLD_NOLOAD | RTLD_LAZY), nullptr);
        desktop::Reset();
    }

    template <typename Function>
    Function Export(const char* name) {
        return reinterpret_cast<Function>(dlsym(m_library, name));
    }

    void* Current(std::size_t slot) { return slots[slot].address.load(); }

    ImportSlot slots[5] = {
        {"wsock32.dll", "recv", AsPointer(&UnderlyingRecv)},
        {"wsock32.dll", "send", AsPointer(&UnderlyingSend)},
        {"user32.dll", "SetWindowTextA", AsPointer(&UnderlyingSetWindowText)},
        {"user32.dll", "MessageBoxA", AsPointer(&UnderlyingMessageBox)},
        {"user32.dll", "TrackPopupMenu", AsPointer(&UnderlyingTrackPopupMenu)},
    };
    HostControl* control = nullptr;
    host::HookFn hook = nullptr;
    host::MenuInitFn menuInit = nullptr;
    host::MenuSetFn menuSet = nullptr;
    host::OnProfileChangeFn onProfileChange = nullptr;
    host::OnBuddyListChangeFn onBuddyListChange = nullptr;

  private:
    void* m_library = nullptr;
};

TEST_F(HostTest, ExportsEveryNameThePluginResolves) {
    for (const char* name : host::kExportNames) {
        EXPECT_NE(Export<void*>(name), nullptr) << name;
    }
}

TEST_F(HostTest, HookPatchesTheTableAndHandsBackWhatWasThere) {
    void* original = nullptr;
    EXPECT_EQ(hook("USER32.DLL", "SetWindowTextA", AsPointer(&ReplacementOne), &original), 1)
        << "module names compare without case, as on Windows";
    EXPECT_EQ(original, AsPointer(&UnderlyingSetWindowText));
    EXPECT_EQ(Current(2), AsPointer(&ReplacementOne));

    // A second hook on the same import chains behind the first.
    void* second = nullptr;
    EXPECT_EQ(hook("user32.dll", "SetWindowTextA", AsPointer(&ReplacementTwo), &second), 1);
    EXPECT_EQ(second, AsPointer(&ReplacementOne));
    EXPECT_EQ(Current(2), AsPointer(&ReplacementTwo));
    EXPECT_EQ(Current(0), AsPointer(&UnderlyingRecv)) << "other imports are untouched";
}

TEST_F(HostTest, HookRefusesWhatTheMessengerDoesNotImport) {
    struct Case {
        const char* module;
        const char* function;
        bool withReplacement;
        bool withOriginal;
    };
    const Case cases[] = {
        {"user32.dll", "GetWindowTextA", true, true},
        {"kernel32.dll", "recv", true, true},
        {"user32.dll", "setwindowtexta", true, true},  // function names are exact
        {"user32", "SetWindowTextA", true, true},
        {nullptr, "SetWindowTextA", true, true},
        {"user32.dll", nullptr, true, true},
        {"user32.dll", "SetWindowTextA", false, true},
        {"user32.dll", "SetWindowTextA", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module ? c.module : "(null)") + " " +
                     (c.function ? c.function : "(null)"));
        void* original = AsPointer(&ReplacementTwo);
        EXPECT_EQ(
            hook(c.module, c.function, c.withReplacement ? AsPointer(&ReplacementOne) : nullptr,
                 c.withOriginal ? &original : nullptr),
            0);
        EXPECT_EQ(original, AsPointer(&ReplacementTwo)) << "left as it was";
        EXPECT_EQ(Current(2), AsPointer(&UnderlyingSetWindowText));
    }
    EXPECT_TRUE(control->Hooks().empty());
}

TEST_F(HostTest, HooksAreRecordedInCallOrder) {
    void* original = nullptr;
    const std::vector<std::pair<const char*, const char*>> order = {
        {"wsock32.dll", "recv"},          {"wsock32.dll", "send"},
        {"user32.dll", "SetWindowTextA"}, {"user32.dll", "GetWindowTextA"},
        {"user32.dll", "MessageBoxA"},    {"user32.dll", "TrackPopupMenu"},
    };
    for (const auto& [module, function] : order) {
        hook(module, function, AsPointer(&ReplacementOne), &original);
    }
    std::vector<std::string> recorded;
    for (const auto& record : control->Hooks()) {
        recorded.push_back(record.module + "!" + record.function);
    }
    EXPECT_EQ(recorded, (std::vector<std::string>{
                            "wsock32.dll!recv", "wsock32.dll!send", "user32.dll!SetWindowTextA",
                            "user32.dll!MessageBoxA", "user32.dll!TrackPopupMenu"}))
        << "the refused hook is not recorded";
}

int ZK_STDCALL DoubleIt(int value) {
    return 2 * value;
}
int ZK_STDCALL Other(int value) {
    return value;
}

TEST_F(HostTest, PluginMenuItemsAreChosenAndChecked) {
    EXPECT_EQ(menuInit(DoubleIt, "Zamkowiec", 0), 1);
    EXPECT_EQ(menuInit(DoubleIt, "Again", 0), 0) << "a handler names one item";
    EXPECT_EQ(menuInit(nullptr, "Nothing", 0), 0);
    ASSERT_EQ(control->MenuItems().size(), 1u);
    EXPECT_EQ(control->MenuItems()[0].label, "Zamkowiec");
    EXPECT_EQ(control->MenuItems()[0].flags, host::kMenuUnchecked);

    EXPECT_EQ(menuSet(DoubleIt, host::kMenuChecked), 1);
    EXPECT_EQ(control->MenuItems()[0].flags, host::kMenuChecked);
    EXPECT_EQ(menuSet(DoubleIt, host::kMenuUnchecked), 1);
    EXPECT_EQ(control->MenuItems()[0].flags, host::kMenuUnchecked);
    EXPECT_EQ(menuSet(Other, host::kMenuChecked), 0) << "no item of that handler";

    int result = 0;
    EXPECT_TRUE(control->ChooseMenuItem("Zamkowiec", 21, result));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(control->ChooseMenuItem("zamkowiec", 21, result));

    const auto changeText =
        Export<int(ZK_STDCALL*)(host::MenuHandler, const char*)>("MenuChangeText");
    const std::string longLabel(300, 'x');
    EXPECT_EQ(changeText(DoubleIt, longLabel.c_str()), 1);
    EXPECT_EQ(control->MenuItems()[0].label, std::string(255, 'x')) << "a label is bounded";
}

std::vector<std::string> g_calls;
void ZK_STDCALL FirstProfile(const char* dir) {
    g_calls.push_back(std::string("first ") + dir);
}
void ZK_STDCALL SecondProfile(const char* dir) {
    g_calls.push_back(std::string("second ") + dir);
}
void ZK_STDCALL BuddyList() {
    g_calls.push_back("buddies");
}

TEST_F(HostTest, ProfileAndBuddyListCallbacksAreCalledInRegistrationOrder) {
    g_calls.clear();
    EXPECT_EQ(onProfileChange(FirstProfile), 1);
    EXPECT_EQ(onProfileChange(SecondProfile), 1);
    EXPECT_EQ(onProfileChange(nullptr), 0);
    EXPECT_EQ(onBuddyListChange(BuddyList), 1);
    control->ReportProfile("/profiles/ala/");
    control->ReportBuddyListChange();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first /profiles/ala/", "second /profiles/ala/",
                                                 "buddies"}));
}

TEST_F(HostTest, TextExportsAndARefusedPatch) {
    EXPECT_STREQ(Export<host::GetTextFn>("GetCmdLine")(), "zk-messenger --plugins here");
    const std::string folder = std::filesystem::path(ZK_HOST_LIBRARY).parent_path().string() + "/";
    EXPECT_EQ(Export<host::GetTextFn>("GetSystemDir")(), folder);
    EXPECT_NE(Export<host::GetTextFn>("GetFileVersion")(), nullptr);
    EXPECT_NE(Export<host::GetTextFn>("GetSystemVersion")(), nullptr);

    char code[4] = {1, 2, 3, 4};
    const char patch[4] = {9, 9, 9, 9};
    EXPECT_EQ(Export<host::PatchFn>("Patch")(code, patch, 4), 0);
    EXPECT_EQ(code[0], 1);
}

// Two copies of the test plugin and a file that is no library: the plugins
// load in name order, hook in that order (the later one's title hook runs
// first), and at unload give everything back.
TEST_F(HostTest, LoadsPluginsInNameOrderAndTakesEverythingBackAtUnload) {
    test::TempDir folder;
    test::TempDir profile;
    test::WriteFileBytes(folder.File("a.so"), "not a library");
    test::WriteFileBytes(folder.File("notes.txt"), "ignored");
    const std::string plugin = test::ReadFileBytes(ZK_TEST_PLUGIN);
    test::WriteFileBytes(folder.File("c.so"), plugin);
    test::WriteFileBytes(folder.File("b.so"), plugin);

    EXPECT_EQ(control->LoadPlugins(folder.path().string()), 2);
    EXPECT_EQ(control->Plugins(), (std::vector<std::string>{"b.so", "c.so"}));
    ASSERT_EQ(control->PluginErrors().size(), 1u);
    EXPECT_NE(control->PluginErrors()[0].find("a.so"), std::string::npos);
    EXPECT_EQ(control->MenuItems().size(), 2u);
    EXPECT_EQ(control->Hooks().size(), 10u);

    const auto dialog = desktop::CreateWindow("#32770", "");
    const auto setWindowText = reinterpret_cast<host::SetWindowTextFn>(Current(2));
    EXPECT_EQ(setWindowText(dialog, "Ala (123)"), 1);
    EXPECT_EQ(desktop::WindowText(dialog), "[test] [test] Ala (123)");
    EXPECT_EQ(reinterpret_cast<host::RecvFn>(Current(0))(0, nullptr, 0, 0), 11)
        << "the pass-through hooks reach the underlying function";

    const std::string profileDir = profile.path().string() + "/";
    control->ReportProfile(profileDir);
    EXPECT_EQ(desktop::ShownMessageBoxes().size(), 2u);

    control->UnloadPlugins();
    EXPECT_TRUE(control->Plugins().empty());
    EXPECT_TRUE(control->MenuItems().empty());
    EXPECT_EQ(Current(0), AsPointer(&UnderlyingRecv));
    EXPECT_EQ(Current(2), AsPointer(&UnderlyingSetWindowText));
    EXPECT_EQ(Current(4), AsPointer(&UnderlyingTrackPopupMenu));
    control->ReportProfile(profileDir);
    control->ReportBuddyListChange();
    EXPECT_EQ(desktop::ShownMessageBoxes().size(), 2u) << "no callback into an unloaded plugin";
    EXPECT_EQ(dlopen(folder.File("b.so").c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
    EXPECT_TRUE(std::filesystem::exists(profile.File("test-plugin-stopped")))
        << "the plugin's destructor ran";
}

void* g_underneath = nullptr;  // as a plugin keeps it: Hook writes it directly
std::atomic<int> g_replacementCalls{0};
int ZK_STDCALL CountingReplacement(WindowHandle window, const char* text) {
    ++g_replacementCalls;
    return reinterpret_cast<host::SetWindowTextFn>(g_underneath)(window, text);
}

// Messenger threads keep calling through the table while a plugin hooks: each
// call reaches either the old function or the replacement, and the
// replacement always finds the underlying function already handed over (run
// under the tsan preset to check the ordering).
TEST_F(HostTest, CallsThroughTheTableMeetAHookSafely) {
    const auto dialog = desktop::CreateWindow("#32770", "");
    g_replacementCalls = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                const auto call = reinterpret_cast<host::SetWindowTextFn>(
                    slots[2].address.load(std::memory_order_acquire));
                EXPECT_EQ(call(dialog, "Ala (123)"), 1);
            }
        });
    }
    g_underneath = nullptr;
    EXPECT_EQ(hook("user32.dll", "SetWindowTextA", AsPointer(&CountingReplacement), &g_underneath),
              1);
    while (g_replacementCalls < 100) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(desktop::WindowText(dialog), "Ala (123)");
}

TEST_F(HostTest, AMissingFolderLoadsNothing) {
    EXPECT_EQ(control->LoadPlugins("/nonexistent/zk-plugins"), 0);
    EXPECT_EQ(control->PluginErrors().size(), 1u);
    EXPECT_TRUE(control->Plugins().empty());
}

}  // namespace
}  // namespace zk
