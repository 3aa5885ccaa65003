// The chat demo: the relay server and two messengers with the plugin loaded,
// Ala (1001) and Bartek (1002), each with a fresh profile whose address book
// names the other. A scripted conversation: the plugins make their key pairs,
// the users exchange public keys through the chat, encryption switches on,
// Ala switches it off and on again from the chat's context menu, and messages
// go both ways. It prints what each user typed, what crossed the relay and
// what each user saw, checks every step, and exits 0 only when all of them
// behaved.
//
// Usage: zk-chat-demo [--keep DIR]   (--keep leaves the profiles and the
// relay's log in DIR instead of a temporary directory that is removed)

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MessengerSession.h"
#include "RelayProcess.h"
#include "common/Cp1250.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "messenger/LineProtocol.h"

namespace fs = std::filesystem;

namespace {

int g_failures = 0;

void Section(const std::string& title) {
    std::cout << "\n== " << title << "\n";
}

void Check(bool ok, const std::string& what) {
    std::cout << (ok ? "   [ok] " : "   [FAILED] ") << what << "\n";
    if (!ok) {
        ++g_failures;
    }
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string error;
    if (!zk::testbed::SplitWords(line, words, error)) {
        words.clear();
    }
    return words;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The relay's log, read as it grows: the texts of the messages it was given.
class WireLog {
  public:
    explicit WireLog(fs::path path) : m_path(std::move(path)) {}

    // The `text=` fields of the send-message packets logged since the last call.
    std::vector<std::string> NewTexts() {
        std::vector<std::string> texts;
        const std::string all = ReadFile(m_path);
        std::istringstream lines(all.substr(std::min(m_consumed, all.size())));
        m_consumed = all.size();
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("in ", 0) != 0 || line.find(" type=0x0b ") == std::string::npos) {
                continue;
            }
            const auto start = line.find(" text=");
            const auto end = line.find(" options=");
            if (start != std::string::npos && end != std::string::npos && end > start) {
                texts.push_back(line.substr(start + 6, end - start - 6));
            }
        }
        return texts;
    }

  private:
    fs::path m_path;
    std::size_t m_consumed = 0;
};

bool IsBase64(const std::string& logged) {
    return !logged.empty() && logged.find('\\') == std::string::npos;
}

// A typed text (UTF-8) as the relay's log shows it when it crosses in clear:
// its Windows-1250 bytes, the Base64 alphabet as it is and every other byte
// as \xHH.
std::string AsLogged(const std::string& typed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    if (!zk::Utf8ToCp1250(typed, bytes)) {
        return "(not Windows-1250)";
    }
    std::string logged;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=') {
            logged += c;
        } else {
            logged += "\\x";
            logged += kHex[byte >> 4];
            logged += kHex[byte & 0xF];
        }
    }
    return logged;
}

// A text from the relay's log, already in printable form, cut when it is long.
std::string Cut(const std::string& logged, std::size_t room = 80) {
    if (logged.size() <= room) {
        return logged;
    }
    return logged.substr(0, room) + "... (" + std::to_string(logged.size()) + " characters)";
}

// A text as the transcript shows it: quoted, with line breaks and other
// control characters escaped, and cut when it is long.
std::string Shorten(const std::string& text, std::size_t room = 96) {
    if (text.size() <= room) {
        return zk::testbed::Quote(text);
    }
    return zk::testbed::Quote(text.substr(0, room)) + "... (" + std::to_string(text.size()) +
           " characters)";
}

struct User {
    std::string name;
    std::uint32_t number;
    fs::path profile;
    std::unique_ptr<zk::test::MessengerSession> messenger;
    std::string chat;  // the window of the chat with the other user

    std::string Ask(const std::string& command) { return messenger->Ask(command); }
};

// The plugin starts switched off until its settings say otherwise: each user
// has switched it on in the settings dialog, which saved this file.
void SwitchPluginOn(const fs::path& profile) {
    fs::create_directories(profile);
    std::ofstream(profile / "Zamkowiec.cfg", std::ios::binary) << "[Main]\r\nActive = 1\r\n";
}

void Start(User& user, const User& other, const std::string& relay, bool withPlugin) {
    std::vector<std::string> args = {
        "--profile",       user.profile.string(),
        "--contact",       other.name + "=" + std::to_string(other.number),
        "--server",        relay,
        "--number",        std::to_string(user.number),
        "--notifier-path", ZK_NOTIFIER_LIBRARY,
        "--notifier"};
    if (withPlugin) {
        args.push_back("--plugins");
        args.push_back(ZK_PLUGIN_FOLDER);
    }
    user.messenger = std::make_unique<zk::test::MessengerSession>(args);
    const auto open = Words(user.Ask("open " + std::to_string(other.number)));
    user.chat = open.size() >= 2 && open[0] == "ok" ? open[1] : "";
}

std::string FingerprintOf(const fs::path& keyFile) {
    const zk::UniquePkey key = zk::ParsePublicKeyPem(ReadFile(keyFile));
    return key ? zk::FingerprintOfKey(key.get()) : std::string("(no key)");
}

// The text of the next message `user` receives from `from`, as shown.
std::optional<std::string> Receive(User& user, const User& from) {
    const auto line = user.messenger->WaitForLine("message " + std::to_string(from.number) + " ");
    if (!line) {
        return std::nullopt;
    }
    const auto words = Words(*line);
    if (words.size() < 3) {
        return std::nullopt;
    }
    return words[2];
}

std::string Notices(User& user) {
    const std::string answer = user.Ask("notices");
    return answer;
}

// What a message is to look like on the relay.
enum class Wire { kCiphertext, kPlainText };

// One chat message typed by `from` to `to`: what was typed, what the relay
// carried (checked against `wireForm`), what `to` saw. True when `to` saw
// `expected`.
bool Converse(User& from, User& to, WireLog& wire, const std::string& typed,
              const std::string& expected, Wire wireForm) {
    std::cout << "   " << from.name << " types:  " << Shorten(typed) << "\n";
    from.Ask("type " + from.chat + " " + zk::testbed::Quote(typed));
    const std::string sent = from.Ask("send " + from.chat);
    const auto seen = Receive(to, from);
    for (const std::string& text : wire.NewTexts()) {
        std::cout << "   relay carries: " << Cut(text) << "\n";
        if (wireForm == Wire::kCiphertext) {
            Check(IsBase64(text), "only Base64 crossed the relay");
        } else {
            Check(text == AsLogged(typed), "the text crossed the relay in clear, as typed");
        }
    }
    std::cout << "   " << to.name << " sees:   " << (seen ? Shorten(*seen) : "(nothing)") << "\n";
    return sent.rfind("ok", 0) == 0 && seen && *seen == expected;
}

// `user` chooses "Nie szyfruj do <other>" (command 1334) in the chat
// history's context menu, where it was shown `shownState` ("-": unchecked,
// encryption was on; "checked": it was off). The messenger does not see the
// plugin's command. Then the chat's icon and input limit, and the switch as
// the settings file keeps it.
void ChooseDontEncrypt(User& user, const User& other, const std::string& shownState, bool nowOn) {
    const std::string label = "Nie szyfruj do " + other.name;
    user.Ask("answer menu 1334");
    const std::string answer = user.Ask("rightclick " + user.chat + " history");
    const std::string menu = user.Ask("lastmenu");
    std::cout << "   " << user.name << " right-clicks the chat history and chooses \"" << label
              << "\", shown " << (shownState == "checked" ? "checked" : "unchecked")
              << "; the messenger gets: " << answer << "\n";
    Check(answer == "ok 0" &&
              menu.find("1334 \"" + label + "\" " + shownState + " ") != std::string::npos,
          "the plugin carried out its own command");
    const std::string icon = user.Ask("icon " + user.chat);
    const std::string limit = user.Ask("limit " + user.chat);
    std::cout << "   " << user.name << ": icon " << icon << ", input limit " << limit << "\n";
    if (nowOn) {
        Check(
            icon == "ok 9013" && limit == "ok 1356",
            "encryption to " + other.name + " is on: the closed padlock, at most 1356 characters");
    } else {
        Check(icon == "ok 9010" && limit == "ok 2000",
              "encryption to " + other.name +
                  " is off: the padlock under the prohibition sign, 2000 characters");
    }
    const std::string saved =
        "[" + std::to_string(other.number) + "]\r\nActive = " + (nowOn ? "true" : "false") + "\r\n";
    Check(ReadFile(user.profile / "Zamkowiec.cfg").find(saved) != std::string::npos,
          "Zamkowiec.cfg keeps the switch: [" + std::to_string(other.number) +
              "] Active = " + (nowOn ? "true" : "false"));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work;
    bool keep = false;
    if (argc == 3 && std::string(argv[1]) == "--keep") {
        work = fs::absolute(argv[2]);
        fs::create_directories(work);
        keep = true;
    } else if (argc == 1) {
        work = fs::temp_directory_path() / ("zk-chat-demo-" + std::to_string(::getpid()));
        fs::create_directories(work);
    } else {
        std::cerr << "usage: zk-chat-demo [--keep DIR]\n";
        return 2;
    }

    const fs::path wirePath = work / "relay.log";
    zk::test::RelayProcess relay({"--log", wirePath.string()});
    if (!relay.Running()) {
        std::cerr << "zk-chat-demo: the relay did not start\n";
        return 1;
    }
    WireLog wire(wirePath);
    std::cout << "Relay server listening on " << relay.Address() << "; its log: " << wirePath
              << "\n";

    User ala{"Ala", 1001, work / "ala", nullptr, ""};
    User bartek{"Bartek", 1002, work / "bartek", nullptr, ""};
    SwitchPluginOn(ala.profile);
    SwitchPluginOn(bartek.profile);

    Section("Both messengers start with the plugin; each profile gets a key pair");
    Start(ala, bartek, relay.Address(), true);
    Start(bartek, ala, relay.Address(), true);
    for (User* user : {&ala, &bartek}) {
        const fs::path keys = user->profile / "keys";
        Check(fs::exists(keys / "pub.pem") && fs::exists(keys / "private.pem"),
              user->name + "'s plugin generated pub.pem and private.pem");
        std::cout << "   " << user->name << "'s notices: " << Notices(*user) << "\n";
        std::cout << "   " << user->name << "'s fingerprint: " << FingerprintOf(keys / "pub.pem")
                  << "\n";
        Check(!user->chat.empty(), user->name + " has a chat window open");
        std::cout << "   chat window icon: " << user->Ask("icon " + user->chat)
                  << ", input limit: " << user->Ask("limit " + user->chat) << "\n";
    }

    Section("Ala sends her public key to Bartek from the chat's context menu");
    ala.Ask("answer menu 1333");
    std::cout << "   Ala right-clicks the chat history and chooses \"Wy\u015Blij m\u00F3j klucz\": "
              << ala.Ask("rightclick " + ala.chat + " history") << "\n";
    std::cout << "   the menu: " << ala.Ask("lastmenu") << "\n";
    const auto keyNotice = Receive(bartek, ala);
    std::cout << "   Bartek sees: " << (keyNotice ? Shorten(*keyNotice, 200) : "(nothing)") << "\n";
    Check(fs::exists(bartek.profile / "keys" / "1001.pem"),
          "Bartek's plugin stored Ala's key as keys/1001.pem");
    Check(FingerprintOf(bartek.profile / "keys" / "1001.pem") ==
              FingerprintOf(ala.profile / "keys" / "pub.pem"),
          "the stored key has Ala's fingerprint");

    Section("Bartek sends his key back the same way");
    bartek.Ask("answer menu 1333");
    bartek.Ask("rightclick " + bartek.chat + " history");
    const auto backNotice = Receive(ala, bartek);
    std::cout << "   Ala sees: " << (backNotice ? Shorten(*backNotice, 200) : "(nothing)") << "\n";
    Check(fs::exists(ala.profile / "keys" / "1002.pem"),
          "Ala's plugin stored Bartek's key as keys/1002.pem");
    wire.NewTexts();  // the public keys are no secret

    Section("Encryption is on: both chat windows show the closed padlock");
    for (User* user : {&ala, &bartek}) {
        const std::string icon = user->Ask("icon " + user->chat);
        const std::string limit = user->Ask("limit " + user->chat);
        std::cout << "   " << user->name << ": icon " << icon << ", input limit " << limit << "\n";
        Check(icon == "ok 9013" && limit == "ok 1356",
              user->name + "'s chat shows the padlock and takes at most 1356 characters");
    }

    Section("Ala switches encryption to Bartek off and on again from the chat's context menu");
    ChooseDontEncrypt(ala, bartek, "-", false);
    const std::string unencrypted = "Teraz piszę bez szyfrowania.";
    Check(Converse(ala, bartek, wire, unencrypted, "<niekodowana>" + unencrypted, Wire::kPlainText),
          "Bartek, who still encrypts to Ala, sees her plain message behind \"<niekodowana>\"");
    ChooseDontEncrypt(ala, bartek, "checked", true);

    Section("Messages with Polish letters, both ways, encrypted on the wire");
    const std::string hello = "Cześć Bartku! Zażółć gęślą jaźń.";
    Check(Converse(ala, bartek, wire, hello, hello, Wire::kCiphertext),
          "Bartek read Ala's message exactly");
    const std::string reply = "Hej Ala, wszystko słychać: ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż.";
    Check(Converse(bartek, ala, wire, reply, reply, Wire::kCiphertext),
          "Ala read Bartek's reply exactly");
    const std::string multiline = "Dwie linie:\r\npierwsza i druga \\ z ukośnikiem";
    Check(Converse(ala, bartek, wire, multiline, multiline, Wire::kCiphertext),
          "line breaks and backslashes arrive unchanged");

    Section("A long message: the encrypted chat takes at most 1356 characters");
    std::string longText;
    while (longText.size() < 1500) {
        longText += "Litwo, ojczyzno moja! ";
    }
    longText.resize(1500);
    std::cout << "   Ala types 1500 characters; the input control takes "
              << ala.Ask("type " + ala.chat + " " + zk::testbed::Quote(longText)) << "\n";
    ala.Ask("send " + ala.chat);
    const auto longSeen = Receive(bartek, ala);
    for (const std::string& text : wire.NewTexts()) {
        std::cout << "   relay carries: " << Cut(text) << "\n";
        Check(IsBase64(text) && text.size() <= 2000,
              "Base64 within the messenger's 2000 characters");
    }
    std::cout << "   Bartek sees " << (longSeen ? longSeen->size() : 0) << " characters\n";
    Check(longSeen && *longSeen == longText.substr(0, 1356),
          "the message arrives cut to its first 1356 characters");

    Section("Ala's messenger runs without the plugin; her plain message is marked");
    ala.messenger->Finish();
    Start(ala, bartek, relay.Address(), false);
    const std::string plain = "Bez szyfrowania.";
    const bool plainArrived =
        Converse(ala, bartek, wire, plain, "<niekodowana>" + plain, Wire::kPlainText);
    Check(plainArrived, "Bartek sees it behind \"<niekodowana>\"");

    Section("The end");
    const int alaStatus = ala.messenger->Finish();
    const int bartekStatus = bartek.messenger->Finish();
    Check(alaStatus == 0 && bartekStatus == 0, "both messengers ended cleanly");
    Check(relay.Stop() == 0, "the relay stopped cleanly");

    if (!keep) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    if (g_failures != 0) {
        std::cout << "\n" << g_failures << " step(s) FAILED\n";
        return 1;
    }
    std::cout << "\nEvery step behaved.\n";
    return 0;
}
