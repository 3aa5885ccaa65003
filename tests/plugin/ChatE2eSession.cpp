/*
 * Builds the test harness that every chat scenario uses: relay-log readers and filters, text
 * helpers, users and two-user conversations. `ReadRelayLog` turns the relay's log into event/field
 * records, which `SentBy` and `DeliveredTo` filter by direction, client and packet type. A `User`
 * starts its messenger through a launcher with arguments made from its contacts and the relay's
 * address, then asks the messenger to open each contact's chat and remembers the windows. A
 * `Conversation` needs its temporary directory, log path and relay before Ala and Bartek, because
 * their profiles and server address come from those members.
 */
#include "ChatE2eSession.h"

#include <span>
#include <sstream>
#include <utility>

#include "PluginE2eProfile.h"
#include "common/Cp1250.h"
#include "crypto/MessageFormat.h"
#include "messenger/LineProtocol.h"
#include "support/Files.h"

namespace zk::test {

namespace fs = std::filesystem;
using testbed::Quote;

// A missing field reads as an empty string, so a comparison against an absent field just fails
// instead of throwing.
std::string LogLine::Field(const std::string& name) const {
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string();
}

// Splits each line on whitespace: the first word is the event, and later words holding '=' become
// fields, while other words are dropped and a repeated key keeps its last value. For example "in
// client=1001 type=0x0b" gives event "in" and two fields.
std::vector<LogLine> ReadRelayLog(const fs::path& path) {
    std::vector<LogLine> lines;
    std::istringstream in(ReadFileBytes(path.string()));
    std::string text;
    while (std::getline(in, text)) {
        // Removes the CR of a CRLF line ending so that it does not stick to the last field's
        // value.
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        std::istringstream words(text);
        LogLine line;
        words >> line.event;
        std::string word;
        while (words >> word) {
            const auto equals = word.find('=');
            // Splits at the first '=' only, so a Base64 value keeps its padding: "text=QUI=" gives
            // key "text" and value "QUI=".
            if (equals != std::string::npos) {
                line.fields[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<LogLine> SentBy(const std::vector<LogLine>& log, std::uint32_t from,
                            std::uint32_t messageClass) {
    std::vector<LogLine> sent;
    for (const LogLine& line : log) {
        // Numbers are compared as their decimal text, and the type as the log spells it, "0x0b".
        if (line.event == "in" && line.Field("client") == std::to_string(from) &&
            line.Field("type") == "0x0b" &&
            (messageClass == 0 || line.Field("class") == std::to_string(messageClass))) {
            sent.push_back(line);
        }
    }
    return sent;
}

std::vector<LogLine> DeliveredTo(const std::vector<LogLine>& log, std::uint32_t to) {
    std::vector<LogLine> delivered;
    for (const LogLine& line : log) {
        if (line.event == "out" && line.Field("client") == std::to_string(to) &&
            line.Field("type") == "0x0a") {
            delivered.push_back(line);
        }
    }
    return delivered;
}

std::string Printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (const char c : bytes) {
        // The unsigned copy keeps high bytes from sign-extending: 0xE9 becomes "\xE9", and "A\n"
        // becomes "A\x0A".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=') {
            printable += c;
        } else {
            printable += "\\x";
            printable += kHex[byte >> 4];
            printable += kHex[byte & 0xF];
        }
    }
    return printable;
}

std::string Cp1250(std::string_view utf8) {
    std::string bytes;
    // A failed conversion records a nonfatal failure naming the text, and whatever ended up in
    // `bytes` is still returned.
    EXPECT_TRUE(Utf8ToCp1250(utf8, bytes)) << utf8;
    return bytes;
}

std::optional<std::vector<std::uint8_t>> EncryptedBytes(const std::string& logged) {
    // Decodes into a buffer of the largest cipher size, then shrinks it to the decoded length.
    std::vector<std::uint8_t> bytes(kCipherBufferSize);
    std::size_t size = 0;
    if (!DecodeEncryptedText(logged, std::span<std::uint8_t, kCipherBufferSize>(bytes), size)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

std::string MessageLine(std::uint32_t from, const std::string& text, int messageClass,
                        const std::string& sequence, const std::string& options) {
    return "message " + std::to_string(from) + " " + Quote(text) + " " +
           std::to_string(messageClass) + " " + sequence + " " + options;
}

std::string AnswerValue(const std::string& answer) {
    // "ok 17" gives "17"; any other answer, such as "error busy", comes back whole in parentheses,
    // so a failed comparison shows what the messenger said.
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "(" + answer + ")";
}

std::string ReadingModeName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

std::string ReceivedText(const std::string& line) {
    std::vector<std::string> words;
    std::string error;
    // words[0] is "message" and words[1] the sender, so the text is words[2]; a split failure or a
    // short line gives an empty string.
    if (!testbed::SplitWords(line, words, error) || words.size() < 3 || words[0] != "message") {
        return {};
    }
    return words[2];
}

// ---------------------------------------------------------------------------

std::unique_ptr<MessengerSession> NativeMessenger(const std::string& profile,
                                                  const std::vector<std::string>& more) {
    return std::make_unique<MessengerSession>(Arguments(profile, more));
}

namespace {

std::vector<std::string> UserArguments(std::uint32_t own, const std::vector<Contact>& contacts,
                                       const RelayProcess& relay,
                                       const std::vector<std::string>& extra) {
    std::vector<std::string> more;
    for (const Contact& contact : contacts) {
        more.insert(more.end(), {"--contact", contact.name + "=" + std::to_string(contact.number)});
    }
    // Contacts come first, then the server and own number, then the caller's extra options last.
    more.insert(more.end(), {"--server", relay.Address(), "--number", std::to_string(own)});
    more.insert(more.end(), extra.begin(), extra.end());
    return more;
}

}  // namespace

// `m_session` is declared before `messenger`, so it is initialised first and the reference binds
// to a live session.
User::User(std::uint32_t own, const std::vector<Contact>& contacts, std::string profileDir,
           const RelayProcess& relay, const std::vector<std::string>& extra,
           const MessengerLauncher& launch)
    : m_session(launch(profileDir, UserArguments(own, contacts, relay, extra))),
      number(own),
      profile(std::move(profileDir)),
      messenger(*m_session) {
    for (const Contact& contact : contacts) {
        const std::vector<std::string> open =
            messenger.AskWords("open " + std::to_string(contact.number));
        // An "open" answer with fewer than two words is recorded as "(no chat)" instead of failing
        // the constructor.
        m_chats[contact.number] = open.size() >= 2 ? open[1] : "(no chat)";
    }
    chat = contacts.empty() ? std::string("(no chat)") : m_chats[contacts.front().number];
}

std::string User::ChatWith(std::uint32_t contact) const {
    const auto found = m_chats.find(contact);
    return found != m_chats.end() ? found->second : std::string("(no chat)");
}

fs::path User::KeyFile(const std::string& name) const {
    return fs::path(profile) / "keys" / name;
}

std::string User::TypeAndSendIn(const std::string& window, const std::string& text) {
    // Only checks that the typing answer starts with "ok "; the send's answer gives the sequence
    // number.
    EXPECT_EQ(Ask("type " + window + " " + Quote(text)).rfind("ok ", 0), 0U);
    return AnswerValue(Ask("send " + window));
}

void User::Choose(const std::string& window, int command) {
    // The menu answer is set before the right-click, so the menu that the click opens picks
    // `command`; "ok 0" is the click seen by the messenger.
    EXPECT_EQ(Ask("answer menu " + std::to_string(command)), "ok");
    EXPECT_EQ(Ask("rightclick " + window + " history"), "ok 0");
}

void SendKey(User& from, User& to) {
    SCOPED_TRACE("key of " + std::to_string(from.number) + " to " + std::to_string(to.number));
    // ASSERT ends `SendKey` at once if the menu answer or the click is refused, so no wait for a
    // notice follows.
    ASSERT_EQ(from.Ask("answer menu 1333"), "ok");
    ASSERT_EQ(from.Ask("rightclick " + from.ChatWith(to.number) + " history"), "ok 0");
    const auto notice = to.messenger.WaitForLine("message " + std::to_string(from.number) + " ");
    ASSERT_TRUE(notice);
    // "*** Odebrano i zapisano klucz publiczny." in place of the key message
    // (class 40: a chat message without acknowledgement).
    EXPECT_EQ(notice->rfind("message " + std::to_string(from.number) +
                                " \"*** Odebrano i zapisano klucz publiczny.\\r\\n",
                            0),
              0U)
        << *notice;
    EXPECT_NE(notice->find("\" 40 "), std::string::npos) << *notice;
    // The receiver stores the key as "<sender number>.pem", and it must match the sender's own
    // "pub.pem".
    EXPECT_EQ(FingerprintOfFile(to.KeyFile(std::to_string(from.number) + ".pem")),
              FingerprintOfFile(from.KeyFile("pub.pem")));
    const std::string window = to.ChatWith(from.number);
    EXPECT_EQ(to.Ask("icon " + window), "ok 9013");
    EXPECT_EQ(to.Ask("limit " + window), "ok 1356");
}

// ---------------------------------------------------------------------------

Conversation::Conversation(const Options& options)
    : m_log(m_dir.path() / "relay.log"),
      m_relay(RelayArguments(options, m_log)),
      ala(kAlaNumber, {{"Bartek", kBartekNumber}}, Profile("ala", kBartekNumber, options), m_relay,
          options.messenger, options.launch),
      bartek(kBartekNumber, {{"Ala", kAlaNumber}}, Profile("bartek", kAlaNumber, options), m_relay,
             options.messenger, options.launch) {}

bool Conversation::Started() {
    // `&&` stops at the first failing check, so an unreachable relay is not followed by questions
    // to either messenger.
    return m_relay.Running() && ala.Ask("connection") == "ok connected 1001" &&
           bartek.Ask("connection") == "ok connected 1002";
}

std::string Conversation::LogText() const {
    return ReadFileBytes(m_log.string());
}

void Conversation::ExchangeKeys() {
    // A fatal failure in Ala's key stops the exchange before Bartek sends his.
    ASSERT_NO_FATAL_FAILURE(SendKey(ala, bartek));
    ASSERT_NO_FATAL_FAILURE(SendKey(bartek, ala));
}

void Conversation::Finish() {
    // Both users quit before either messenger is awaited, and the relay is stopped last; EXPECT
    // keeps every step running after a failure.
    EXPECT_EQ(ala.Ask("quit"), "ok");
    EXPECT_EQ(bartek.Ask("quit"), "ok");
    EXPECT_EQ(ala.messenger.Finish(), 0);
    EXPECT_EQ(bartek.messenger.Finish(), 0);
    EXPECT_EQ(m_relay.Stop(), 0);
}

std::vector<std::string> Conversation::RelayArguments(const Options& options, const fs::path& log) {
    // "--log" always comes first, followed by the scenario's relay options.
    std::vector<std::string> arguments = {"--log", log.string()};
    arguments.insert(arguments.end(), options.relay.begin(), options.relay.end());
    return arguments;
}

std::string Conversation::Profile(const std::string& name, std::uint32_t other,
                                  const Options& options) {
    // Without held keys, the profile has no contact keys and only the given Active value.
    if (!options.keysHeld) {
        return MakeProfile(m_dir, name, {}, options.active);
    }
    const std::string number = std::to_string(other);
    // The other user's number names the held key and a CRLF settings section, e.g. Ala's profile
    // gets key "1002" and "[1002]\r\nActive = true\r\n".
    return MakeProfile(m_dir, name, {number}, options.active,
                       "[" + number + "]\r\nActive = true\r\n");
}

}  // namespace zk::test
