// zk-wine-screenshots DIR: pictures of the plugin at work in the Windows
// testbed, for the documentation (`make screenshots` writes them to docs/).
// Under Xvfb and wine64, Ala and Bartek exchange their keys through the chat's
// context menu and write to each other; then the program takes
//   DIR/chat-window.png     Ala's chat with Bartek, its padlock in the caption;
//   DIR/settings-dialog.png the settings dialog, opened from the host's menu,
//                           with the protection on and Bartek's key chosen.
// Each picture is what the screen shows of the window (messenger.exe's
// `screenshot`), converted from BMP by testbed/win32/bmp2png.py.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RelayProcess.h"
#include "WineHarness.h"
#include "messenger/LineProtocol.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zk::test::WindowsPath;
using zk::test::WineMessenger;

constexpr const char* kSettingsTitle = "Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4";
constexpr int kProtectActiveAttacks = 9023;
constexpr int kContactList = 9014;

bool Expect(const std::string& what, const std::string& answer, const std::string& wanted) {
    if (answer == wanted || (wanted.empty() && answer.starts_with("ok"))) {
        return true;
    }
    (void)std::fprintf(stderr, "zk-wine-screenshots: %s: %s\n", what.c_str(), answer.c_str());
    return false;
}

// Takes the picture of `window` and writes it as `png`.
bool Picture(WineMessenger& messenger, const std::string& window, const fs::path& work,
             const fs::path& png) {
    const fs::path bmp = work / (png.stem().string() + ".bmp");
    if (!Expect("screenshot " + png.filename().string(),
                messenger.Ask("screenshot " + window + " " + zk::testbed::Quote(WindowsPath(bmp))),
                "")) {
        return false;
    }
    // Without the Polish locale that wine is given: Python needs none, and the
    // system may not have it.
    zk::test::ChildProcess convert(
        "/usr/bin/env", {"-u", "LC_ALL", "python3", ZK_BMP_TO_PNG, bmp.string(), png.string()});
    convert.CloseInput();
    if (convert.Wait() != 0) {
        (void)std::fprintf(stderr, "zk-wine-screenshots: cannot convert %s\n", bmp.c_str());
        return false;
    }
    (void)std::printf("wrote %s\n", png.c_str());
    return true;
}

bool Arrived(WineMessenger& messenger, const std::string& prefix) {
    if (messenger.WaitForLine(prefix).has_value()) {
        return true;
    }
    (void)std::fprintf(stderr, "zk-wine-screenshots: no line '%s' came\n", prefix.c_str());
    return false;
}

// A profile with the plugin switched on, and the messenger's command line for it.
std::vector<std::string> Arguments(const fs::path& profile, const std::string& relay,
                                   const char* contact, const char* number) {
    fs::create_directories(profile);
    zk::test::WriteFileBytes((profile / "Zamkowiec.cfg").string(), "[Main]\r\nActive = 1\r\n");
    const std::string plugins =
        WindowsPath(fs::path(zk::test::TheWindowsTestbed().plugin).parent_path());
    return {"--profile", WindowsPath(profile), "--plugins", plugins,    "--contact",
            contact,     "--server",           relay,       "--number", number,
            "--notifier"};
}

int Run(const fs::path& out) {
    if (zk::test::TheWindowsTestbed().plugin.empty()) {
        (void)std::fprintf(stderr, "zk-wine-screenshots: %s builds no zamkowiec.dll\n",
                           zk::test::TheWindowsTestbed().buildTree.c_str());
        return 1;
    }
    zk::test::WineDisplay display;
    std::string error;
    if (!display.Start(error)) {
        (void)std::fprintf(stderr, "zk-wine-screenshots: %s\n", error.c_str());
        return 1;
    }
    zk::test::TempDir work;
    zk::test::RelayProcess relay;
    if (!relay.Running()) {
        (void)std::fprintf(stderr, "zk-wine-screenshots: the relay did not start\n");
        return 1;
    }
    WineMessenger ala(Arguments(work.path() / "ala", relay.Address(), "Bartek=1002", "1001"));
    WineMessenger bartek(Arguments(work.path() / "bartek", relay.Address(), "Ala=1001", "1002"));
    const auto alaChat = ala.AskWords("open 1002");
    const auto bartekChat = bartek.AskWords("open 1001");
    if (alaChat.size() != 4 || bartekChat.size() != 4) {
        (void)std::fprintf(stderr, "zk-wine-screenshots: the messengers did not start\n");
        return 1;
    }
    // The keys go across from the chats' context menus ("Wyślij mój klucz").
    bool ok = true;
    for (auto [from, chat, to, number] : {std::tuple{&ala, alaChat[1], &bartek, "1001"},
                                          std::tuple{&bartek, bartekChat[1], &ala, "1002"}}) {
        ok = ok && Expect("answer", from->Ask("answer menu 1333"), "ok") &&
             Expect("send my key", from->Ask("rightclick " + chat), "ok 0") &&
             Arrived(*to, std::string("message ") + number + " ");
    }
    // A short conversation with Polish letters, encrypted both ways.
    const std::pair<WineMessenger*, std::string> lines[] = {
        {&bartek, "Cześć Ala! Czy teraz nikt nas nie podsłucha?"},
        {&ala, "Nikt. Widzisz kłódkę w tytule okna?"},
        {&bartek, "Widzę. Zażółć gęślą jaźń!"},
    };
    for (const auto& [who, text] : lines) {
        const std::string chat = who == &ala ? alaChat[1] : bartekChat[1];
        WineMessenger& other = who == &ala ? bartek : ala;
        ok = ok && Expect("type", who->Ask("type " + chat + " \"" + text + "\""), "") &&
             Expect("send", who->Ask("send " + chat), "") && Arrived(other, "message ");
    }
    ok = ok && Expect("padlock", ala.Ask("icon " + alaChat[1]), "ok 9013") &&
         Picture(ala, alaChat[1], work.path(), out / "chat-window.png");

    // The settings dialog, from the plugin's item in the host's menu.
    if (ok && Expect("menu", ala.Ask("menu choose Zamkowiec"), "")) {
        const auto dialog = ala.AskWords(std::string("waitwindow \"") + kSettingsTitle + "\"");
        if (dialog.size() == 2 && dialog[0] == "ok") {
            ok = Expect("protection",
                        ala.Ask("click " + dialog[1] + " " + std::to_string(kProtectActiveAttacks)),
                        "ok") &&
                 Expect("contact",
                        ala.Ask("choose " + dialog[1] + " " + std::to_string(kContactList) +
                                " Bartek"),
                        "") &&
                 Picture(ala, dialog[1], work.path(), out / "settings-dialog.png") &&
                 Expect("close", ala.Ask("closewindow " + dialog[1]), "ok");
        } else {
            (void)std::fprintf(stderr,
                               "zk-wine-screenshots: no settings dialog (%s): "
                               "settings-dialog.png is left as it was\n",
                               dialog.empty() ? "" : dialog.back().c_str());
        }
    }
    ala.Ask("quit");
    bartek.Ask("quit");
    ok = ala.Finish() == 0 && ok;
    ok = bartek.Finish() == 0 && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: zk-wine-screenshots DIR\n");
        return 2;
    }
    std::error_code failure;
    fs::create_directories(argv[1], failure);
    return Run(fs::absolute(argv[1]));
}
