#include "RelayProcess.h"

#include <signal.h>

#include <charconv>

#include "MessengerSession.h"

namespace zk::test {
namespace {

std::vector<std::string> WithPort(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", "0", "--watch-stdin"});
    return arguments;
}

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& arguments)
    : m_child(RelayPath(), WithPort(arguments)) {
    std::string line;
    constexpr std::string_view kPrefix = "listening 127.0.0.1:";
    // Without that line in time the relay is killed and m_port stays 0, so Running() is false.
    if (m_child.ReadLine(line) != ChildProcess::LineStatus::kLine || !line.starts_with(kPrefix)) {
        m_child.Signal(SIGKILL);
        return;
    }
    const char* begin = line.data() + kPrefix.size();
    const char* end = line.data() + line.size();
    std::uint16_t port = 0;
    const auto [next, status] = std::from_chars(begin, end, port);
    if (status == std::errc() && next == end) {
        m_port = port;
    }
}

std::string RelayProcess::Address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

int RelayProcess::Stop(int signal) {
    m_child.Signal(signal);
    return m_child.Wait();
}

int RelayProcess::StopByClosingInput() {
    m_child.CloseInput();
    return m_child.Wait();
}

}  // namespace zk::test
