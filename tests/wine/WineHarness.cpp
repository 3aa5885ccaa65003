#include "WineHarness.h"

#include <stdlib.h>

#include <charconv>
#include <fstream>
#include <map>

namespace zk::test {
namespace {

namespace fs = std::filesystem;

// Creating the prefix the first time runs wine's whole set-up.
constexpr int kPrefixSetUpTimeoutMs = 600000;
constexpr int kWineToolTimeoutMs = 120000;
constexpr int kDisplayTimeoutMs = 30000;

std::string Environment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

WindowsTestbed ReadTestbed() {
    WindowsTestbed testbed;
    testbed.buildTree = Environment("ZK_WINDOWS_TESTBED", ZK_DEFAULT_WINDOWS_TESTBED);
    const fs::path list = fs::path(testbed.buildTree) / "testbed" / "win32" / "testbed.txt";
    std::ifstream in(list);
    if (!in) {
        testbed.error =
            list.string() + " is missing: configure and build the Windows tree first (make win64)";
        return testbed;
    }
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    testbed.messenger = values["messenger"];
    testbed.testPlugins = values["testplugins"];
    testbed.plugin = values["plugin"];
    testbed.wineRun = values["wine-run"];
    testbed.prefix = (fs::path(testbed.buildTree) / "wineprefix-testbed").string();
    for (const std::string* file : {&testbed.messenger, &testbed.wineRun}) {
        if (file->empty() || !fs::exists(*file)) {
            testbed.error = "the Windows testbed is not built (" + *file + "): cmake --build " +
                            testbed.buildTree + " --target zk_windows_testbed";
        }
    }
    return testbed;
}

}  // namespace

const WindowsTestbed& TheWindowsTestbed() {
    static const WindowsTestbed testbed = ReadTestbed();
    return testbed;
}

std::string WindowsPath(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "Z:" + text;
}

int RunQuietly(const std::string& program, const std::vector<std::string>& arguments,
               int timeoutMs) {
    // Through the shell, so that the program and whatever it leaves running
    // (wine's background processes) hold no pipe of this process.
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1",
                                      program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildProcess child("/bin/sh", words);
    child.CloseInput();
    return child.Wait(timeoutMs);
}

// ---- WineDisplay -----------------------------------------------------------------------

WineDisplay::~WineDisplay() {
    Stop();
}

bool WineDisplay::Start(std::string& error) {
    const WindowsTestbed& testbed = TheWindowsTestbed();
    if (!testbed.error.empty()) {
        error = testbed.error;
        return false;
    }
    // For the wine runner (ZK_WINEPREFIX), for wineserver and the display's
    // clean-up (WINEPREFIX, WINESERVER), and for the messenger's texts: wine
    // takes its ANSI code page, Windows-1250, from the Polish locale.
    setenv("ZK_WINEPREFIX", testbed.prefix.c_str(), 1);
    setenv("WINEPREFIX", testbed.prefix.c_str(), 1);
    setenv("WINESERVER", ZK_WINESERVER, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("LC_ALL", "pl_PL.UTF-8", 1);

    m_session =
        std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{ZK_XVFB_SESSION});
    std::string line;
    int number = -1;
    if (m_session->ReadLine(line, kDisplayTimeoutMs) == ChildProcess::LineStatus::kLine) {
        const auto [next, status] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (status != std::errc() || next != line.data() + line.size()) {
            number = -1;
        }
    }
    if (number < 0) {
        error = "Xvfb did not start (got '" + line + "')";
        Stop();
        return false;
    }
    const std::string display = ":" + std::to_string(number);
    setenv("DISPLAY", display.c_str(), 1);

    if (!fs::exists(fs::path(testbed.prefix) / "system.reg") &&
        RunQuietly(testbed.wineRun, {"wineboot"}, kPrefixSetUpTimeoutMs) != 0) {
        error = "cannot create the wine prefix " + testbed.prefix;
        Stop();
        return false;
    }
    // One wine server for the whole run, so that the messengers do not each
    // wait for wine's background processes to start: a server that is still
    // winding down is waited for first.
    (void)RunQuietly(ZK_WINESERVER, {"-w"}, kWineToolTimeoutMs);
    (void)RunQuietly(ZK_WINESERVER, {"-p"}, kWineToolTimeoutMs);
    // Wine draws every window's frame and caption itself (there is no window
    // manager on the display), so pictures of the windows show their titles
    // and icons.
    if (RunQuietly(testbed.wineRun, {"regedit", "/S", WindowsPath(ZK_TESTBED_PREFIX_REG)},
                   kWineToolTimeoutMs) != 0) {
        error = "cannot set up the wine prefix " + testbed.prefix;
        Stop();
        return false;
    }
    return true;
}

void WineDisplay::Stop() {
    if (m_session) {
        m_session->CloseInput();
        (void)m_session->Wait();
        m_session.reset();
    }
}

void WineEnvironment::SetUp() {
    std::string error;
    ASSERT_TRUE(m_display.Start(error)) << error;
}

void WineEnvironment::TearDown() {
    m_display.Stop();
}

// ---- WineMessenger ---------------------------------------------------------------------

namespace {

std::vector<std::string> MessengerCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {TheWindowsTestbed().messenger};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

WineMessenger::WineMessenger(const std::vector<std::string>& arguments)
    : MessengerSession(TheWindowsTestbed().wineRun, MessengerCommandLine(arguments)) {}

std::vector<std::string> ArgumentsWithPlugin(const fs::path& profile,
                                             const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {
        "--profile", WindowsPath(profile), "--plugins",
        WindowsPath(fs::path(TheWindowsTestbed().plugin).parent_path())};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::unique_ptr<MessengerSession> WineMessengerWithPlugin(const std::string& profile,
                                                          const std::vector<std::string>& more) {
    return std::make_unique<WineMessenger>(ArgumentsWithPlugin(profile, more));
}

}  // namespace zk::test
