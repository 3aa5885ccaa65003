#include "MessengerSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "messenger/LineProtocol.h"

extern char** environ;

namespace zk::test {
namespace {

// How long an answer may take before the session gives up on the messenger.
// Far above any real answer (milliseconds); only a hang reaches it.
constexpr int kAnswerTimeoutMs = 60000;

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

}  // namespace

std::string MessengerPath() {
    return ZK_MESSENGER_PATH;
}

MessengerSession::MessengerSession(const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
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
    const std::string program = MessengerPath();
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return;
    }
    // A messenger that ends early must not kill the test with SIGPIPE.
    (void)::signal(SIGPIPE, SIG_IGN);
    m_pid = pid;
    m_toChild = input[1];
    m_fromChild = output[0];
}

MessengerSession::~MessengerSession() {
    if (m_pid > 0) {
        (void)Finish();
    }
}

std::string MessengerSession::Ask(const std::string& command) {
    if (m_pid <= 0 || !WriteAll(m_toChild, command + "\n")) {
        return "error: the messenger is not running";
    }
    for (;;) {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        pollfd ready{m_fromChild, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kAnswerTimeoutMs);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            (void)::kill(m_pid, SIGKILL);  // Finish reaps it
            return "error: the messenger did not answer";
        }
        char buffer[4096];
        const ssize_t n = ::read(m_fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "error: the messenger ended";
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> MessengerSession::AskWords(const std::string& command) {
    std::vector<std::string> words;
    std::string error;
    if (!testbed::SplitWords(Ask(command), words, error)) {
        return {"error:", "unreadable answer: " + error};
    }
    return words;
}

int MessengerSession::Finish() {
    if (m_pid <= 0) {
        return -1;
    }
    ::close(m_toChild);
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(m_pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ::close(m_fromChild);
    m_pid = -1;
    m_toChild = -1;
    m_fromChild = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zk::test
