#pragma once
// A program run as a child process for the end-to-end tests, its standard
// input and output on pipes (standard error is the test's own). Every wait
// has a deadline, and a child that outlives its test is killed, so a hung
// stand-in fails its test instead of hanging the run or staying behind.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zk::test {

// Far above anything the stand-ins take (milliseconds); only a hang reaches it.
inline constexpr int kGenerousTimeoutMs = 60000;

using Clock = std::chrono::steady_clock;

// What is left of a deadline, in whole milliseconds, for poll(); 0 once past.
inline int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class ChildProcess {
  public:
    // Starts `program` with `arguments` (not the program name). With
    // `errorFile`, its standard error goes to that file (appended) instead.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& errorFile = {});
    // Closes the child's input and waits for it (killing it after the timeout).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running() const { return m_pid > 0; }
    // The child's process id while it runs (for a debugger or /proc); -1 after.
    pid_t Pid() const { return m_pid; }

    bool Write(const std::string& bytes);

    enum class LineStatus { kLine, kTimeout, kEnded };
    // The next line of the child's output, without its line feed.
    LineStatus ReadLine(std::string& line, int timeoutMs = kGenerousTimeoutMs);

    // Closes the child's input: a stand-in that reads it takes that as the end.
    void CloseInput();
    void Signal(int signal);
    // Waits for the child to end, killing it after `timeoutMs`. Returns its
    // exit status, or -1 when it did not exit normally (killed, crashed).
    int Wait(int timeoutMs = kGenerousTimeoutMs);

  private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_pending;  // read but not yet returned
};

}  // namespace zk::test
