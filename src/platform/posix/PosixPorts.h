#pragma once
// The posix adapters of the ports that a POSIX system provides: modules,
// threads, socket errors. InstallPosixPlatform (PosixPlatform.h) puts one
// instance of each into CurrentPlatform().

#include <mutex>
#include <vector>

#include "platform/Ports.h"

namespace zk {

class PosixModuleLookup final : public ModuleLookup {
  public:
    ModuleHandle FindLoaded(const char* fileName) override;
    void* FindExport(ModuleHandle module, const char* exportName) override;
};

// Threads that their starter never joins; the adapter joins each once it has
// ended, and all of them when the library goes.
class PosixThreads final : public Threads {
  public:
    PosixThreads();
    ~PosixThreads() override;
    PosixThreads(const PosixThreads&) = delete;
    PosixThreads& operator=(const PosixThreads&) = delete;

    bool Start(void (*body)(void*), void* argument) override;

  private:
    struct Started;
    std::mutex m_mutex;
    std::vector<Started> m_threads;
};

class PosixSocketErrors final : public SocketErrors {
  public:
    int Last() override;
    void SetLast(int code) override;
    bool IsWouldBlock(int code) override;
    bool IsInterrupted(int code) override;
    int InvalidArgumentCode() override;
    int TimedOutCode() override;
};

class PosixSocketConnections final : public SocketConnections {
  public:
    bool Identify(SocketHandle socket, ConnectionId& id) override;
};

}  // namespace zk
