// zk-messenger: the stand-in messenger, driven by a line protocol on stdin
// with one answer line per command on stdout, where the lines of its server
// connection (received messages, the end of its connection) join them
// (README.md). Diagnostics go to stderr. Standard input is read on a thread of
// its own, which hands each line to the GUI thread (the main thread) and
// writes its answer.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "desktop/Desktop.h"
#include "messenger/Console.h"
#include "messenger/Messenger.h"
#include "messenger/posix/DesktopFrontEnd.h"
#include "messenger/posix/GuiLoop.h"
#include "messenger/posix/PosixSocket.h"

namespace {

constexpr const char* kUsage =
    "usage: zk-messenger [--profile DIR] [--contact NAME=NUMBER]... [--plugins DIR]\n"
    "                    [--host LIBRARY | --without-host] [--notifier] [--activitychecker]\n"
    "                    [--notifier-path LIBRARY] [--activitychecker-path LIBRARY]\n"
    "                    [--server HOST:PORT --number NUMBER] [--reading thread|poll [--peek]]\n"
    "                    [--send-buffer BYTES]\n";

// The desktop's modal boxes and menus on the GUI thread run its loop.
void RunGuiLoop(void* loop, int timeoutMs) {
    static_cast<zk::testbed::messenger::GuiLoop*>(loop)->Dispatch(timeoutMs);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zk::testbed;
    Options options;
    options.hostPath = ZK_DEFAULT_HOST_PATH;
    options.notifierPath = ZK_DEFAULT_NOTIFIER_PATH;
    options.activityCheckerPath = ZK_DEFAULT_ACTIVITYCHECKER_PATH;
    std::string problem;
    if (!ParseOptions(argc, argv, "poll", options, problem)) {
        (void)std::fprintf(stderr, "zk-messenger: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        commandLine += (i == 0 ? "" : " ") + std::string(argv[i]);
    }

    messenger::GuiLoop loop;
    zk::desktop::SetThreadMessageLoop(&RunGuiLoop, &loop);
    messenger::DesktopFrontEnd frontEnd(loop, commandLine);
    messenger::PosixSocket socket(loop);
    socket.SetSendBuffer(options.sendBuffer);
    Messenger messenger(frontEnd, socket);
    std::string error;
    if (!messenger.Start(options, error)) {
        (void)std::fprintf(stderr, "zk-messenger: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> inputEnded{false};
    std::thread input([&] {
        std::string line;
        bool quit = false;
        while (!quit && std::getline(std::cin, line)) {
            // "later COMMAND": answered at once, COMMAND run on the GUI thread
            // afterwards, its answer written as "later ANSWER". A box or menu
            // it opens stays open while the next commands run inside its loop,
            // as the real messenger's chat windows stay usable then.
            if (line.starts_with("later ") && line != "later quit") {
                loop.Post([&messenger, command = line.substr(6)] {
                    WriteLine("later " + messenger.Execute(command));
                });
                WriteLine("ok");
                continue;
            }
            WriteLine(AnswerLine(line, [&](const std::string& command) {
                std::string answer;
                loop.Run([&] {
                    answer = messenger.Execute(command);
                    quit = messenger.QuitRequested();
                });
                return answer;
            }));
        }
        // At the end of the input as at "quit": the plugins are unloaded, so
        // their destructors run before the process ends.
        loop.Run([&] {
            messenger.Shutdown();
            inputEnded = true;
        });
    });
    while (!inputEnded) {
        loop.Dispatch(-1);
    }
    input.join();
    zk::desktop::SetThreadMessageLoop(nullptr, nullptr);
    return 0;
}
