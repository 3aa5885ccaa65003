#pragma once
// Fakes for the plugin shell's tests: the process's modules (the host, the
// notifier plugins), the host's exports and the notifiers' functions, which
// record their calls in one event log, and a threads port that runs real
// threads or refuses to start them.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HostExports.h"
#include "platform/Ports.h"

namespace zk::test {

// Calls of the fakes, in the order made, as short texts ("MenuSet 8").
class EventLog {
  public:
    void Add(std::string event);
    std::vector<std::string> Events() const;
    // The position of the first event equal to `event`, or -1.
    int IndexOf(const std::string& event) const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};
EventLog& Log();

// Modules of the process: loaded by name, each with named exports.
class FakeModules : public ModuleLookup {
  public:
    // Makes a module loaded under a fresh handle (the same name loaded again
    // after an unload gets another one).
    ModuleHandle Load(const std::string& name);
    void Unload(const std::string& name);
    void SetExport(const std::string& module, const std::string& exportName, void* address);
    // The lookups made, in order: "FindLoaded <name>", "FindExport <name>".
    std::vector<std::string> Lookups() const;
    void ClearLookups();

    ModuleHandle FindLoaded(const char* fileName) override;
    void* FindExport(ModuleHandle module, const char* exportName) override;

  private:
    struct Module {
        ModuleHandle handle = nullptr;
        std::map<std::string, void*> exports;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Module> m_loaded;
    std::vector<std::string> m_lookups;
    std::uintptr_t m_next = 0x7000;
};

// The host, powergg.dll: its eleven exports record their calls.
struct HookCall {
    std::string module;
    std::string function;
    void* replacement = nullptr;
};
struct FakeHostCalls {
    std::vector<std::pair<std::string, int>> menuInits;  // label, flags
    std::vector<int> menuSets;                           // flags
    std::vector<HookCall> hooks;
    host::MenuHandler menuHandler = nullptr;
    host::ProfileChangeCallback profileCallback = nullptr;
    host::BuddyListChangeCallback buddyCallback = nullptr;
};
FakeHostCalls HostCalls();
// Also forgets the MenuSet probes.
void ResetHostCalls();
// Called by the fake MenuSet with its flags, after recording the call.
void SetMenuSetProbe(void (*probe)(int flags));
// Called by the fake MenuSet with its flags before anything of the call is
// recorded: what it does lands before the call takes effect.
void SetMenuSetEntryProbe(void (*probe)(int flags));
// From now on the fake OnProfileChange calls the callback it registers at
// once, from inside the registration, with `profileDir` (a host that knows the
// profile already when the plugin loads); called again, with each path given
// in turn. Never called: it reports nothing (the start). ResetHostCalls
// forgets them.
void ReportProfileAtRegistration(const std::string& profileDir);
// Loads "powergg.dll" into `modules` with every export except those named.
void InstallFakeHost(FakeModules& modules, const std::vector<std::string>& omit = {});
// The address that the fake host's export of that name has.
void* FakeHostExport(const std::string& name);

// What the fake Hook hands back as the underlying functions: each records
// its call in the log and returns a fixed result.
inline constexpr int kUnderlyingRecvResult = 8;
inline constexpr int kUnderlyingSendResult = 21;
inline constexpr int kUnderlyingMessageBoxResult = 6;
inline constexpr int kUnderlyingTrackPopupMenuResult = 7;

// The notifier plugins' functions. They log "Notifier <text> done=<0|1>"
// (1 when the completion callback was NotificationDone) and
// "activitychecker <uin> <text> <a> <b> <c>".
int ZK_STDCALL FakeTnShowNotify(const char* text, host::NotificationDoneFn done);
int ZK_STDCALL FakeAcShowNotifyUin(int uin, const char* text, int a, int b, int c);
void LoadNotifier(FakeModules& modules, bool withExport = true);
void LoadActivityChecker(FakeModules& modules, bool withExport = true);

// Threads: real ones, joined by JoinAll, or none at all while failing.
class FakeThreads : public Threads {
  public:
    ~FakeThreads() override;
    void SetFailing(bool failing);
    int Attempts() const;
    void JoinAll();

    bool Start(void (*body)(void*), void* argument) override;

  private:
    mutable std::mutex m_mutex;
    bool m_failing = false;
    int m_attempts = 0;
    std::vector<std::thread> m_threads;
};

// Installs the modules and threads fakes into CurrentPlatform() (beside a
// FakePlatform's) for its lifetime.
class ShellPorts {
  public:
    ShellPorts();
    ~ShellPorts();
    ShellPorts(const ShellPorts&) = delete;
    ShellPorts& operator=(const ShellPorts&) = delete;

    FakeModules modules;
    FakeThreads threads;

  private:
    ModuleLookup* m_previousModules;
    Threads* m_previousThreads;
};

}  // namespace zk::test
