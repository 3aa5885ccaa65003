/*
 * Checks ResolveHostApi against the fake module lookup. It asks for the host module first, then
 * for each name in host::kExportNames in that order. Each HostApi field ends up holding the fake
 * export of its own name. Only the five exports the plugin calls are required, while the other six
 * may be absent. Without the host, or with a null lookup, it reports kHostNotLoaded and leaves the
 * fields null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PluginFakes.h"
#include "plugin/HostApi.h"

namespace zk {
namespace {

using test::FakeHostExport;
using test::FakeModules;

// Turns any function pointer into void*, so fields of different function types can be compared
// with the addresses from FakeHostExport.
template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

TEST(HostApiTest, FindsTheHostThenEveryExportInOrder) {
    FakeModules modules;
    test::InstallFakeHost(modules);
    HostApi api;
    ASSERT_EQ(HostApiResult::kResolved, ResolveHostApi(&modules, api));

    // The lookup log has one entry per call, in call order. The host search always comes first, so
    // a resolver that fetched exports before finding the module, or skipped one, would fail here.
    std::vector<std::string> expected = {"FindLoaded powergg.dll"};
    for (const char* name : host::kExportNames) {
        expected.push_back(std::string("FindExport ") + name);
    }
    EXPECT_EQ(expected, modules.Lookups());

    // Pairs each field with the export it must come from. The name goes to the failure message, so
    // a field wired to the wrong export fails under its own name.
    const std::vector<std::pair<void*, const char*>> fields = {
        {Address(api.getCmdLine), "GetCmdLine"},
        {Address(api.getFileVersion), "GetFileVersion"},
        {Address(api.getSystemDir), "GetSystemDir"},
        {Address(api.getSystemVersion), "GetSystemVersion"},
        {Address(api.hook), "Hook"},
        {Address(api.menuChangeText), "MenuChangeText"},
        {Address(api.menuInit), "MenuInit"},
        {Address(api.menuSet), "MenuSet"},
        {Address(api.onBuddyListChange), "OnBuddyListChange"},
        {Address(api.onProfileChange), "OnProfileChange"},
        {Address(api.patch), "Patch"},
    };
    for (const auto& [address, name] : fields) {
        EXPECT_EQ(FakeHostExport(name), address) << name;
    }
    EXPECT_NE(nullptr, api.module);
}

// Without any of the five exports it calls the plugin cannot work with the
// host; the six it only resolves may be missing.
TEST(HostApiTest, OnlyTheCalledExportsAreRequired) {
    // Removing any of these makes resolution fail; removing any other export still resolves.
    const std::vector<std::string> called = {"Hook", "MenuInit", "MenuSet", "OnBuddyListChange",
                                             "OnProfileChange"};
    for (const char* missing : host::kExportNames) {
        FakeModules modules;
        test::InstallFakeHost(modules, {missing});
        HostApi api;
        // For example, omitting "Patch" gives required == false and expects kResolved, while
        // omitting "Hook" expects kMissingExport.
        const bool required = std::find(called.begin(), called.end(), missing) != called.end();
        EXPECT_EQ(required ? HostApiResult::kMissingExport : HostApiResult::kResolved,
                  ResolveHostApi(&modules, api))
            << missing;
        // Every export is still looked for.
        EXPECT_EQ(std::size(host::kExportNames) + 1, modules.Lookups().size()) << missing;
    }
}

TEST(HostApiTest, WithoutTheHostNothingIsResolved) {
    FakeModules modules;
    modules.Load("Notifier.dll");
    HostApi api;
    // A non-null field before the call shows that a failed resolution clears the fields instead of
    // leaving stale values.
    api.hook = reinterpret_cast<host::HookFn>(FakeHostExport("Hook"));
    EXPECT_EQ(HostApiResult::kHostNotLoaded, ResolveHostApi(&modules, api));
    EXPECT_EQ(nullptr, api.module);
    EXPECT_EQ(nullptr, api.hook);
    // With the host missing, no export is looked up at all.
    EXPECT_EQ(std::vector<std::string>{"FindLoaded powergg.dll"}, modules.Lookups());

    // A null lookup gives the same result, and the api stays cleared from the call above.
    EXPECT_EQ(HostApiResult::kHostNotLoaded, ResolveHostApi(nullptr, api));
}

}  // namespace
}  // namespace zk
