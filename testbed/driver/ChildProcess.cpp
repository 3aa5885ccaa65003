/*
 * Runs a program as a child process whose standard input and output are pipes held here, with
 * standard error optionally appended to a file. If any step of the constructor fails, m_pid,
 * m_toChild and m_fromChild are left as they were initialised, so Write, ReadLine and Wait report
 * failure. ReadLine buffers output and splits it into lines before a deadline. Wait reaps the
 * child, killing it once its deadline passes, and closes both pipes. The destructor closes input
 * first, so a child reading to end of input can finish, and then waits.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace zk::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& errorFile) {
    int input[2];
    int output[2];
    // Both ends close on exec, so the child keeps only the copies that dup2 puts on its
    // descriptors 0 and 1.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (!errorFile.empty()) {
        // With no file named, the child inherits this process's standard error.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // posix_spawn needs non-const char pointers; they point into words, which outlives the call.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so program must be a path to the executable.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return;
    }
    // A child that ends early must not kill the test with SIGPIPE.
    (void)::signal(SIGPIPE, SIG_IGN);
    m_pid = pid;
    m_toChild = input[1];
    m_fromChild = output[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        CloseInput();
        (void)Wait();
    }
}

bool ChildProcess::Write(const std::string& bytes) {
    if (m_toChild < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_toChild, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ChildProcess::LineStatus ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    // The timeout bounds the whole call, not each read.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Text after the last newline is never returned as a line; when output ends it stays in
        // m_pending and the call reports kEnded.
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return LineStatus::kLine;
        }
        if (m_fromChild < 0) {
            return LineStatus::kEnded;
        }
        pollfd ready{m_fromChild, POLLIN, 0};
        const int polled = ::poll(&ready, 1, MillisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            return LineStatus::kTimeout;
        }
        char buffer[4096];
        // A poll error other than EINTR is treated like end of output.
        const ssize_t n = polled < 0 ? -1 : ::read(m_fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(m_fromChild);
            m_fromChild = -1;
            return LineStatus::kEnded;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::CloseInput() {
    if (m_toChild >= 0) {
        ::close(m_toChild);
        m_toChild = -1;
    }
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0) {
        (void)::kill(m_pid, signal);
    }
}

int ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) {
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t waited = 0;
    bool killed = false;
    for (;;) {
        // After SIGKILL the wait blocks, since the child is sure to end.
        waited = ::waitpid(m_pid, &status, killed ? 0 : WNOHANG);
        if (waited < 0 && errno == EINTR) {
            continue;
        }
        // A reaped child or a waitpid failure such as ECHILD both end the loop.
        if (waited != 0) {
            break;
        }
        if (Clock::now() >= deadline) {
            (void)::kill(m_pid, SIGKILL);
            killed = true;
            continue;
        }
        // Polling for the end of a process: waitpid has no timeout of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CloseInput();
    if (m_fromChild >= 0) {
        ::close(m_fromChild);
        m_fromChild = -1;
    }
    m_pid = -1;
    // Only a normal exit gives its code: exit(3) returns 3, while death by a signal or a failed
    // waitpid returns -1.
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zk::test
