/*
 * Drives the messenger child through ChildProcess: each command goes out as one line, then output
 * lines are read against a single deadline until one passes IsAnswer. Every other line read along
 * the way is appended to m_lines, which WaitForLine searches before reading more and TakeLines
 * empties, so lines written on the messenger's own keep their arrival order across both paths. Ask
 * builds on AskWithin and AskWords on Ask; Finish closes the input before waiting, so the child
 * sees its end before the wait starts.
 */
#include "MessengerSession.h"

#include <signal.h>

#include <chrono>

#include "messenger/LineProtocol.h"

namespace zk::test {

std::string MessengerPath() {
    return ZK_MESSENGER_PATH;
}

std::string RelayPath() {
    return ZK_RELAY_PATH;
}

MessengerSession::MessengerSession(const std::vector<std::string>& arguments)
    : MessengerSession(MessengerPath(), arguments) {}

MessengerSession::MessengerSession(const std::string& program,
                                   const std::vector<std::string>& arguments)
    : m_child(program, arguments) {}

bool MessengerSession::IsAnswer(std::string_view line) {
    return line == "ok" || line.starts_with("ok ") || line.starts_with("error: ");
}

MessengerSession::MessengerSession(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& errorFile)
    : m_child(program, arguments, errorFile) {}

// AskWithin returns nothing only on a timeout, since an ended or unwritable child already yields
// error text, so only a hung messenger reaches the kill.
std::string MessengerSession::Ask(const std::string& command) {
    const std::optional<std::string> answer = AskWithin(command, kGenerousTimeoutMs);
    if (!answer) {
        m_child.Signal(SIGKILL);  // Finish reaps it
        return "error: the messenger did not answer";
    }
    return *answer;
}

std::optional<std::string> MessengerSession::AskWithin(const std::string& command, int timeoutMs) {
    // A failed write is reported as not running, with text rather than nothing, so Ask does not
    // kill in this case.
    if (!m_child.Running() || !m_child.Write(command + "\n")) {
        return "error: the messenger is not running";
    }
    // One deadline covers every line read for this command, so a stream of non-answer lines cannot
    // stretch the wait; once it passes, ReadLine is given 0.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string line;
        switch (m_child.ReadLine(line, MillisecondsLeft(deadline))) {
            case ChildProcess::LineStatus::kLine:
                if (IsAnswer(line)) {
                    return line;
                }
                // A line such as a received message is not an answer, so it is kept for
                // WaitForLine and the loop reads on.
                m_lines.push_back(std::move(line));
                break;
            case ChildProcess::LineStatus::kTimeout:
                return std::nullopt;
            case ChildProcess::LineStatus::kEnded:
                return "error: the messenger ended";
        }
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

// Kept lines are searched first and only the first match is removed, so the ones before and after
// it stay in order.
std::optional<std::string> MessengerSession::WaitForLine(std::string_view prefix, int timeoutMs) {
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->starts_with(prefix)) {
            std::string line = std::move(*it);
            m_lines.erase(it);
            return line;
        }
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    // A timeout and the child's end both stop this loop and give nothing; non-matching lines read
    // meanwhile are kept.
    while (m_child.ReadLine(line, MillisecondsLeft(deadline)) == ChildProcess::LineStatus::kLine) {
        if (line.starts_with(prefix)) {
            return line;
        }
        m_lines.push_back(std::move(line));
    }
    return std::nullopt;
}

std::vector<std::string> MessengerSession::TakeLines() {
    std::vector<std::string> lines(m_lines.begin(), m_lines.end());
    m_lines.clear();
    return lines;
}

int MessengerSession::Finish() {
    m_child.CloseInput();
    return m_child.Wait();
}

}  // namespace zk::test
