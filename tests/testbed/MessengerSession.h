#pragma once
// Runs the stand-in messenger, zk-messenger, as a child process and talks to it
// over its line protocol: one command line in, one answer line out. For the
// end-to-end tests of the testbed and of the plugin inside it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zk::test {

class MessengerSession {
  public:
    // Starts the messenger with these arguments (not the program name).
    explicit MessengerSession(const std::vector<std::string>& arguments);
    ~MessengerSession();
    MessengerSession(const MessengerSession&) = delete;
    MessengerSession& operator=(const MessengerSession&) = delete;

    bool Running() const { return m_pid > 0; }

    // Sends one command and returns the answer line, without its line end.
    // Returns "error: ..." from the session itself when the messenger has
    // ended or does not answer within a generous time (a hung messenger must
    // not hang the test run).
    std::string Ask(const std::string& command);
    // The same, split into the protocol's words.
    std::vector<std::string> AskWords(const std::string& command);

    // Closes the messenger's input (it unloads its plugins and ends) and
    // returns its exit status, or -1 when it did not exit normally.
    int Finish();

  private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_pending;  // read but not yet returned
};

// The messenger that the build made.
std::string MessengerPath();

}  // namespace zk::test
