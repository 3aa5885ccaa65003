// messenger.exe: the Windows stand-in messenger, driven by the same line
// protocol as the native one (testbed/README.md): one command per line on
// stdin, one answer line on stdout, where the lines of its server connection
// join them. Diagnostics go to stderr. Standard input is read on a thread of
// its own; the commands run on the window thread, whose message loop keeps
// going meanwhile.

#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "win32/messenger/Console.h"
#include "win32/messenger/Messenger.h"

namespace {

constexpr const char* kUsage =
    "usage: messenger.exe [--profile DIR] [--contact NAME=NUMBER]... [--plugins DIR]\n"
    "                     [--host DLL | --without-host] [--notifier] [--activitychecker]\n"
    "                     [--notifier-path DLL] [--activitychecker-path DLL]\n"
    "                     [--server HOST:PORT --number NUMBER]\n";

int Usage(const std::string& problem) {
    (void)std::fprintf(stderr, "messenger: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

std::string FolderOfExecutable() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length < MAX_PATH ? length : 0);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    zk::testbed::win32::UseBinaryConsole();
    zk::testbed::win32::Options options;
    // The stand-ins the build puts beside the messenger.
    const std::string folder = FolderOfExecutable();
    options.hostPath = folder + "powergg.dll";
    options.notifierPath = folder + "Notifier.dll";
    options.activityCheckerPath = folder + "activitychecker.dll";
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--without-host") {
            options.withoutHost = true;
        } else if (flag == "--notifier") {
            options.loadNotifier = true;
        } else if (flag == "--activitychecker") {
            options.loadActivityChecker = true;
        } else if (!hasValue) {
            return Usage("unknown option or missing value: " + flag);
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
        } else if (flag == "--server") {
            options.server = argv[++i];
        } else if (flag == "--number") {
            const std::string word = argv[++i];
            const char* end = word.data() + word.size();
            const auto [next, status] = std::from_chars(word.data(), end, options.number);
            if (status != std::errc() || next != end || options.number == 0) {
                return Usage("NUMBER is a nonzero 32-bit number");
            }
        } else {
            return Usage("unknown option: " + flag);
        }
    }
    if (options.server.has_value() != (options.number != 0)) {
        return Usage("--server and --number go together");
    }

    zk::testbed::win32::Messenger messenger;
    std::string error;
    if (!messenger.Start(options, error)) {
        (void)std::fprintf(stderr, "messenger: %s\n", error.c_str());
        messenger.Shutdown();
        return 1;
    }
    std::thread input([&messenger] {
        std::string line;
        bool quit = false;
        while (!quit && std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            zk::testbed::win32::WriteLine(messenger.Post(line));
            quit = messenger.QuitRequested();
        }
        // At the end of the input as at "quit": the plugins are unloaded, so
        // their DllMain runs before the process ends.
        if (!quit) {
            (void)messenger.Post("quit");
        }
        messenger.EndLoop();
    });
    messenger.Run();
    input.join();
    messenger.Shutdown();
    return 0;
}
