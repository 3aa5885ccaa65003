// messenger.exe: the Windows stand-in messenger, driven by the same line
// protocol as the native one (testbed/README.md): one command per line on
// stdin, one answer line on stdout, where the lines of its server connection
// join them. Diagnostics go to stderr. Standard input is read on a thread of
// its own; the commands run on the window thread, whose message loop keeps
// going meanwhile.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "messenger/Console.h"
#include "messenger/Messenger.h"
#include "win32/messenger/CommandHelpers.h"
#include "win32/messenger/Win32FrontEnd.h"
#include "win32/messenger/Win32Socket.h"

namespace {

constexpr const char* kUsage =
    "usage: messenger.exe [--profile DIR] [--contact NAME=NUMBER]... [--plugins DIR]\n"
    "                     [--host DLL | --without-host] [--notifier] [--activitychecker]\n"
    "                     [--notifier-path DLL] [--activitychecker-path DLL]\n"
    "                     [--server HOST:PORT --number NUMBER] [--reading thread|async [--peek]]\n"
    "                     [--send-buffer BYTES]\n"
    "       messenger.exe --hold-file FILE\n";

// Another program holding a file open, as an on-access virus scanner or an
// indexer does a moment after every close: for reading, sharing reading and
// writing but not deletion, so that nobody can rename another file onto it
// meanwhile. Answers "held" with "ok" while it holds the file, "release"
// with "ok" once it has let go, and ends at "quit" or at the end of its input.
int HoldFile(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        (void)std::fprintf(stderr, "messenger: cannot hold %s (error %lu)\n", path, GetLastError());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "release" && file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            zk::testbed::WriteLine("ok");
        } else if (line == "held") {
            zk::testbed::WriteLine(file != INVALID_HANDLE_VALUE ? "ok" : "ok released");
        } else if (line == "quit") {
            zk::testbed::WriteLine("ok");
            break;
        } else {
            zk::testbed::WriteLine("error: this messenger only holds a file");
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zk::testbed;
    // Every line ends in a bare line feed, as the line protocol has it.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    if (argc == 3 && std::string(argv[1]) == "--hold-file") {
        return HoldFile(argv[2]);
    }
    Options options;
    // The stand-ins the build puts beside the messenger.
    const std::string folder = win32::FolderOfExecutable();
    options.hostPath = folder + "powergg.dll";
    options.notifierPath = folder + "Notifier.dll";
    options.activityCheckerPath = folder + "activitychecker.dll";
    options.bodyAtOnce = true;
    std::string problem;
    if (!ParseOptions(argc, argv, "async", options, problem)) {
        (void)std::fprintf(stderr, "messenger: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }

    win32::Win32FrontEnd frontEnd;
    win32::Win32Socket socket(frontEnd);
    socket.SetSendBuffer(options.sendBuffer);
    Messenger messenger(frontEnd, socket);
    frontEnd.Serve(messenger);
    std::string error;
    if (!frontEnd.Start(error) || !messenger.Start(options, error)) {
        (void)std::fprintf(stderr, "messenger: %s\n", error.c_str());
        messenger.Shutdown();
        return 1;
    }
    std::thread input([&frontEnd] {
        std::string line;
        bool quit = false;
        while (!quit && std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.starts_with("later ") && line != "later quit") {
                frontEnd.PostLater(line.substr(6));
                WriteLine("ok");
                continue;
            }
            WriteLine(AnswerLine(
                line, [&frontEnd](const std::string& command) { return frontEnd.Post(command); }));
            quit = frontEnd.QuitRequested();
        }
        // At the end of the input as at "quit": the plugins are unloaded, so
        // their DllMain runs before the process ends.
        if (!quit) {
            (void)frontEnd.Post("quit");
        }
        frontEnd.EndLoop();
    });
    frontEnd.Run();
    input.join();
    messenger.Shutdown();
    return 0;
}
