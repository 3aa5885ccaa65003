// zk-relay: the stand-in for the messenger's server (README.md). Prints
// "listening 127.0.0.1:PORT" as its first line on stdout once it accepts
// connections, and serves until SIGTERM or SIGINT (or, with --watch-stdin,
// until its standard input ends). Diagnostics go to stderr.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "relay/RelayServer.h"

namespace {

constexpr const char* kUsage =
    "usage: zk-relay [--port PORT] [--log FILE] [--watch-stdin]\n"
    "                [--split-writes SEED] [--close-mid-packet N] [--stall-mid-packet N]\n"
    "                [--pause-reading N:MS]\n";

int Usage(const std::string& problem) {
    (void)std::fprintf(stderr, "zk-relay: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

template <typename Number>
bool ParseNumber(const std::string& word, Number low, Number high, Number& value) {
    const char* end = word.data() + word.size();
    const auto [next, status] = std::from_chars(word.data(), end, value);
    return status == std::errc() && next == end && value >= low && value <= high;
}

// The signal handler's only work: one byte into the pipe that the poll loop watches.
int g_stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const char byte = 's';
    (void)!::write(g_stopPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    zk::testbed::relay::RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--watch-stdin") {
            options.watchStdin = true;
            continue;
        }
        if (i + 1 >= argc) {
            return Usage("unknown option or missing value: " + flag);
        }
        const std::string value = argv[++i];
        if (flag == "--port") {
            if (!ParseNumber<std::uint16_t>(value, 0, 65535, options.port)) {
                return Usage("PORT is 0 to 65535");
            }
        } else if (flag == "--log") {
            options.logPath = value;
        } else if (flag == "--split-writes") {
            std::uint64_t seed = 0;
            if (!ParseNumber<std::uint64_t>(value, 0, UINT64_MAX, seed)) {
                return Usage("SEED is a number");
            }
            options.splitSeed = seed;
        } else if (flag == "--close-mid-packet") {
            if (!ParseNumber<std::uint32_t>(value, 1, UINT32_MAX, options.closeMidPacket)) {
                return Usage("N is a number from 1");
            }
        } else if (flag == "--pause-reading") {
            const auto colon = value.find(':');
            if (colon == std::string::npos ||
                !ParseNumber<std::uint32_t>(value.substr(0, colon), 1, UINT32_MAX,
                                            options.pauseAfter) ||
                !ParseNumber<std::uint32_t>(value.substr(colon + 1), 0, 600000, options.pauseMs)) {
                return Usage("--pause-reading takes N:MS, N from 1, MS up to 600000");
            }
        } else if (flag == "--stall-mid-packet") {
            if (!ParseNumber<std::uint32_t>(value, 1, UINT32_MAX, options.stallMidPacket)) {
                return Usage("N is a number from 1");
            }
        } else {
            return Usage("unknown option: " + flag);
        }
    }

    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        (void)std::fprintf(stderr, "zk-relay: cannot make a pipe\n");
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    (void)::sigaction(SIGTERM, &stop, nullptr);
    (void)::sigaction(SIGINT, &stop, nullptr);
    (void)::signal(SIGPIPE, SIG_IGN);

    zk::testbed::relay::RelayServer server(options);
    std::string error;
    if (!server.Listen(error)) {
        (void)std::fprintf(stderr, "zk-relay: %s\n", error.c_str());
        return 1;
    }
    (void)std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    (void)std::fflush(stdout);
    server.Run(g_stopPipe[0]);
    return 0;
}
