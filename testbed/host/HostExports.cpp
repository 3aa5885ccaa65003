// The host's exports by name, with the signatures of platform/HostExports.h and
// the standard calling convention, for both stand-in hosts: each is compiled
// into libpowergg.so and powergg.dll, and hands the call to the module's one
// host (TheHostCore).

#include <type_traits>

#include "host/HostCore.h"
#include "platform/HostExports.h"

using zk::testbed::HostCore;
using zk::testbed::TheHostCore;

// The host's texts that no plugin of ours reads: the messenger's command line,
// the host's version, its folder and the messenger's version as the host
// reports it.
ZK_HOST_EXPORT const char* ZK_STDCALL GetCmdLine() {
    return TheHostCore().CommandLine();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetFileVersion() {
    return HostCore::FileVersion();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetSystemDir() {
    return TheHostCore().SystemDir();
}
ZK_HOST_EXPORT const char* ZK_STDCALL GetSystemVersion() {
    return HostCore::SystemVersion();
}

ZK_HOST_EXPORT int ZK_STDCALL Hook(const char* module, const char* function, void* replacement,
                                   void** original) {
    return TheHostCore().Hook(module, function, replacement, original);
}

ZK_HOST_EXPORT int ZK_STDCALL MenuChangeText(zk::host::MenuHandler handler, const char* label) {
    return TheHostCore().MenuChangeText(handler, label);
}
ZK_HOST_EXPORT int ZK_STDCALL MenuInit(zk::host::MenuHandler handler, const char* label,
                                       int flags) {
    return TheHostCore().MenuInit(handler, label, flags);
}
ZK_HOST_EXPORT int ZK_STDCALL MenuSet(zk::host::MenuHandler handler, int flags) {
    return TheHostCore().MenuSet(handler, flags);
}
ZK_HOST_EXPORT int ZK_STDCALL OnBuddyListChange(zk::host::BuddyListChangeCallback callback) {
    return TheHostCore().OnBuddyListChange(callback);
}
ZK_HOST_EXPORT int ZK_STDCALL OnProfileChange(zk::host::ProfileChangeCallback callback) {
    return TheHostCore().OnProfileChange(callback);
}

ZK_HOST_EXPORT int ZK_STDCALL Patch(void* address, const void* bytes, int size) {
    return HostCore::Patch(address, bytes, size);
}

namespace zk::testbed {
namespace {

// Every export has exactly the shape that the plugin resolves it with.
static_assert(std::is_same_v<decltype(&::Hook), host::HookFn>);
static_assert(std::is_same_v<decltype(&::MenuInit), host::MenuInitFn>);
static_assert(std::is_same_v<decltype(&::MenuSet), host::MenuSetFn>);
static_assert(std::is_same_v<decltype(&::OnProfileChange), host::OnProfileChangeFn>);
static_assert(std::is_same_v<decltype(&::OnBuddyListChange), host::OnBuddyListChangeFn>);
static_assert(std::is_same_v<decltype(&::GetCmdLine), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::GetFileVersion), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::GetSystemDir), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::GetSystemVersion), host::GetTextFn>);
static_assert(std::is_same_v<decltype(&::Patch), host::PatchFn>);
static_assert(std::is_same_v<decltype(&::MenuChangeText), host::MenuChangeTextFn>);

}  // namespace
}  // namespace zk::testbed
