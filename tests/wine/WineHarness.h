#pragma once
// What the wine tests need to run the Windows testbed (testbed/win32) from
// this native tree: where a Windows build tree put the testbed, an X display
// with a wine server for the testbed's own wine prefix, and the Windows
// messenger as a child process spoken to over its line protocol.
//
// The Windows build tree is build/win64 unless ZK_WINDOWS_TESTBED names
// another; its testbed/win32/testbed.txt lists the files (written by its
// CMake run). Programs run through the tree's wine runner (wine-run.sh), with
// the prefix "wineprefix-testbed" of that tree, so that the wine tests never
// share a wine server with the tree's own tests under wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MessengerSession.h"

namespace zk::test {

struct WindowsTestbed {
    std::string buildTree;    // the Windows build tree
    std::string messenger;    // messenger.exe
    std::string testPlugins;  // the folder of testplugin.dll
    std::string plugin;       // zamkowiec.dll; empty while that tree builds none
    std::string wineRun;      // the tree's wine runner
    std::string prefix;       // the wine prefix of the testbed
    std::string error;        // why the testbed could not be found; empty when it was
};

// The testbed of the Windows build tree, read once.
const WindowsTestbed& TheWindowsTestbed();

// A Linux path as the Windows programs under wine name it (drive Z: is "/").
std::string WindowsPath(const std::filesystem::path& path);

// An Xvfb display on a free display number and a wine server for the testbed's
// prefix that stays up between the messengers (so each starts in a second or
// two). Start exports DISPLAY, the prefix and the Polish locale (the
// messenger's texts are Windows-1250) to the processes started after it.
// Stop, or the end of this process, ends the wine processes of the prefix and
// then Xvfb (testbed/win32/xvfb-session.sh), so that nothing stays behind.
class WineDisplay {
  public:
    WineDisplay() = default;
    ~WineDisplay();
    WineDisplay(const WineDisplay&) = delete;
    WineDisplay& operator=(const WineDisplay&) = delete;

    bool Start(std::string& error);
    void Stop();

  private:
    std::unique_ptr<ChildProcess> m_session;
};

// The display for every test of a test program, started before the first.
class WineEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;

  private:
    WineDisplay m_display;
};

// messenger.exe under wine64 as a child process, spoken to as
// zk::test::MessengerSession speaks to the native messenger. The wine
// environment comes from WineDisplay::Start, which exports it to this process.
class WineMessenger : public MessengerSession {
  public:
    // Starts the messenger with these arguments (Windows paths where they
    // name files).
    explicit WineMessenger(const std::vector<std::string>& arguments);
};

// The command line of messenger.exe with zamkowiec.dll: the profile (a Linux
// path), the plugin's folder, then `more`.
std::vector<std::string> ArgumentsWithPlugin(const std::filesystem::path& profile,
                                             const std::vector<std::string>& more);

// messenger.exe with zamkowiec.dll, for a profile directory (a Linux path)
// and further arguments; as test::MessengerLauncher starts a messenger.
std::unique_ptr<MessengerSession> WineMessengerWithPlugin(const std::string& profile,
                                                          const std::vector<std::string>& more);

// How messenger.exe reads its server connection (--reading): a blocking
// reader thread, or WSAAsyncSelect and non-blocking reads in the window
// procedure, also from inside the message loops of boxes and menus.
inline const std::vector<std::string> kWineReadingModes = {"thread", "async"};

// Runs a program to its end with standard input and output on /dev/null;
// its exit status, or -1 when it did not end in time (it is killed).
int RunQuietly(const std::string& program, const std::vector<std::string>& arguments,
               int timeoutMs);

}  // namespace zk::test
