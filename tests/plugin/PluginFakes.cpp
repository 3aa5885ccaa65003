/*
 * Implements the fakes for the plugin shell's tests. The host exports are free functions with the
 * host's calling convention. Each appends a line to the process-wide event log and records its
 * call in g_hostCalls under g_hostMutex; HostCalls copies that record out, and ResetHostCalls
 * clears it along with the MenuSet probes and the queued profile reports. InstallFakeHost loads
 * the host into a FakeModules and registers the addresses from FakeHostExport, and FakeModules
 * records every lookup made against it. ShellPorts puts a FakeModules and a FakeThreads into
 * CurrentPlatform for its lifetime and restores the previous ports afterwards.
 */
#include "PluginFakes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "plugin/HostApi.h"
#include "plugin/ZamkowiecApp.h"
#include "support/FakePlatform.h"

namespace zk::test {
namespace {

// Casts a function pointer to void* so fakes of different types can be stored in one export table.
template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

// Guards g_hostCalls, both probes and g_profilesAtRegistration. The event log has its own mutex,
// so logging never needs this one.
std::mutex g_hostMutex;
FakeHostCalls g_hostCalls;
// A null probe means none is set. Both are read under the lock but called after it is released.
void (*g_menuSetProbe)(int) = nullptr;
void (*g_menuSetEntryProbe)(int) = nullptr;
// Profile paths that the fake OnProfileChange reports during registration, in the order they were
// added.
std::vector<std::string> g_profilesAtRegistration;

// ---- The host's exports ------------------------------------------------------

const char* ZK_STDCALL FakeGetText() {
    return "";
}

// Ignores the buffer, logs socket, length and flags, and returns a fixed result, so a test can see
// whether the plugin passed the underlying result through.
int ZK_STDCALL FakeRecv(SocketHandle socket, char*, int length, int flags) {
    Log().Add("recv " + std::to_string(socket) + " " + std::to_string(length) + " " +
              std::to_string(flags));
    return kUnderlyingRecvResult;
}

int ZK_STDCALL FakeSend(SocketHandle socket, const char*, int length, int flags) {
    Log().Add("send " + std::to_string(socket) + " " + std::to_string(length) + " " +
              std::to_string(flags));
    return kUnderlyingSendResult;
}

int ZK_STDCALL FakeMessageBoxA(WindowHandle, const char* text, const char* caption, unsigned type) {
    Log().Add(std::string("MessageBoxA ") + text + " " + caption + " " + std::to_string(type));
    return kUnderlyingMessageBoxResult;
}

int ZK_STDCALL FakeTrackPopupMenu(host::MenuHandle, unsigned flags, int x, int y, int, WindowHandle,
                                  const host::PopupRect*) {
    Log().Add("TrackPopupMenu " + std::to_string(flags) + " " + std::to_string(x) + " " +
              std::to_string(y));
    return kUnderlyingTrackPopupMenuResult;
}

// Maps a hooked function's name to the fake that stands for the underlying function. An unknown
// name hands back null as the original.
void* UnderlyingFor(const std::string& function) {
    if (function == "recv") {
        return Address(&FakeRecv);
    }
    if (function == "send") {
        return Address(&FakeSend);
    }
    if (function == "SetWindowTextA") {
        return Address(&FakeSetWindowTextA);
    }
    if (function == "MessageBoxA") {
        return Address(&FakeMessageBoxA);
    }
    if (function == "TrackPopupMenu") {
        return Address(&FakeTrackPopupMenu);
    }
    return nullptr;
}

// Writes *original without checking, so the caller must pass storage for it. Every hook succeeds
// with 1.
int ZK_STDCALL FakeHook(const char* module, const char* function, void* replacement,
                        void** original) {
    Log().Add(std::string("Hook ") + module + " " + function);
    *original = UnderlyingFor(function);
    // Only the record is locked; logging and the lookup of the underlying function happen before
    // it.
    const std::lock_guard lock(g_hostMutex);
    g_hostCalls.hooks.push_back(HookCall{module, function, replacement});
    return 1;
}

int ZK_STDCALL FakeMenuChangeText(host::MenuHandler, const char*) {
    return 1;
}

// Keeps only the latest handler, so a second MenuInit replaces the first one's handler while both
// labels stay in menuInits.
int ZK_STDCALL FakeMenuInit(host::MenuHandler handler, const char* label, int flags) {
    Log().Add(std::string("MenuInit ") + label + " " + std::to_string(flags));
    const std::lock_guard lock(g_hostMutex);
    g_hostCalls.menuInits.emplace_back(label, flags);
    g_hostCalls.menuHandler = handler;
    return 1;
}

// The entry probe is copied under the lock but called outside it. A probe may call back into these
// fakes, for example HostCalls, and std::mutex is not recursive.
int ZK_STDCALL FakeMenuSet(host::MenuHandler handler, int flags) {
    void (*entryProbe)(int) = nullptr;
    {
        const std::lock_guard lock(g_hostMutex);
        entryProbe = g_menuSetEntryProbe;
    }
    if (entryProbe != nullptr) {
        entryProbe(flags);
    }
    // For example, flags 8 with the plugin's own handler logs "MenuSet 8"; any other handler adds
    // " (another handler)".
    Log().Add("MenuSet " + std::to_string(flags) +
              (handler == &MenuItemHandler ? "" : " (another handler)"));
    void (*probe)(int) = nullptr;
    {
        const std::lock_guard lock(g_hostMutex);
        // Records the call and takes the after-probe under one lock, so the probe always sees this
        // call's flags in menuSets.
        g_hostCalls.menuSets.push_back(flags);
        probe = g_menuSetProbe;
    }
    if (probe != nullptr) {
        probe(flags);
    }
    return 1;
}

int ZK_STDCALL FakeOnBuddyListChange(host::BuddyListChangeCallback callback) {
    Log().Add("OnBuddyListChange");
    const std::lock_guard lock(g_hostMutex);
    g_hostCalls.buddyCallback = callback;
    return 1;
}

// Stores the callback, then copies the queued reports under the lock and calls the callback
// outside it, since the plugin may re-enter the fakes from inside. A null callback is still stored
// but receives no reports.
int ZK_STDCALL FakeOnProfileChange(host::ProfileChangeCallback callback) {
    Log().Add("OnProfileChange");
    std::vector<std::string> reports;
    {
        const std::lock_guard lock(g_hostMutex);
        g_hostCalls.profileCallback = callback;
        reports = g_profilesAtRegistration;
    }
    for (const std::string& report : reports) {
        if (callback == nullptr) {
            break;
        }
        // "report" and "reported" bracket each call, so a test can see which events the plugin
        // logged while inside the callback.
        Log().Add("report " + report);
        callback(report.c_str());
        Log().Add("reported");
    }
    return 1;
}

// Does nothing and returns 0 for every patch.
int ZK_STDCALL FakePatch(void*, const void*, int) {
    return 0;
}

// Each export has its own address, so that a test can tell them apart.
const char* ZK_STDCALL FakeGetCmdLine() {
    return FakeGetText();
}
const char* ZK_STDCALL FakeGetFileVersion() {
    return FakeGetText();
}
const char* ZK_STDCALL FakeGetSystemDir() {
    return FakeGetText();
}
const char* ZK_STDCALL FakeGetSystemVersion() {
    return FakeGetText();
}

// Each fake must have exactly the host's function pointer type. A signature change then fails to
// compile instead of being called through a mismatched cast.
static_assert(std::is_same_v<decltype(&FakeHook), host::HookFn>);
static_assert(std::is_same_v<decltype(&FakeMenuInit), host::MenuInitFn>);
static_assert(std::is_same_v<decltype(&FakeMenuSet), host::MenuSetFn>);
static_assert(std::is_same_v<decltype(&FakeOnProfileChange), host::OnProfileChangeFn>);
static_assert(std::is_same_v<decltype(&FakeOnBuddyListChange), host::OnBuddyListChangeFn>);
static_assert(std::is_same_v<decltype(&FakeMenuChangeText), host::MenuChangeTextFn>);
static_assert(std::is_same_v<decltype(&FakePatch), host::PatchFn>);
static_assert(std::is_same_v<decltype(&FakeTnShowNotify), host::TnShowNotifyFn>);
static_assert(std::is_same_v<decltype(&FakeAcShowNotifyUin), host::AcShowNotifyUinFn>);

}  // namespace

// ---- EventLog ------------------------------------------------------------------

void EventLog::Add(std::string event) {
    // The plugin's threads may log while a test reads, hence the lock on every member.
    const std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

// Returns a copy, so callers read it without holding the lock.
std::vector<std::string> EventLog::Events() const {
    const std::lock_guard lock(m_mutex);
    return m_events;
}

int EventLog::IndexOf(const std::string& event) const {
    const std::lock_guard lock(m_mutex);
    const auto it = std::find(m_events.begin(), m_events.end(), event);
    // For example, with events {"a", "b", "b"}, IndexOf("b") is 1 and IndexOf("c") is -1.
    return it == m_events.end() ? -1 : static_cast<int>(it - m_events.begin());
}

void EventLog::Clear() {
    const std::lock_guard lock(m_mutex);
    m_events.clear();
}

// Created on first use and shared by every fake and test in the process; events persist until
// Clear is called.
EventLog& Log() {
    static EventLog log;
    return log;
}

// ---- FakeModules -----------------------------------------------------------------

ModuleHandle FakeModules::Load(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    // m_next starts at 0x7000, so the first Load gets 0x7100 and the next 0x7200. Loading a name
    // that is already loaded gives it a new handle but keeps its exports.
    m_next += 0x100;
    Module& module = m_loaded[name];
    module.handle = reinterpret_cast<ModuleHandle>(m_next);
    return module.handle;
}

void FakeModules::Unload(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    // Drops the module with its exports, so its old handle no longer finds anything.
    m_loaded.erase(name);
}

void FakeModules::SetExport(const std::string& module, const std::string& exportName,
                            void* address) {
    const std::lock_guard lock(m_mutex);
    // Creates the module entry if missing, with a null handle until Load gives it one.
    m_loaded[module].exports[exportName] = address;
}

std::vector<std::string> FakeModules::Lookups() const {
    const std::lock_guard lock(m_mutex);
    return m_lookups;
}

void FakeModules::ClearLookups() {
    const std::lock_guard lock(m_mutex);
    m_lookups.clear();
}

ModuleHandle FakeModules::FindLoaded(const char* fileName) {
    // Goes both to the event log and to the lookup list; the event log is written before this
    // object's lock is taken.
    Log().Add(std::string("FindLoaded ") + fileName);
    const std::lock_guard lock(m_mutex);
    m_lookups.push_back(std::string("FindLoaded ") + fileName);
    const auto it = m_loaded.find(fileName);
    return it == m_loaded.end() ? nullptr : it->second.handle;
}

// Recorded only in the lookup list, not the event log. The module is found by scanning for its
// handle, and an unknown handle or export gives null while still being recorded.
void* FakeModules::FindExport(ModuleHandle module, const char* exportName) {
    const std::lock_guard lock(m_mutex);
    m_lookups.push_back(std::string("FindExport ") + exportName);
    for (const auto& [name, loaded] : m_loaded) {
        if (loaded.handle == module) {
            const auto it = loaded.exports.find(exportName);
            return it == loaded.exports.end() ? nullptr : it->second;
        }
    }
    return nullptr;
}

// ---- The fake host ------------------------------------------------------------------

FakeHostCalls HostCalls() {
    // Returns a copy, so a test can inspect it while the plugin keeps calling the fakes.
    const std::lock_guard lock(g_hostMutex);
    return g_hostCalls;
}

// Leaves the event log and any FakeModules untouched; those are cleared separately.
void ResetHostCalls() {
    const std::lock_guard lock(g_hostMutex);
    g_hostCalls = FakeHostCalls{};
    g_menuSetProbe = nullptr;
    g_menuSetEntryProbe = nullptr;
    g_profilesAtRegistration.clear();
}

void SetMenuSetProbe(void (*probe)(int flags)) {
    const std::lock_guard lock(g_hostMutex);
    g_menuSetProbe = probe;
}

void SetMenuSetEntryProbe(void (*probe)(int flags)) {
    const std::lock_guard lock(g_hostMutex);
    g_menuSetEntryProbe = probe;
}

void ReportProfileAtRegistration(const std::string& profileDir) {
    const std::lock_guard lock(g_hostMutex);
    g_profilesAtRegistration.push_back(profileDir);
}

void* FakeHostExport(const std::string& name) {
    // Built once, with one distinct function per name. Any name not listed gives nullptr.
    static const std::map<std::string, void*> exports = {
        {"GetCmdLine", Address(&FakeGetCmdLine)},
        {"GetFileVersion", Address(&FakeGetFileVersion)},
        {"GetSystemDir", Address(&FakeGetSystemDir)},
        {"GetSystemVersion", Address(&FakeGetSystemVersion)},
        {"Hook", Address(&FakeHook)},
        {"MenuChangeText", Address(&FakeMenuChangeText)},
        {"MenuInit", Address(&FakeMenuInit)},
        {"MenuSet", Address(&FakeMenuSet)},
        {"OnBuddyListChange", Address(&FakeOnBuddyListChange)},
        {"OnProfileChange", Address(&FakeOnProfileChange)},
        {"Patch", Address(&FakePatch)},
    };
    const auto it = exports.find(name);
    return it == exports.end() ? nullptr : it->second;
}

// Omitted names get no entry at all, so FindExport returns null for them, just as for a module
// that lacks them.
void InstallFakeHost(FakeModules& modules, const std::vector<std::string>& omit) {
    modules.Load(kHostModule);
    for (const char* name : host::kExportNames) {
        if (std::find(omit.begin(), omit.end(), name) == omit.end()) {
            modules.SetExport(kHostModule, name, FakeHostExport(name));
        }
    }
}

// ---- Notifiers ------------------------------------------------------------------------

int ZK_STDCALL FakeTnShowNotify(const char* text, host::NotificationDoneFn done) {
    // The completion callback runs synchronously with (0, 0) before this returns, so the plugin's
    // NotificationDone runs inside the notify call.
    Log().Add(std::string("Notifier ") + text + " done=" + (done == &NotificationDone ? "1" : "0"));
    if (done != nullptr) {
        done(0, 0);
    }
    return 1;
}

int ZK_STDCALL FakeAcShowNotifyUin(int uin, const char* text, int a, int b, int c) {
    Log().Add("activitychecker " + std::to_string(uin) + " " + text + " " + std::to_string(a) +
              " " + std::to_string(b) + " " + std::to_string(c));
    return 1;
}

// With withExport false, the module is loaded but its function cannot be found, for testing a
// notifier that is present but unusable.
void LoadNotifier(FakeModules& modules, bool withExport) {
    modules.Load(host::kNotifierModule);
    if (withExport) {
        modules.SetExport(host::kNotifierModule, host::kNotifierExport, Address(&FakeTnShowNotify));
    }
}

void LoadActivityChecker(FakeModules& modules, bool withExport) {
    modules.Load(host::kActivityCheckerModule);
    if (withExport) {
        modules.SetExport(host::kActivityCheckerModule, host::kActivityCheckerExport,
                          Address(&FakeAcShowNotifyUin));
    }
}

// ---- FakeThreads ----------------------------------------------------------------------

FakeThreads::~FakeThreads() {
    // No thread started through this object outlives it.
    JoinAll();
}

void FakeThreads::SetFailing(bool failing) {
    const std::lock_guard lock(m_mutex);
    m_failing = failing;
}

int FakeThreads::Attempts() const {
    const std::lock_guard lock(m_mutex);
    return m_attempts;
}

// Takes the threads out under the lock and joins them outside it, so a finishing thread can still
// call Start or Attempts. Threads started during the join are left for the next JoinAll.
void FakeThreads::JoinAll() {
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Every call counts as an attempt, including refused ones; while failing, the body never runs.
bool FakeThreads::Start(void (*body)(void*), void* argument) {
    const std::lock_guard lock(m_mutex);
    ++m_attempts;
    if (m_failing) {
        return false;
    }
    m_threads.emplace_back(body, argument);
    return true;
}

// ---- ShellPorts -----------------------------------------------------------------------

ShellPorts::ShellPorts()
    : m_previousModules(CurrentPlatform().modules), m_previousThreads(CurrentPlatform().threads) {
    CurrentPlatform().modules = &modules;
    CurrentPlatform().threads = &threads;
}

ShellPorts::~ShellPorts() {
    // Joins first, so no thread still uses the fakes when the previous ports return and the
    // members are destroyed.
    threads.JoinAll();
    CurrentPlatform().modules = m_previousModules;
    CurrentPlatform().threads = m_previousThreads;
}

}  // namespace zk::test
