// zk-messenger: the stand-in messenger, driven by a line protocol on stdin
// with one answer line per command on stdout, where the lines of its server
// connection (received messages, the end of the connection) join them
// (README.md). Diagnostics go to stderr.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "messenger/Console.h"
#include "messenger/Messenger.h"

namespace {

constexpr const char* kUsage =
    "usage: zk-messenger [--profile DIR] [--contact NAME=NUMBER]... [--plugins DIR]\n"
    "                    [--host LIBRARY | --without-host] [--notifier] [--activitychecker]\n"
    "                    [--notifier-path LIBRARY] [--activitychecker-path LIBRARY]\n"
    "                    [--server HOST:PORT --number NUMBER] [--reading thread|poll]\n";

// Exit status 2 marks a bad command line, apart from 1 for a messenger that failed to start.
int Usage(const char* problem) {
    (void)std::fprintf(stderr, "zk-messenger: %s\n%s", problem, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zk::testbed::messenger::Options options;
    // Build-time defaults, which --host, --notifier-path and --activitychecker-path replace.
    options.hostPath = ZK_DEFAULT_HOST_PATH;
    options.notifierPath = ZK_DEFAULT_NOTIFIER_PATH;
    options.activityCheckerPath = ZK_DEFAULT_ACTIVITYCHECKER_PATH;
    // Rebuilds the command line by joining the words with single spaces; a word that holds a space
    // is not quoted.
    for (int i = 0; i < argc; ++i) {
        options.commandLine += (i == 0 ? "" : " ") + std::string(argv[i]);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        // The three flags without a value are matched before the hasValue test, so they may stand
        // last; any other flag in that place is refused.
        if (flag == "--without-host") {
            options.withoutHost = true;
        } else if (flag == "--notifier") {
            options.loadNotifier = true;
        } else if (flag == "--activitychecker") {
            options.loadActivityChecker = true;
        } else if (!hasValue) {
            return Usage(("unknown option or missing value: " + flag).c_str());
        } else if (flag == "--profile") {
            options.profileDir = argv[++i];
        } else if (flag == "--contact") {
            options.contacts.emplace_back(argv[++i]);
        } else if (flag == "--plugins") {
            options.pluginsDir = argv[++i];
        } else if (flag == "--host") {
            options.hostPath = argv[++i];
        } else if (flag == "--notifier-path") {
            options.notifierPath = argv[++i];
        } else if (flag == "--activitychecker-path") {
            options.activityCheckerPath = argv[++i];
        } else if (flag == "--reading") {
            const std::string mode = argv[++i];
            if (mode != "thread" && mode != "poll") {
                return Usage("--reading is thread or poll");
            }
            // Only thread and poll pass, and poll means waiting for readiness.
            options.waitForReadiness = mode == "poll";
        } else if (flag == "--server") {
            options.server = argv[++i];
        } else if (flag == "--number") {
            const std::string word = argv[++i];
            const char* end = word.data() + word.size();
            // The whole word must parse: "12x" leaves next short of end. "0" is refused because a
            // zero number means that none was given, which the pairing check below relies on.
            const auto [next, status] = std::from_chars(word.data(), end, options.number);
            if (status != std::errc() || next != end || options.number == 0) {
                return Usage("NUMBER is a nonzero 32-bit number");
            }
        } else {
            return Usage(("unknown option: " + flag).c_str());
        }
    }

    // Both are given or neither: --server alone leaves the number 0, and --number alone leaves the
    // server empty.
    if (options.server.has_value() != (options.number != 0)) {
        return Usage("--server and --number go together");
    }

    zk::testbed::messenger::Messenger messenger;
    std::string error;
    // A failed start ends the process before any command is read.
    if (!messenger.Start(options, error)) {
        (void)std::fprintf(stderr, "zk-messenger: %s\n", error.c_str());
        return 1;
    }
    std::string line;
    // Stops at quit or at the end of stdin, and each command line read gets one answer line.
    while (!messenger.QuitRequested() && std::getline(std::cin, line)) {
        zk::testbed::messenger::WriteLine(messenger.Execute(line));
    }
    // At the end of the input as at "quit": the plugins are unloaded, so their
    // destructors run before the process ends.
    messenger.Shutdown();
    return 0;
}
