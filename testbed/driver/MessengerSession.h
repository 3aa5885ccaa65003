#pragma once
// Runs the stand-in messenger, zk-messenger, as a child process and talks to it
// over its line protocol: one command line in, one answer line out. Lines that
// the messenger writes on its own (a received message, the end of its server
// connection) are kept apart from the answers and waited for by prefix. For
// the end-to-end tests of the testbed and of the plugin inside it.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.h"

namespace zk::test {

class MessengerSession {
  public:
    // Starts the messenger with these arguments (not the program name).
    explicit MessengerSession(const std::vector<std::string>& arguments);
    // Starts `program` with `arguments` instead: another build of the
    // messenger, or a runner that starts one (wine). It inherits this
    // process's environment, so whatever the runner needs is set there first.
    MessengerSession(const std::string& program, const std::vector<std::string>& arguments);
    // The same with its standard error written to `errorFile` (appended).
    MessengerSession(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& errorFile);
    MessengerSession(const MessengerSession&) = delete;
    MessengerSession& operator=(const MessengerSession&) = delete;

    bool Running() const { return m_child.Running(); }
    pid_t Pid() const { return m_child.Pid(); }

    // Sends one command and returns the answer line, without its line end.
    // Lines that are no answer and arrive meanwhile are kept for WaitForLine.
    // Returns "error: ..." from the session itself when the messenger has
    // ended or does not answer within a generous time (a hung messenger must
    // not hang the test run: it is killed).
    std::string Ask(const std::string& command);
    // The same with a deadline of its own: nothing when no answer comes
    // within `timeoutMs`, and the messenger is left as it is (running, so
    // that its threads can be looked at before it is killed); "error: ..."
    // when it ended.
    std::optional<std::string> AskWithin(const std::string& command, int timeoutMs);
    // The same, split into the protocol's words.
    std::vector<std::string> AskWords(const std::string& command);

    // The first line the messenger wrote on its own that begins with
    // `prefix` (kept earlier or arriving within the timeout); lines before it
    // that do not match stay kept. Nothing when none comes in time or the
    // messenger ends.
    std::optional<std::string> WaitForLine(std::string_view prefix,
                                           int timeoutMs = kGenerousTimeoutMs);
    // The lines the messenger wrote on its own and nobody has taken yet, oldest first.
    std::vector<std::string> TakeLines();

    // Closes the messenger's input (it unloads its plugins and ends) and
    // returns its exit status, or -1 when it did not exit normally (or had to
    // be killed after a generous time).
    int Finish();

    // An answer begins with "ok" or "error: "; anything else the messenger
    // writes on its own.
    static bool IsAnswer(std::string_view line);

  private:
    ChildProcess m_child;
    std::deque<std::string> m_lines;  // written on the messenger's own, not yet taken
};

// The messenger and the relay that the build made.
std::string MessengerPath();
std::string RelayPath();

}  // namespace zk::test
