// zamkowiec.dll loaded the way the host loads it, into this program under
// wine: without powergg.dll in the process DllMain refuses and the library is
// gone again; with a stand-in powergg.dll it starts, registers its menu item
// and callbacks and installs its five hooks, whose replacements pass calls
// through to the real functions. The host's FreeLibrary leaves it in place,
// since the messenger's patched imports still lead into it. The program then
// ends with the plugin loaded, as the messenger does.

// Winsock 2 before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include "FakeHost.h"

namespace {

// A file beside this program, by its path relative to the program's folder.
std::wstring Beside(const wchar_t* relative) {
    std::array<wchar_t, MAX_PATH + 1> path{};
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    std::wstring folder(path.data(), length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + relative;
}

// Whether `address` lies in the image of `module`.
bool InImage(HMODULE module, const void* address) {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
}

struct ExpectedHook {
    const char* module;
    const char* function;
};

constexpr ExpectedHook kHooks[] = {
    {"wsock32.dll", "recv"},          {"wsock32.dll", "send"},
    {"user32.dll", "SetWindowTextA"}, {"user32.dll", "MessageBoxA"},
    {"user32.dll", "TrackPopupMenu"},
};

TEST(PluginDllTest, RefusesToLoadWithoutTheHostAndStartsWithIt) {
    const std::wstring plugin = Beside(ZK_PLUGIN_DLL);
    const std::wstring host = Beside(ZK_FAKE_HOST_DLL);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(plugin.c_str()));
    ASSERT_EQ(nullptr, GetModuleHandleW(L"powergg.dll"));

    // 1. No host: DllMain fails, the loader reports it and unloads the DLL.
    EXPECT_EQ(nullptr, LoadLibraryW(plugin.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DLL_INIT_FAILED), GetLastError());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"zamkowiec.dll"));

    // 2. The host, and the messenger's socket library whose functions it
    //    hooks.
    HMODULE fakeHost = LoadLibraryW(host.c_str());
    ASSERT_NE(nullptr, fakeHost);
    ASSERT_NE(nullptr, LoadLibraryW(L"wsock32.dll"));
    auto recording = reinterpret_cast<zk::test::FakeHostRecordingFn>(
        reinterpret_cast<void*>(GetProcAddress(fakeHost, zk::test::kRecordingExport)));
    ASSERT_NE(nullptr, recording);
    const zk::test::FakeHostRecord& record = *recording();

    HMODULE module = LoadLibraryW(plugin.c_str());
    ASSERT_NE(nullptr, module) << "error " << GetLastError();
    EXPECT_EQ(module, GetModuleHandleW(L"zamkowiec.dll"));

    EXPECT_EQ(1, record.menuInitCalls);
    EXPECT_STREQ("Zamkowiec", record.menuLabel);
    EXPECT_EQ(0, record.menuFlags);
    EXPECT_TRUE(InImage(module, record.menuHandler));
    EXPECT_TRUE(InImage(module, record.profileCallback));
    EXPECT_TRUE(InImage(module, record.buddyListCallback));
    ASSERT_EQ(static_cast<int>(std::size(kHooks)), record.hookCount);
    for (int i = 0; i < record.hookCount; ++i) {
        const zk::test::FakeHostHook& hook = record.hooks[i];
        SCOPED_TRACE(hook.function);
        EXPECT_STREQ(kHooks[i].module, hook.module);
        EXPECT_STREQ(kHooks[i].function, hook.function);
        EXPECT_TRUE(InImage(module, hook.replacement));
        EXPECT_TRUE(InImage(module, hook.original)) << "the pointer variable is the plugin's";
    }

    // A thread that starts and ends now passes through DllMain's thread
    // notifications, which release libcrypto's per-thread state.
    std::thread([] {}).join();

    // 3. The host lets go of the library: it stays, pinned.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(module, GetModuleHandleW(L"zamkowiec.dll"));

    // 4. The messenger's recv through the replacement reaches the real one,
    //    with the result and the socket error code unchanged (the plugin is
    //    inactive until the host reports a profile).
    auto replacement = reinterpret_cast<decltype(&::recv)>(record.hooks[0].replacement);
    char buffer[8] = {};
    WSASetLastError(0);
    const int direct = recv(INVALID_SOCKET, buffer, sizeof(buffer), 0);
    const int directError = WSAGetLastError();
    WSASetLastError(0);
    EXPECT_EQ(direct, replacement(INVALID_SOCKET, buffer, sizeof(buffer), 0));
    EXPECT_EQ(directError, WSAGetLastError());
    EXPECT_NE(0, directError);
}

}  // namespace
