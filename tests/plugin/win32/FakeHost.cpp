// The stand-in powergg.dll (FakeHost.h).

#include "FakeHost.h"

#include <windows.h>

#include <cstring>
#include <type_traits>

#include "platform/HostExports.h"

namespace {

zk::test::FakeHostRecord g_record{};

// Copies at most size - 1 characters and always ends the field with a terminator, so a name too
// long for the fixed field is cut off rather than written past its end. A null source leaves the
// field empty. The size must be at least 1.
void CopyText(char* to, std::size_t size, const char* from) {
    if (from == nullptr) {
        to[0] = '\0';
        return;
    }
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// The four text getters all return this one literal, which lives for the whole run, so a caller
// may keep the pointer.
const char* ZK_STDCALL Text() {
    return "";
}

}  // namespace

#define ZK_HOST_EXPORT extern "C" __declspec(dllexport)

ZK_HOST_EXPORT zk::test::FakeHostRecord* FakeHostRecording() {
    return &g_record;
}

ZK_HOST_EXPORT const char* ZK_STDCALL GetCmdLine() {
    return Text();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetFileVersion() {
    return Text();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetSystemDir() {
    return Text();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetSystemVersion() {
    return Text();
}

ZK_HOST_EXPORT int ZK_STDCALL Hook(const char* module, const char* function, void* replacement,
                                   void** original) {
    // Only calls that fit in hooks are recorded, and hookCount stops at the array's size. Later
    // calls are still answered below, just not recorded.
    if (g_record.hookCount < static_cast<int>(std::size(g_record.hooks))) {
        zk::test::FakeHostHook& hook = g_record.hooks[g_record.hookCount++];
        CopyText(hook.module, sizeof(hook.module), module);
        CopyText(hook.function, sizeof(hook.function), function);
        hook.replacement = replacement;
        hook.original = original;
    }
    // The underlying function: the real one, when its module is loaded.
    if (original != nullptr) {
        // Only a module that is already loaded is searched; otherwise *original comes back null.
        // This is why the test loads wsock32.dll before the plugin.
        HMODULE loaded = GetModuleHandleA(module);
        *original =
            loaded != nullptr ? reinterpret_cast<void*>(GetProcAddress(loaded, function)) : nullptr;
    }
    // Every call reports success, whether it was recorded or not.
    return 1;
}

ZK_HOST_EXPORT int ZK_STDCALL MenuChangeText(zk::host::MenuHandler, const char*) {
    return 1;
}

ZK_HOST_EXPORT int ZK_STDCALL MenuInit(zk::host::MenuHandler handler, const char* label,
                                       int flags) {
    // Each call adds to the count and overwrites the previous handler, label and flags, so a
    // second MenuInit shows as a count of 2.
    ++g_record.menuInitCalls;
    g_record.menuHandler = reinterpret_cast<void*>(handler);
    CopyText(g_record.menuLabel, sizeof(g_record.menuLabel), label);
    g_record.menuFlags = flags;
    return 1;
}

ZK_HOST_EXPORT int ZK_STDCALL MenuSet(zk::host::MenuHandler, int) {
    return 1;
}

ZK_HOST_EXPORT int ZK_STDCALL OnBuddyListChange(zk::host::BuddyListChangeCallback callback) {
    g_record.buddyListCallback = reinterpret_cast<void*>(callback);
    return 1;
}

ZK_HOST_EXPORT int ZK_STDCALL OnProfileChange(zk::host::ProfileChangeCallback callback) {
    g_record.profileCallback = reinterpret_cast<void*>(callback);
    return 1;
}

// Refuses every patch and writes no memory.
ZK_HOST_EXPORT int ZK_STDCALL Patch(void*, const void*, int) {
    return 0;
}

// The shapes the plugin calls them with.
static_assert(std::is_same_v<decltype(&Hook), zk::host::HookFn>);
static_assert(std::is_same_v<decltype(&MenuInit), zk::host::MenuInitFn>);
static_assert(std::is_same_v<decltype(&MenuSet), zk::host::MenuSetFn>);
static_assert(std::is_same_v<decltype(&MenuChangeText), zk::host::MenuChangeTextFn>);
static_assert(std::is_same_v<decltype(&OnBuddyListChange), zk::host::OnBuddyListChangeFn>);
static_assert(std::is_same_v<decltype(&OnProfileChange), zk::host::OnProfileChangeFn>);
static_assert(std::is_same_v<decltype(&GetCmdLine), zk::host::GetTextFn>);
static_assert(std::is_same_v<decltype(&Patch), zk::host::PatchFn>);
