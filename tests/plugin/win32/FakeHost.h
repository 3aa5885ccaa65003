#pragma once
// A stand-in powergg.dll for the DLL's load test: it offers the host's
// exports by their plain names, with the standard calling convention, and
// records what the plugin asks of it. Hook hands back the real function of the
// named module, so that the replacements pass calls through to it.

namespace zk::test {

struct FakeHostHook {
    char module[32];
    char function[32];
    void* replacement;
    void** original;
};

struct FakeHostRecord {
    int menuInitCalls;
    void* menuHandler;
    char menuLabel[64];
    int menuFlags;
    void* profileCallback;
    void* buddyListCallback;
    int hookCount;
    FakeHostHook hooks[8];
};

// The recording's export, a plain C function.
inline constexpr const char* kRecordingExport = "FakeHostRecording";
using FakeHostRecordingFn = FakeHostRecord* (*)();

}  // namespace zk::test
