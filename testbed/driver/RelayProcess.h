#pragma once
// Runs the relay stand-in, zk-relay, as a child process on a port the system
// chooses, for the end-to-end tests. It watches its standard input, so it
// ends with the test even when the test dies; the destructor stops it.

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace zk::test {

class RelayProcess {
  public:
    // Starts the relay with these options besides --port and --watch-stdin
    // and reads the port from its first line.
    explicit RelayProcess(const std::vector<std::string>& arguments = {});
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Started and listening.
    bool Running() const { return m_port != 0 && m_child.Running(); }
    std::uint16_t Port() const { return m_port; }
    // "127.0.0.1:PORT", as the messenger's --server takes it.
    std::string Address() const;

    // Stops it with `signal` and returns its exit status (-1 when it did not
    // exit normally, or had to be killed after a generous time).
    int Stop(int signal = SIGTERM);
    // Stops it by closing its standard input; its exit status.
    int StopByClosingInput();

  private:
    ChildProcess m_child;
    std::uint16_t m_port = 0;
};

}  // namespace zk::test
