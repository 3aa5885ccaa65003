#include "ChatE2eScenarios.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PluginE2eProfile.h"
#include "messenger/LineProtocol.h"
#include "support/Files.h"

namespace zk::test {

namespace fs = std::filesystem;
using testbed::Quote;

std::string HistoryOf(User& user, const std::string& window) {
    const std::string answer = user.Ask("history " + window);
    std::vector<std::string> words;
    std::string error;
    if (testbed::SplitWords(answer, words, error) && words.size() == 2 && words[0] == "ok") {
        return words[1];
    }
    return "(" + answer + ")";
}

void ExpectEachOnceInOrder(const std::string& text, const std::vector<std::string>& entries) {
    std::size_t after = 0;
    for (const std::string& entry : entries) {
        const std::size_t at = text.find(entry);
        EXPECT_NE(at, std::string::npos) << "missing: " << entry << "\nin: " << text;
        if (at == std::string::npos) {
            continue;
        }
        EXPECT_EQ(at, text.rfind(entry)) << "twice: " << entry;
        EXPECT_GE(at, after) << "out of order: " << entry;
        after = at + entry.size();
    }
}

void FragmentedDelivery(Options options, int count) {
    options.relay = {"--split-writes", "29"};
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i) {
        // Texts of many lengths, up to the longest that is encrypted whole:
        // "żółw" (a tortoise) repeated, with a line end now and then.
        std::string text = std::to_string(i) + ":";
        const int words = i % 40 == 0 ? 270 : i % 23;
        for (int k = 0; k < words; ++k) {
            text += k % 7 == 6 ? "\r\n" : "żółw ";
        }
        const std::string sequence = AnswerValue(talk.ala.Ask("sendto 1002 " + Quote(text)));
        ASSERT_EQ(sequence, std::to_string(i));
        expected.push_back(MessageLine(kAlaNumber, text, 8, sequence));
    }
    for (int i = 0; i < count; ++i) {
        const auto line = talk.bartek.messenger.WaitForLine("");
        ASSERT_TRUE(line) << "message " << i + 1 << " did not arrive";
        ASSERT_EQ(*line, expected[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(talk.bartek.Ask("connection"), "ok connected 1002");
    EXPECT_EQ(talk.bartek.messenger.TakeLines(), std::vector<std::string>{}) << "nothing twice";
    const std::vector<LogLine> sent = SentBy(talk.Log(), kAlaNumber, 8);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(count));
    for (const LogLine& line : sent) {
        EXPECT_TRUE(EncryptedBytes(line.Field("text"))) << line.Field("seq");
    }
    talk.Finish();
}

void ConnectionClosedInsideAMessage(Options options) {
    options.relay = {"--close-mid-packet", "3"};
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"pierwsza\""), "ok 1");
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "), MessageLine(1001, "pierwsza", 8, "1"));
    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"druga, ucięta\""), "ok 2");
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("disconnected "), "disconnected closed");
    EXPECT_EQ(talk.bartek.Ask("connection"), "ok disconnected");
    EXPECT_EQ(talk.bartek.Ask("sendto 1001 \"halo?\"").rfind("error: ", 0), 0U);
    EXPECT_EQ(talk.bartek.messenger.TakeLines(), std::vector<std::string>{});
    const std::string history = HistoryOf(talk.bartek, talk.bartek.chat);
    EXPECT_NE(history.find("pierwsza"), std::string::npos) << history;
    EXPECT_EQ(history.find("druga"), std::string::npos) << history;
    // The relay delivered half of the encrypted message.
    const std::vector<LogLine> delivered = DeliveredTo(talk.Log(), kBartekNumber);
    ASSERT_EQ(delivered.size(), 3U);
    EXPECT_NE(delivered.back().Field("cut"), "");

    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"trzecia, po przerwie\""), "ok 3");
    ASSERT_EQ(talk.bartek.Ask("connect " + talk.Relay().Address() + " 1002"), "ok");
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "),
              MessageLine(1001, "trzecia, po przerwie", 8, "3"));
    talk.Finish();
}

void ConnectedAgainWhileAMessageArrives(Options options) {
    options.relay = {"--stall-mid-packet", "3"};
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"pierwsza\""), "ok 1");
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "), MessageLine(1001, "pierwsza", 8, "1"));
    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"druga, wstrzymana\""), "ok 2");
    // The relay has sent half of it; the messenger reads what came (its
    // header, part of its body), and the rest never comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DeliveredTo(talk.Log(), kBartekNumber).size() < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<LogLine> delivered = DeliveredTo(talk.Log(), kBartekNumber);
    ASSERT_EQ(delivered.size(), 3U);
    ASSERT_NE(delivered.back().Field("stalled"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_EQ(talk.bartek.Ask("disconnect"), "ok");
    ASSERT_EQ(talk.bartek.Ask("connect " + talk.Relay().Address() + " 1002"), "ok");
    EXPECT_EQ(talk.bartek.Ask("connection"), "ok connected 1002");
    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"trzecia, po powrocie\""), "ok 3");
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "),
              MessageLine(1001, "trzecia, po powrocie", 8, "3"));
    ASSERT_EQ(talk.bartek.Ask("sendto 1001 \"jestem\""), "ok 1");
    EXPECT_EQ(talk.ala.messenger.WaitForLine("message "), MessageLine(1002, "jestem", 8, "1"));
    EXPECT_EQ(talk.bartek.messenger.TakeLines(), std::vector<std::string>{});
    const std::string history = HistoryOf(talk.bartek, talk.bartek.chat);
    EXPECT_EQ(history.find("druga"), std::string::npos) << history;
    talk.Finish();
}

// ---------------------------------------------------------------------------

namespace {

constexpr char kKeyNotSentBox[] = "\"Nie udało się wysłać klucza publicznego.\"";

// The boxes with this text that a messenger showed.
std::size_t BoxesShown(User& user, const std::string& text) {
    const std::string answer = user.Ask("boxes");
    std::size_t count = 0;
    for (std::size_t at = answer.find(text); at != std::string::npos;
         at = answer.find(text, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

void KeySentWhileTheServerDoesNotRead(Options options) {
    options.relay = {"--pause-reading", "2:5000"};
    options.messenger.insert(options.messenger.end(), {"--send-buffer", "2048"});
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());

    ASSERT_EQ(talk.ala.Ask("sendto 1002 \"pierwsza\""), "ok 1");
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "), MessageLine(1001, "pierwsza", 8, "1"));
    // The relay reads nothing more from Ala for a while.
    constexpr int kCount = 60;
    std::vector<std::string> texts;
    for (int i = 2; i <= kCount; ++i) {
        const std::string text = std::to_string(i) + ": " + std::string(400, 'a' + i % 26);
        ASSERT_EQ(talk.ala.Ask("sendto 1002 " + Quote(text)), "ok " + std::to_string(i));
        texts.push_back(text);
    }
    talk.ala.Choose(talk.ala.chat, 1333);
    const bool refused = BoxesShown(talk.ala, kKeyNotSentBox) == 1;

    // The key goes at the first packet boundary, so it may come between two
    // messages: from then on Bartek encrypts to Ala, and her texts in clear
    // carry the marker.
    bool keyArrived = false;
    for (int i = 0; i < kCount - 1; ++i) {
        const auto line = talk.bartek.messenger.WaitForLine("message ");
        ASSERT_TRUE(line) << "message " << i + 2 << " did not arrive";
        if (!refused && !keyArrived &&
            line->rfind("message 1001 \"*** Odebrano i zapisano klucz", 0) == 0) {
            keyArrived = true;
            --i;
            continue;
        }
        const std::string text =
            (keyArrived ? "<niekodowana>" : "") + texts[static_cast<std::size_t>(i)];
        ASSERT_EQ(*line, MessageLine(kAlaNumber, text, 8, std::to_string(i + 2)));
    }
    EXPECT_EQ(talk.ala.Ask("connection"), "ok connected 1001");
    EXPECT_EQ(talk.bartek.Ask("connection"), "ok connected 1002");
    const std::string log = talk.LogText();
    EXPECT_EQ(log.find("close client=1001"), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped client=1001"), std::string::npos) << log;
    talk.Finish();
}

// ---------------------------------------------------------------------------

namespace {

constexpr char kKeyFileBox[] = "\"Nie moge otworzyc pliku do zapisu\" \"zamkowiec\"";

// The next box of `user`'s messenger stays open until the test releases it
// (`done` once it has), or, whatever fails, until this goes out of scope.
class HeldBox {
  public:
    explicit HeldBox(User& user) : m_user(user), m_holding(user.Ask("answer box hold") == "ok") {}
    ~HeldBox() {
        if (m_holding && !done) {
            (void)m_user.Ask("answer box release ok");
        }
    }
    HeldBox(const HeldBox&) = delete;
    HeldBox& operator=(const HeldBox&) = delete;

    bool Holding() const { return m_holding; }
    bool done = false;

  private:
    User& m_user;
    bool m_holding;
};

// The buttons that answered the boxes with this text that a messenger showed,
// oldest first (the words of `boxes`: ok N, then TEXT CAPTION TYPE BUTTON).
std::vector<std::string> ButtonsOfBoxes(User& user, const std::string& text) {
    const std::vector<std::string> words = user.messenger.AskWords("boxes");
    std::vector<std::string> buttons;
    for (std::size_t k = 2; k + 3 < words.size(); k += 4) {
        if (words[k] == text) {
            buttons.push_back(words[k + 3]);
        }
    }
    return buttons;
}

// The same once a box with this text has been answered: a box is recorded
// when it has taken its button, which may come a moment after the release
// (released from inside the box's own loop, or by another thread that plays
// the user). Waits a generous time at most.
std::vector<std::string> AnswersOfBoxes(User& user, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<std::string> buttons = ButtonsOfBoxes(user, text);
        if (!buttons.empty() || std::chrono::steady_clock::now() >= deadline) {
            return buttons;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

void MessagesArriveWhileABoxIsOpen(const Options& options, bool readsOnTheWindowThread) {
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    User& ala = talk.ala;
    User& bartek = talk.bartek;
    // Bartek holds Ala's key: he encrypts to her.
    ASSERT_NO_FATAL_FAILURE(SendKey(ala, bartek));

    // A directory stands where Bartek's key file goes at Ala's end, so her
    // plugin cannot store his key and tells her so in a box, which she
    // leaves open.
    fs::create_directory(ala.KeyFile("1002.pem"));
    // Whatever fails below, the box does not stay open until the messenger's
    // time runs out.
    HeldBox release(ala);
    ASSERT_TRUE(release.Holding());
    bartek.Choose(bartek.chat, 1333);
    ASSERT_EQ(ala.Ask("heldbox"), std::string("ok ") + kKeyFileBox);

    // Meanwhile Bartek writes on: three messages encrypted, then, with
    // encryption to Ala switched off ("Nie szyfruj do Ala"), two in clear.
    std::vector<std::string> lines;
    std::vector<std::string> shown;
    for (int i = 1; i <= 5; ++i) {
        if (i == 4) {
            bartek.Choose(bartek.chat, 1334);
            EXPECT_EQ(bartek.Ask("icon " + bartek.chat), "ok 9010");
        }
        const std::string text =
            std::to_string(i) + (i <= 3 ? ": szyfrowana" : ": jawna") + ", zażółć gęślą jaźń";
        const std::string sequence = bartek.TypeAndSend(text);
        lines.push_back(MessageLine(kBartekNumber, text, 8, sequence));
        shown.push_back("Bartek (1002): " + text + "\r\n");
    }

    // First comes the key message: Ala holds no key of Bartek's, so it went
    // the decryption's way and shows as it came (class 40); then Bartek's
    // messages, each once, in order.
    const auto receive = [&] {
        const auto key = ala.messenger.WaitForLine("message 1002 ");
        ASSERT_TRUE(key) << "the key message did not arrive";
        EXPECT_NE(key->find("BEGIN RSA PUBLIC KEY"), std::string::npos) << *key;
        EXPECT_NE(key->find("\" 40 "), std::string::npos) << *key;
        shown.insert(shown.begin(), "Bartek (1002): " + ReceivedText(*key) + "\r\n");
        for (const std::string& line : lines) {
            EXPECT_EQ(ala.messenger.WaitForLine("message 1002 "), line);
        }
    };
    if (readsOnTheWindowThread) {
        // The box's message loop reads the socket: every message is in the
        // chat while the box is still open.
        ASSERT_NO_FATAL_FAILURE(receive());
        EXPECT_EQ(ala.Ask("heldbox"), std::string("ok ") + kKeyFileBox);
        ExpectEachOnceInOrder(HistoryOf(ala, ala.chat), shown);
    }
    release.done = true;
    ASSERT_EQ(ala.Ask("answer box release ok"), "ok");
    if (!readsOnTheWindowThread) {
        ASSERT_NO_FATAL_FAILURE(receive());
    }
    EXPECT_EQ(ala.Ask("heldbox 0").rfind("error: ", 0), 0U);
    // The box was shown once and closed with its button.
    EXPECT_EQ(AnswersOfBoxes(ala, "Nie moge otworzyc pliku do zapisu"),
              std::vector<std::string>{"1"})
        << ala.Ask("boxes");

    // Both still chat, both ways, and nothing came twice.
    const std::string toBartek = "Już po wszystkim?";
    const std::string fromAla = ala.TypeAndSend(toBartek);
    EXPECT_EQ(bartek.messenger.WaitForLine("message "),
              MessageLine(kAlaNumber, toBartek, 8, fromAla));
    const std::string toAla = "Tak, wszystko doszło.";
    const std::string fromBartek = bartek.TypeAndSend(toAla);
    EXPECT_EQ(ala.messenger.WaitForLine("message "),
              MessageLine(kBartekNumber, toAla, 8, fromBartek));
    EXPECT_EQ(ala.messenger.TakeLines(), std::vector<std::string>{}) << "nothing twice";
    shown.push_back("Ja: " + toBartek + "\r\n");
    shown.push_back("Bartek (1002): " + toAla + "\r\n");
    ExpectEachOnceInOrder(HistoryOf(ala, ala.chat), shown);

    // On the wire: the first three of Bartek's messages encrypted, the rest
    // as he typed them.
    const std::vector<LogLine> sent = SentBy(talk.Log(), kBartekNumber, 8);
    ASSERT_EQ(sent.size(), 6U);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(EncryptedBytes(sent[k].Field("text")).has_value(), k < 3) << sent[k].Field("seq");
    }
    talk.Finish();
}

SettingsObstacle ADirectoryInPlaceOfTheSettings() {
    SettingsObstacle obstacle;
    obstacle.put = [](const fs::path& settings) {
        fs::remove(settings);
        fs::create_directory(settings);
    };
    return obstacle;
}

namespace {

// A file's bytes, or that a directory stands in its place.
std::string StateOf(const fs::path& path) {
    return fs::is_directory(path) ? "(a directory)" : ReadFileBytes(path.string());
}

std::vector<std::string> NamesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void KeyArrivesWhileTheSettingsCannotBeSaved(const Options& options, bool readsOnTheWindowThread,
                                             const SettingsObstacle& obstacle) {
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    User& ala = talk.ala;
    User& bartek = talk.bartek;
    const fs::path settings = fs::path(ala.profile) / "Zamkowiec.cfg";
    ASSERT_NO_FATAL_FAILURE(obstacle.put(settings));
    struct Remove {
        const SettingsObstacle& obstacle;
        ~Remove() { obstacle.remove(); }
    } remove{obstacle};
    const std::string settingsBefore = StateOf(settings);
    const std::vector<std::string> namesBefore = NamesIn(ala.profile);
    HeldBox release(ala);
    ASSERT_TRUE(release.Holding());

    // Bartek sends his key, then a line in clear.
    bartek.Choose(bartek.chat, 1333);
    const std::string box = "\"Nie moge otworzyć pliku Zamkowiec.cfg do zapisu!\" \"zamkowiec\"";
    ASSERT_EQ(ala.Ask("heldbox"), "ok " + box);
    const std::string text = "jawna, zażółć gęślą jaźń";
    const std::string sequence = bartek.TypeAndSend(text);

    // The key notice, then the text behind the marker: Ala encrypts to
    // Bartek now, so a text in clear from him is marked.
    const auto receive = [&] {
        const auto notice = ala.messenger.WaitForLine("message 1002 ");
        ASSERT_TRUE(notice) << "the key notice did not arrive";
        EXPECT_EQ(notice->rfind("message 1002 \"*** Odebrano i zapisano klucz publiczny.", 0), 0U)
            << *notice;
        EXPECT_EQ(ala.messenger.WaitForLine("message 1002 "),
                  MessageLine(kBartekNumber, "<niekodowana>" + text, 8, sequence));
    };
    if (readsOnTheWindowThread) {
        // The box's loop reads the socket: nothing waits for the box.
        ASSERT_NO_FATAL_FAILURE(receive());
        EXPECT_EQ(ala.Ask("heldbox 0"), "ok " + box);
    }
    release.done = true;
    ASSERT_EQ(ala.Ask("answer box release ok"), "ok");
    if (!readsOnTheWindowThread) {
        ASSERT_NO_FATAL_FAILURE(receive());
    }
    // The box was shown once.
    EXPECT_EQ(AnswersOfBoxes(ala, "Nie moge otworzyć pliku Zamkowiec.cfg do zapisu!"),
              std::vector<std::string>{"1"})
        << ala.Ask("boxes");

    // The key is kept, byte for byte as Bartek's pub.pem, and so is the
    // switch: the padlock is closed and Ala's next message goes encrypted.
    EXPECT_EQ(ReadFileBytes(ala.KeyFile("1002.pem").string()),
              ReadFileBytes(bartek.KeyFile("pub.pem").string()));
    EXPECT_EQ(StateOf(settings), settingsBefore);
    EXPECT_EQ(NamesIn(ala.profile), namesBefore) << "nothing half-written beside the settings";
    EXPECT_EQ(ala.Ask("icon " + ala.chat), "ok 9013");
    EXPECT_EQ(ala.Ask("limit " + ala.chat), "ok 1356");
    const std::string reply = "Widzę kłódkę.";
    const std::string replySequence = ala.TypeAndSend(reply);
    EXPECT_EQ(bartek.messenger.WaitForLine("message "),
              MessageLine(kAlaNumber, reply, 8, replySequence));
    const std::vector<LogLine> sent = SentBy(talk.Log(), kAlaNumber, 8);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(EncryptedBytes(sent.back().Field("text"))) << sent.back().Field("text");
    EXPECT_EQ(ala.messenger.TakeLines(), std::vector<std::string>{}) << "nothing twice";
    talk.Finish();
}

// ---------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kCelinaNumber = 1003;

// The messenger's own items, then the plugin's, with the clipboard empty.
std::string ChatMenu(const std::string& name, bool encrypted) {
    return std::string(" 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" - 0 \"\" separator") +
           " 1333 \"Wyślij mój klucz\" - 1334 \"Nie szyfruj do " + name + "\" " +
           (encrypted ? "-" : "checked") + " 1335 \"Odszyfruj zawartość schowka\" grayed";
}

// One of Ala's two chats: the contact and whether Ala encrypts to them.
struct ChatOfAla {
    User* peer;
    std::string name;
    std::string window;
    bool encrypted;

    std::string Title() const { return name + " (" + std::to_string(peer->number) + ")"; }
};

// The window's padlock, input limit, title and context menu.
void ExpectWindowShows(User& ala, const ChatOfAla& chat) {
    SCOPED_TRACE(chat.name);
    const std::string icon = chat.encrypted ? "ok 9013" : "ok 9010";
    EXPECT_EQ(ala.Ask("title " + chat.window), "ok " + Quote(chat.Title()));
    EXPECT_EQ(ala.Ask("icon " + chat.window), icon);
    EXPECT_EQ(ala.Ask("icon " + chat.window + " big"), icon);
    EXPECT_EQ(ala.Ask("limit " + chat.window), chat.encrypted ? "ok 1356" : "ok 2000");
    EXPECT_EQ(ala.Ask("answer menu cancel"), "ok");
    EXPECT_EQ(ala.Ask("rightclick " + chat.window + " history"), "ok 0");
    EXPECT_EQ(ala.Ask("lastmenu"), "ok 0 6" + ChatMenu(chat.name, chat.encrypted));
}

// Each of Ala's contacts and Ala write to each other, the two chats
// interleaved, nothing awaited until all is sent; then every message is
// where it belongs, encrypted on the wire as Ala's window for it showed.
void Interleave(User& ala, std::vector<ChatOfAla>& chats, const fs::path& log,
                const std::string& round) {
    SCOPED_TRACE("round " + round);
    constexpr int kEach = 3;
    struct Sent {
        std::string sequence;
        std::string text;
    };
    std::vector<std::vector<Sent>> toAla(chats.size());
    std::vector<std::vector<Sent>> fromAla(chats.size());
    for (int i = 1; i <= kEach; ++i) {
        for (std::size_t c = 0; c < chats.size(); ++c) {
            const std::string tag = chats[c].name + " " + round + "." + std::to_string(i);
            const std::string in = "Od: " + tag + ", zażółć";
            toAla[c].push_back({chats[c].peer->TypeAndSend(in), in});
            const std::string out = "Do: " + tag + ", gęślą jaźń";
            fromAla[c].push_back({ala.TypeAndSendIn(chats[c].window, out), out});
        }
    }
    std::vector<std::vector<std::string>> received(chats.size());
    std::vector<std::vector<std::string>> own(chats.size());
    for (std::size_t c = 0; c < chats.size(); ++c) {
        const ChatOfAla& chat = chats[c];
        SCOPED_TRACE(chat.name);
        for (const Sent& sent : toAla[c]) {
            EXPECT_EQ(
                ala.messenger.WaitForLine("message " + std::to_string(chat.peer->number) + " "),
                MessageLine(chat.peer->number, sent.text, 8, sent.sequence));
            received[c].push_back(chat.Title() + ": " + sent.text + "\r\n");
        }
        // The contact encrypts to Ala: a message she sent in clear shows
        // behind the marker there.
        for (const Sent& sent : fromAla[c]) {
            EXPECT_EQ(chat.peer->messenger.WaitForLine("message 1001 "),
                      MessageLine(kAlaNumber, (chat.encrypted ? "" : "<niekodowana>") + sent.text,
                                  8, sent.sequence));
            own[c].push_back("Ja: " + sent.text + "\r\n");
        }
    }
    // Every message has gone through the relay: its log is complete.
    const std::vector<LogLine> wire = SentBy(ReadRelayLog(log), kAlaNumber, 8);
    for (std::size_t c = 0; c < chats.size(); ++c) {
        const ChatOfAla& chat = chats[c];
        SCOPED_TRACE(chat.name);
        const std::string number = std::to_string(chat.peer->number);
        const std::string history = HistoryOf(ala, chat.window);
        ExpectEachOnceInOrder(history, received[c]);
        ExpectEachOnceInOrder(history, own[c]);
        for (const ChatOfAla& other : chats) {
            if (other.peer != chat.peer) {
                EXPECT_EQ(history.find(other.name), std::string::npos) << history;
            }
        }
        std::size_t onTheWire = 0;
        for (const LogLine& line : wire) {
            for (const Sent& sent : fromAla[c]) {
                if (line.Field("to") == number && line.Field("seq") == sent.sequence) {
                    ++onTheWire;
                    if (chat.encrypted) {
                        EXPECT_TRUE(EncryptedBytes(line.Field("text"))) << sent.text;
                    } else {
                        EXPECT_EQ(line.Field("text"), Printable(Cp1250(sent.text)));
                    }
                }
            }
        }
        EXPECT_EQ(onTheWire, static_cast<std::size_t>(kEach));
    }
}

}  // namespace

void TwoChatsFollowTheirOwnContacts(const Options& options) {
    TempDir dir;
    const fs::path log = dir.path() / "relay.log";
    RelayProcess relay({"--log", log.string()});
    ASSERT_TRUE(relay.Running());
    User ala(kAlaNumber, {{"Bartek", kBartekNumber}, {"Celina", kCelinaNumber}},
             MakeProfile(dir, "ala"), relay, options.messenger, options.launch);
    User bartek(kBartekNumber, {{"Ala", kAlaNumber}}, MakeProfile(dir, "bartek"), relay,
                options.messenger, options.launch);
    User celina(kCelinaNumber, {{"Ala", kAlaNumber}}, MakeProfile(dir, "celina"), relay,
                options.messenger, options.launch);
    ASSERT_EQ(ala.Ask("connection"), "ok connected 1001");
    ASSERT_EQ(bartek.Ask("connection"), "ok connected 1002");
    ASSERT_EQ(celina.Ask("connection"), "ok connected 1003");
    ASSERT_EQ(ala.Ask("clipboard clear"), "ok");
    for (User* other : {&bartek, &celina}) {
        ASSERT_NO_FATAL_FAILURE(SendKey(ala, *other));
        ASSERT_NO_FATAL_FAILURE(SendKey(*other, ala));
    }
    std::vector<ChatOfAla> chats = {
        {&bartek, "Bartek", ala.ChatWith(kBartekNumber), true},
        {&celina, "Celina", ala.ChatWith(kCelinaNumber), true},
    };
    const auto toggle = [&](ChatOfAla& chat) {
        SCOPED_TRACE("switched in the chat with " + chat.name);
        ala.Choose(chat.window, 1334);
        chat.encrypted = !chat.encrypted;
        for (const ChatOfAla& each : chats) {
            ExpectWindowShows(ala, each);
        }
    };

    // Ala stops encrypting to Celina ("Nie szyfruj do Celina"): her window
    // alone changes.
    toggle(chats[1]);
    Interleave(ala, chats, log, "1");
    // Then the other way round: Bartek in clear, Celina encrypted.
    toggle(chats[0]);
    toggle(chats[1]);
    Interleave(ala, chats, log, "2");

    for (User* user : {&ala, &bartek, &celina}) {
        EXPECT_EQ(user->messenger.TakeLines(), std::vector<std::string>{}) << user->number;
        EXPECT_EQ(user->Ask("quit"), "ok");
        EXPECT_EQ(user->messenger.Finish(), 0) << user->number;
    }
    EXPECT_EQ(relay.Stop(), 0);
}

void SwitchWaitsInItsKeyGenerationBox(const Options& options) {
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    User& ala = talk.ala;
    User& bartek = talk.bartek;
    const std::string generation = "Generacja 1024 bitowych kluczy RSA. Wcisnij OK";

    // Ala's second profile: Bartek in its address book, his key, encryption
    // to him on, its own marker, no key pair of Ala's.
    const fs::path second = fs::path(ala.profile).parent_path() / "ala-second";
    fs::create_directories(second / "keys");
    fs::copy_file(fs::path(ala.profile) / "smseab.dat", second / "smseab.dat");
    fs::copy_file(bartek.KeyFile("pub.pem"), second / "keys" / "1002.pem");
    const std::string secondSettings =
        "[Main]\r\nNiekodowana_str = <druga>\r\nActive = 1\r\n[1002]\r\nActive = true\r\n";
    WriteFileBytes((second / "Zamkowiec.cfg").string(), secondSettings);
    const std::string firstFile = (fs::path(ala.profile) / "Zamkowiec.cfg").string();

    ASSERT_EQ(ala.Ask("answer box hold"), "ok");
    struct Release {
        User& user;
        bool done = false;
        ~Release() {
            if (!done) {
                (void)user.Ask("answer box release ok");
            }
        }
    } release{ala};
    ASSERT_EQ(ala.Ask("later profile " + options.messengerPath(second)), "ok");
    ASSERT_EQ(ala.Ask("heldbox"), "ok " + Quote(generation) + " \"zamkowiec\"");

    // The new login closed Ala's chats; she opens hers with Bartek again.
    const std::vector<std::string> open = ala.messenger.AskWords("open 1002");
    ASSERT_GE(open.size(), 2U);
    const std::string chat = open[1];
    // Bartek's key and a text in clear, handled for the first profile: the
    // key stored there (which switches encryption to him on), the text
    // behind its marker.
    ASSERT_EQ(bartek.Ask("answer menu 1333"), "ok");
    ASSERT_EQ(bartek.Ask("rightclick " + bartek.chat + " history"), "ok 0");
    const auto key = ala.messenger.WaitForLine("message 1002 ");
    ASSERT_TRUE(key) << "the key message did not arrive";
    EXPECT_EQ(key->rfind("message 1002 \"*** Odebrano i zapisano klucz publiczny.\\r\\n", 0), 0U)
        << *key;
    const std::string sequence = bartek.TypeAndSend("jawna");
    EXPECT_EQ(ala.messenger.WaitForLine("message 1002 "),
              MessageLine(kBartekNumber, "<niekodowana>jawna", 8, sequence));
    EXPECT_EQ(FingerprintOfFile(ala.KeyFile("1002.pem")),
              FingerprintOfFile(bartek.KeyFile("pub.pem")));
    EXPECT_EQ(ala.Ask("icon " + chat), "ok 9013");
    // "Nie szyfruj do Bartek" in the chat, still the first profile's.
    ala.Choose(chat, 1334);
    EXPECT_EQ(ala.Ask("icon " + chat), "ok 9010");
    EXPECT_EQ(ala.Ask("heldbox 0"), "ok " + Quote(generation) + " \"zamkowiec\"");

    release.done = true;
    ASSERT_EQ(ala.Ask("answer box release ok"), "ok");
    // The switch goes on on the window thread once the box has closed; the
    // profile command's answer comes once it has published.
    const auto switched = ala.messenger.WaitForLine("later ");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->rfind("later ok ", 0), 0U) << *switched;
    EXPECT_EQ(ala.Ask("menu check Zamkowiec"), "ok checked");

    // The files: the second profile's as it was, the first one's with
    // Bartek's key and the switch chosen in it, and its own marker.
    EXPECT_EQ(ReadFileBytes((second / "Zamkowiec.cfg").string()), secondSettings);
    const std::string first = ReadFileBytes(firstFile);
    EXPECT_NE(first.find("Niekodowana_str = <niekodowana>\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("[1002]\r\nActive = false\r\n"), std::string::npos) << first;
    EXPECT_TRUE(fs::exists(second / "keys" / "private.pem"));
    // No alarm: the only boxes are the two key generations' (at start and now).
    const std::vector<std::string> boxes = ala.messenger.AskWords("boxes");
    ASSERT_EQ(boxes.size(), 2U + 4U * 2U) << ala.Ask("boxes");
    EXPECT_EQ(boxes[2], generation);
    EXPECT_EQ(boxes[6], generation);

    // The second profile in use: its switch for Bartek, its marker.
    EXPECT_EQ(ala.Ask("icon " + chat), "ok 9013");
    EXPECT_EQ(ala.Ask("limit " + chat), "ok 1356");
    const std::string later = bartek.TypeAndSend("jawna druga");
    EXPECT_EQ(ala.messenger.WaitForLine("message 1002 "),
              MessageLine(kBartekNumber, "<druga>jawna druga", 8, later));
    // And on the wire Ala's text to him is encrypted.
    (void)ala.TypeAndSendIn(chat, "tajna");
    const auto delivered = bartek.messenger.WaitForLine("message 1001 ");
    ASSERT_TRUE(delivered);
    const std::vector<LogLine> sent = SentBy(talk.Log(), kAlaNumber, 8);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(EncryptedBytes(sent.back().Field("text"))) << sent.back().Field("text");
    talk.Finish();
}

}  // namespace zk::test
