// The encrypted chat end to end: the real plugin in two stand-in messengers,
// Ala (1001) and Bartek (1002), each its own process with a fresh profile,
// chatting through the relay stand-in on loopback. The keys go across through
// the chat's context menu; what crossed the server is read from the relay's
// log, and the session keys on the wire are checked with the users' private
// keys from their profiles.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "MessengerSession.h"
#include "PluginE2eProfile.h"
#include "RelayClient.h"
#include "RelayProcess.h"
#include "common/ByteOrder.h"
#include "common/Cp1250.h"
#include "crypto/KeyFiles.h"
#include "crypto/MessageFormat.h"
#include "intercept/MessagePacket.h"
#include "messenger/LineProtocol.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

namespace fs = std::filesystem;
using testbed::Quote;

constexpr std::uint32_t kAlaNumber = 1001;
constexpr std::uint32_t kBartekNumber = 1002;

// ---------------------------------------------------------------------------
// What crossed the relay.

// One line of the relay's log: the event, then its key=value fields.
struct LogLine {
    std::string event;
    std::map<std::string, std::string> fields;

    std::string Field(const std::string& name) const {
        const auto found = fields.find(name);
        return found != fields.end() ? found->second : std::string();
    }
};

std::vector<LogLine> ReadRelayLog(const fs::path& path) {
    std::vector<LogLine> lines;
    std::istringstream in(test::ReadFileBytes(path.string()));
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        std::istringstream words(text);
        LogLine line;
        words >> line.event;
        std::string word;
        while (words >> word) {
            const auto equals = word.find('=');
            if (equals != std::string::npos) {
                line.fields[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The send-message packets (type 11) that the relay received from `from`, in
// `messageClass` (any class when 0), oldest first.
std::vector<LogLine> SentBy(const std::vector<LogLine>& log, std::uint32_t from,
                            std::uint32_t messageClass = 0) {
    std::vector<LogLine> sent;
    for (const LogLine& line : log) {
        if (line.event == "in" && line.Field("client") == std::to_string(from) &&
            line.Field("type") == "0x0b" &&
            (messageClass == 0 || line.Field("class") == std::to_string(messageClass))) {
            sent.push_back(line);
        }
    }
    return sent;
}

// The received-message packets (type 10) that the relay delivered to `to`.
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

// `bytes` as the relay's log shows a text: the Base64 alphabet as it is,
// every other byte as \xHH.
std::string Printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string printable;
    for (const char c : bytes) {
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

// Texts are UTF-8 in the tests and on the messenger's line protocol, and
// Windows-1250 inside the messenger, in packets and in the cipher.
std::string Cp1250(std::string_view utf8) {
    std::string bytes;
    EXPECT_TRUE(Utf8ToCp1250(utf8, bytes)) << utf8;
    return bytes;
}

// The bytes of an encrypted message whose text the relay logged; nothing when
// the logged text is no encrypted message text.
std::optional<std::vector<std::uint8_t>> EncryptedBytes(const std::string& logged) {
    std::vector<std::uint8_t> bytes(kCipherBufferSize);
    std::size_t size = 0;
    if (!DecodeEncryptedText(logged, std::span<std::uint8_t, kCipherBufferSize>(bytes), size)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// The session key in a logged message's RSA block, for the holder of `privateKey`.
std::optional<SessionKey> SessionKeyOf(const std::string& logged, EVP_PKEY* privateKey) {
    const auto bytes = EncryptedBytes(logged);
    SessionKey key{};
    if (!bytes || !UnwrapSessionKey(privateKey, std::span(*bytes).first(kRsaBlockSize), key)) {
        return std::nullopt;
    }
    return key;
}

// The message in a logged text, opened with a session key alone (its RSA
// block unused); nothing when the key does not open it.
std::optional<std::string> OpenWith(const SessionKey& key, const std::string& logged) {
    const auto bytes = EncryptedBytes(logged);
    if (!bytes) {
        return std::nullopt;
    }
    const auto ciphertext = std::span<const std::uint8_t>(*bytes).subspan(kRsaBlockSize);
    std::vector<std::uint8_t> plain(ciphertext.size());
    std::span<const std::uint8_t> message;
    if (OpenInnerBlock(key, ciphertext, plain, false, message) != InnerBlockResult::kOk) {
        return std::nullopt;
    }
    return std::string(message.begin(), message.end());
}

// ---------------------------------------------------------------------------
// The two users.

// The line the messenger writes for a received message (texts in UTF-8).
std::string MessageLine(std::uint32_t from, const std::string& text, int messageClass,
                        const std::string& sequence, const std::string& options = "-") {
    return "message " + std::to_string(from) + " " + Quote(text) + " " +
           std::to_string(messageClass) + " " + sequence + " " + options;
}

// The word after "ok" in an answer.
std::string AnswerValue(const std::string& answer) {
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "(" + answer + ")";
}

struct User {
    std::uint32_t number;
    std::string profile;
    test::MessengerSession messenger;
    std::string chat;  // the window of the chat with the other user

    User(std::uint32_t own, std::uint32_t other, const std::string& otherName,
         std::string profileDir, const test::RelayProcess& relay,
         const std::vector<std::string>& extra)
        : number(own),
          profile(std::move(profileDir)),
          messenger(test::Arguments(
              profile, Joined({"--contact", otherName + "=" + std::to_string(other), "--server",
                               relay.Address(), "--number", std::to_string(own)},
                              extra))) {
        const std::vector<std::string> open = messenger.AskWords("open " + std::to_string(other));
        chat = open.size() >= 2 ? open[1] : "(no chat)";
    }

    static std::vector<std::string> Joined(std::vector<std::string> first,
                                           const std::vector<std::string>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    std::string Ask(const std::string& command) { return messenger.Ask(command); }
    fs::path KeyFile(const std::string& name) const { return fs::path(profile) / "keys" / name; }

    // Types `text` into the chat and sends it; the sequence number.
    std::string TypeAndSend(const std::string& text) {
        EXPECT_EQ(Ask("type " + chat + " " + Quote(text)).rfind("ok ", 0), 0U);
        return AnswerValue(Ask("send " + chat));
    }
};

struct Options {
    std::vector<std::string> relay;  // the relay's test options besides --log
    int active = 1;                  // the plugin's "Active" in both profiles
    // Each profile holds the other user's key (the test key, as a contact's
    // key file) and has encryption to the other switched on.
    bool keysHeld = false;
    std::vector<std::string> messenger;  // both messengers' further options
};

// Ala (1001) and Bartek (1002), each a messenger with the real plugin and a
// fresh profile whose address book names the other, logged in to one relay
// that logs every packet. Each has the chat with the other open.
class Conversation {
  public:
    explicit Conversation(const Options& options = {})
        : m_log(m_dir.path() / "relay.log"),
          m_relay(RelayArguments(options, m_log)),
          ala(kAlaNumber, kBartekNumber, "Bartek", Profile("ala", kBartekNumber, options), m_relay,
              options.messenger),
          bartek(kBartekNumber, kAlaNumber, "Ala", Profile("bartek", kAlaNumber, options), m_relay,
                 options.messenger) {}

    bool Started() {
        return m_relay.Running() && ala.Ask("connection") == "ok connected 1001" &&
               bartek.Ask("connection") == "ok connected 1002";
    }

    std::vector<LogLine> Log() const { return ReadRelayLog(m_log); }
    std::string LogText() const { return test::ReadFileBytes(m_log.string()); }
    const test::RelayProcess& Relay() const { return m_relay; }

    // Each user sends their public key from the chat's context menu; the
    // other's plugin stores it, says so, and switches encryption on.
    void ExchangeKeys() {
        for (auto [from, to] : {std::pair{&ala, &bartek}, std::pair{&bartek, &ala}}) {
            SCOPED_TRACE(from->number);
            ASSERT_EQ(from->Ask("answer menu 1333"), "ok");
            ASSERT_EQ(from->Ask("rightclick " + from->chat + " history"), "ok 0");
            const auto notice =
                to->messenger.WaitForLine("message " + std::to_string(from->number));
            ASSERT_TRUE(notice);
            // "*** Odebrano i zapisano klucz publiczny." in place of the key
            // message (class 40: a chat message without acknowledgement).
            EXPECT_EQ(notice->rfind("message " + std::to_string(from->number) +
                                        " \"*** Odebrano i zapisano klucz publiczny.\\r\\n",
                                    0),
                      0U)
                << *notice;
            EXPECT_NE(notice->find("\" 40 "), std::string::npos) << *notice;
            const std::string stored = std::to_string(from->number) + ".pem";
            EXPECT_EQ(test::FingerprintOfFile(to->KeyFile(stored)),
                      test::FingerprintOfFile(from->KeyFile("pub.pem")));
            // The closed padlock, and room for what still fits once encrypted.
            EXPECT_EQ(to->Ask("icon " + to->chat), "ok 9013");
            EXPECT_EQ(to->Ask("limit " + to->chat), "ok 1356");
        }
    }

    // Both users quit; both messengers and the relay end cleanly.
    void Finish() {
        EXPECT_EQ(ala.Ask("quit"), "ok");
        EXPECT_EQ(bartek.Ask("quit"), "ok");
        EXPECT_EQ(ala.messenger.Finish(), 0);
        EXPECT_EQ(bartek.messenger.Finish(), 0);
        EXPECT_EQ(m_relay.Stop(), 0);
    }

  private:
    static std::vector<std::string> RelayArguments(const Options& options, const fs::path& log) {
        std::vector<std::string> arguments = {"--log", log.string()};
        arguments.insert(arguments.end(), options.relay.begin(), options.relay.end());
        return arguments;
    }

    std::string Profile(const std::string& name, std::uint32_t other, const Options& options) {
        if (!options.keysHeld) {
            return test::MakeProfile(m_dir, name, {}, options.active);
        }
        const std::string number = std::to_string(other);
        return test::MakeProfile(m_dir, name, {number}, options.active,
                                 "[" + number + "]\r\nActive = true\r\n");
    }

    test::TempDir m_dir;
    fs::path m_log;
    test::RelayProcess m_relay;

  public:
    User ala;
    User bartek;
};

// ---------------------------------------------------------------------------

// The keys go both ways through the menu; then every chat message crosses the
// relay as Base64 alone, in both directions, and each user reads plain text.
TEST(EncryptedChatE2e, KeysExchangedThroughTheMenuThenEncryptedBothWays) {
    Conversation talk;
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    struct Said {
        User* from;
        User* to;
        std::string text;  // UTF-8
    };
    const std::vector<Said> conversation = {
        {&talk.ala, &talk.bartek, "Cześć Bartku! Zażółć gęślą jaźń."},
        {&talk.bartek, &talk.ala, "Hej Ala,\r\nco słychać? \\ \"cytat\" ĄĆĘŁŃÓŚŹŻ"},
        {&talk.ala, &talk.bartek, "Wszystko dobrze, dzięki."},
    };
    for (const Said& said : conversation) {
        SCOPED_TRACE(said.text);
        const std::string sequence = said.from->TypeAndSend(said.text);
        EXPECT_EQ(said.to->messenger.WaitForLine("message "),
                  MessageLine(said.from->number, said.text, 8, sequence));
    }
    EXPECT_NE(talk.bartek.Ask("history " + talk.bartek.chat)
                  .find(Quote("Ala (1001): Wszystko dobrze, dzięki.\r\n").substr(1)),
              std::string::npos);

    // The chat messages both ways, as the relay received and delivered them:
    // each an encrypted message text (class 8; the key messages, class 40,
    // are public).
    const std::vector<LogLine> log = talk.Log();
    std::vector<LogLine> chatMessages = SentBy(log, kAlaNumber, 8);
    for (const LogLine& line : SentBy(log, kBartekNumber, 8)) {
        chatMessages.push_back(line);
    }
    for (const std::uint32_t to : {kAlaNumber, kBartekNumber}) {
        for (const LogLine& line : DeliveredTo(log, to)) {
            if (line.Field("class") == "8") {
                chatMessages.push_back(line);
            }
        }
    }
    EXPECT_EQ(chatMessages.size(), 2 * conversation.size());
    for (const LogLine& line : chatMessages) {
        EXPECT_TRUE(EncryptedBytes(line.Field("text"))) << line.Field("text");
    }
    // No plain text of any message anywhere in the log.
    const std::string wire = talk.LogText();
    for (const Said& said : conversation) {
        EXPECT_EQ(wire.find(Printable(Cp1250(said.text))), std::string::npos) << said.text;
    }
    talk.Finish();
}

// Bartek's reply goes under the session key that Ala's first message
// brought, so Ala's plugin reads it without RSA; Ala's messages 1 to 50 share
// one session key, and her 51st draws a new one (the count is per process,
// over all contacts).
TEST(EncryptedChatE2e, ReplyReusesTheSessionKeyAndThe51stMessageDrawsANewOne) {
    Conversation talk;
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    const auto text = [](int n) { return "Wiadomość nr " + std::to_string(n) + " od Ali"; };
    const std::string reply = "Odpowiedź Bartka: żółw";
    ASSERT_EQ(talk.ala.Ask("sendto 1002 " + Quote(text(1))), "ok 1");
    ASSERT_EQ(talk.bartek.messenger.WaitForLine("message "), MessageLine(1001, text(1), 8, "1"));
    ASSERT_EQ(talk.bartek.Ask("sendto 1001 " + Quote(reply)), "ok 1");
    ASSERT_EQ(talk.ala.messenger.WaitForLine("message "), MessageLine(1002, reply, 8, "1"));
    for (int n = 2; n <= 51; ++n) {
        ASSERT_EQ(talk.ala.Ask("sendto 1002 " + Quote(text(n))), "ok " + std::to_string(n));
    }
    for (int n = 2; n <= 51; ++n) {
        ASSERT_EQ(talk.bartek.messenger.WaitForLine("message "),
                  MessageLine(1001, text(n), 8, std::to_string(n)));
    }

    const std::vector<LogLine> log = talk.Log();
    const std::vector<LogLine> fromAla = SentBy(log, kAlaNumber, 8);
    const std::vector<LogLine> fromBartek = SentBy(log, kBartekNumber, 8);
    ASSERT_EQ(fromAla.size(), 51U);
    ASSERT_EQ(fromBartek.size(), 1U);
    const UniquePkey alaPrivate = LoadPrivateKey(talk.ala.KeyFile("private.pem").string());
    const UniquePkey bartekPrivate = LoadPrivateKey(talk.bartek.KeyFile("private.pem").string());
    ASSERT_TRUE(alaPrivate && bartekPrivate);

    // Message 1's session key, as only Bartek's private key can unwrap it.
    const auto first = SessionKeyOf(fromAla[0].Field("text"), bartekPrivate.get());
    ASSERT_TRUE(first);
    EXPECT_FALSE(SessionKeyOf(fromAla[0].Field("text"), alaPrivate.get()));
    EXPECT_EQ(OpenWith(*first, fromAla[0].Field("text")), Cp1250(text(1)));
    // The reply opens with that key alone, and its RSA block carries it too.
    const std::string replyText = fromBartek[0].Field("text");
    EXPECT_EQ(OpenWith(*first, replyText), Cp1250(reply));
    EXPECT_EQ(SessionKeyOf(replyText, alaPrivate.get()), first);

    for (std::size_t n = 2; n <= 50; ++n) {
        EXPECT_EQ(SessionKeyOf(fromAla[n - 1].Field("text"), bartekPrivate.get()), first)
            << "message " << n;
    }
    const std::string fiftyFirst = fromAla[50].Field("text");
    const auto renewed = SessionKeyOf(fiftyFirst, bartekPrivate.get());
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    EXPECT_EQ(OpenWith(*renewed, fiftyFirst), Cp1250(text(51)));
    EXPECT_EQ(OpenWith(*first, fiftyFirst), std::nullopt);
    talk.Finish();
}

// While Ala encrypts to Bartek, what is no chat message for him passes as it
// is: a CTCP message (class 16), a conference message (its options open with
// the recipient list, 0x01). Other option bytes follow the encrypted text,
// which has grown, unchanged; and behind a text that grows at Bartek's end
// (the marker in front of a plain message from a contact he encrypts to).
TEST(EncryptedChatE2e, WhatIsNoChatMessagePassesAndOptionsFollowAGrownText) {
    Conversation talk;
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    struct Case {
        const char* text;  // UTF-8
        int messageClass;
        const char* options;  // hex, "-" for none
        bool encrypted;       // on the wire
        const char* shown;    // at Bartek's end
    };
    const Case cases[] = {
        {"\x02", 16, "-", false, "\x02"},
        {"ctcp z tekstem", 16, "-", false, "ctcp z tekstem"},
        {"do całej konferencji", 8, "0101EA030000", false, "do całej konferencji"},
        {"z formatowaniem", 8, "0206000000000008", true, "z formatowaniem"},
        {"klasa 4 też jest rozmową", 4, "02030000000000", true, "klasa 4 też jest rozmową"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string sequence =
            AnswerValue(talk.ala.Ask("sendto 1002 " + Quote(c.text) + " " +
                                     std::to_string(c.messageClass) + " " + c.options));
        EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "),
                  MessageLine(1001, c.shown, c.messageClass, sequence, c.options));
        const std::vector<LogLine> sent = SentBy(talk.Log(), kAlaNumber);
        ASSERT_FALSE(sent.empty());
        const LogLine& wire = sent.back();
        EXPECT_EQ(wire.Field("options"), c.options);
        EXPECT_EQ(wire.Field("class"), std::to_string(c.messageClass));
        if (c.encrypted) {
            EXPECT_TRUE(EncryptedBytes(wire.Field("text"))) << wire.Field("text");
            const std::size_t optionBytes = std::string_view(c.options).size() / 2;
            EXPECT_EQ(wire.Field("length"),
                      std::to_string(kSendFixedSize + wire.Field("text").size() + 1 + optionBytes));
        } else {
            EXPECT_EQ(wire.Field("text"), Printable(Cp1250(c.text)));
        }
    }

    // Ala switches encryption to Bartek off ("Nie szyfruj do Bartek"); her
    // plain message reaches Bartek behind the marker, its options behind it.
    ASSERT_EQ(talk.ala.Ask("answer menu 1334"), "ok");
    ASSERT_EQ(talk.ala.Ask("rightclick " + talk.ala.chat + " history"), "ok 0");
    EXPECT_EQ(talk.ala.Ask("icon " + talk.ala.chat), "ok 9010");
    const std::string sequence =
        AnswerValue(talk.ala.Ask("sendto 1002 \"jawnie\" 8 0206000000000008"));
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "),
              MessageLine(1001, "<niekodowana>jawnie", 8, sequence, "0206000000000008"));
    EXPECT_EQ(SentBy(talk.Log(), kAlaNumber).back().Field("text"), "jawnie");
    talk.Finish();
}

// With "Active" = 0 the plugin passes every packet byte for byte, although
// each user holds the other's key with encryption switched on: the relay
// carries what was typed, and the other side receives exactly what was sent,
// without a marker; raw packets too, malformed ones included.
TEST(EncryptedChatE2e, InactivePluginPassesEveryPacketByteForByte) {
    Options options;
    options.active = 0;
    options.keysHeld = true;
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    EXPECT_EQ(talk.ala.Ask("icon " + talk.ala.chat), "ok neutral");

    const std::string typed = "Zażółć gęślą jaźń,\r\nbez szyfrowania.";
    const std::string sequence = talk.ala.TypeAndSend(typed);
    EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "), MessageLine(1001, typed, 8, sequence));
    EXPECT_EQ(SentBy(talk.Log(), kAlaNumber).back().Field("text"), Printable(Cp1250(typed)));
    const std::string answer = "Odpowiedź też jawna.";
    const std::string answerSequence = talk.bartek.TypeAndSend(answer);
    EXPECT_EQ(talk.ala.messenger.WaitForLine("message "),
              MessageLine(1002, answer, 8, answerSequence));
    EXPECT_EQ(SentBy(talk.Log(), kBartekNumber).back().Field("text"), Printable(Cp1250(answer)));

    // Raw send calls: each returns its whole length and reaches Bartek as sent.
    struct Raw {
        std::vector<std::uint8_t> packet;
        std::string shown;  // Bartek's line; empty when the relay drops the packet
    };
    const std::vector<std::uint8_t> options16 = {0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08};
    std::vector<std::uint8_t> unterminated =
        test::PacketBytes(kSendMessageType, test::SendBody(1002, 71, 8, "abc"));
    unterminated.pop_back();  // the text's NUL
    StoreLe32(unterminated.data() + 4, static_cast<std::uint32_t>(unterminated.size() - 8));
    // (The packet of another type goes first: the messages after it show that
    // the relay has handled it.)
    const std::vector<Raw> raws = {
        {test::PacketBytes(0x12, std::vector<std::uint8_t>{1, 2, 3, 4}), ""},
        {test::PacketBytes(kSendMessageType,
                           test::SendBody(1002, 70, 8, Cp1250("Łódź"), options16)),
         MessageLine(1001, "Łódź", 8, "70", "0206000000000008")},
        {unterminated, MessageLine(1001, "abc", 8, "71", "unterminated")},
        {test::PacketBytes(kSendMessageType, test::SendBody(1002, 72, 16, "\x02")),
         MessageLine(1001, "\x02", 16, "72")},
    };
    for (const Raw& raw : raws) {
        std::string hex;
        for (const std::uint8_t byte : raw.packet) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            hex += kHex[byte >> 4];
            hex += kHex[byte & 0xF];
        }
        SCOPED_TRACE(hex);
        EXPECT_EQ(talk.ala.Ask("sendraw " + hex), "ok " + std::to_string(raw.packet.size()));
        if (!raw.shown.empty()) {
            EXPECT_EQ(talk.bartek.messenger.WaitForLine("message "), raw.shown);
        }
    }
    // The packet of another type reached the relay as it was sent.
    bool otherTypeSeen = false;
    for (const LogLine& line : talk.Log()) {
        otherTypeSeen = otherTypeSeen || (line.event == "in" && line.Field("type") == "0x12" &&
                                          line.Field("length") == "4");
    }
    EXPECT_TRUE(otherTypeSeen);
    EXPECT_EQ(talk.bartek.messenger.TakeLines(), std::vector<std::string>{});
    talk.Finish();
}

// The relay writes in random pieces with pauses, cutting headers and bodies
// anywhere: each of a few hundred encrypted messages, which Bartek's plugin
// decrypts (some through a renewed session key), arrives once, whole, in order.
TEST(EncryptedChatE2e, FragmentedDeliveryBringsEveryMessageOnceInOrder) {
    Options options;
    options.relay = {"--split-writes", "29"};
    Conversation talk(options);
    ASSERT_TRUE(talk.Started());
    ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());

    constexpr int kCount = 300;
    std::vector<std::string> expected;
    for (int i = 1; i <= kCount; ++i) {
        // Texts of many lengths, up to the longest that is encrypted whole:
        // "żółw" (a tortoise) repeated, with a line end now and then.
        std::string text = std::to_string(i) + ":";
        const int words = i % 40 == 0 ? 270 : i % 23;
        for (int k = 0; k < words; ++k) {
            text += k % 7 == 6 ? "\r\n" : "żółw ";
        }
        const std::string sequence = AnswerValue(talk.ala.Ask("sendto 1002 " + Quote(text)));
        ASSERT_EQ(sequence, std::to_string(i));
        expected.push_back(MessageLine(1001, text, 8, sequence));
    }
    for (int i = 0; i < kCount; ++i) {
        const auto line = talk.bartek.messenger.WaitForLine("");
        ASSERT_TRUE(line) << "message " << i + 1 << " did not arrive";
        ASSERT_EQ(*line, expected[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(talk.bartek.Ask("connection"), "ok connected 1002");
    EXPECT_EQ(talk.bartek.messenger.TakeLines(), std::vector<std::string>{}) << "nothing twice";
    const std::vector<LogLine> sent = SentBy(talk.Log(), kAlaNumber, 8);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kCount));
    for (const LogLine& line : sent) {
        EXPECT_TRUE(EncryptedBytes(line.Field("text"))) << line.Field("seq");
    }
    talk.Finish();
}

// Bartek's plugin sends a 2048-bit key (his pub.pem replaced by one). Ala's
// plugin refuses it with a notice: no key file, and nothing says "encrypted",
// neither the padlock, the input limit nor the menu; and indeed her messages
// go out in clear.
TEST(EncryptedChatE2e, AKeyOfAnotherSizeIsRefusedAndNothingClaimsEncryption) {
    Conversation talk;
    ASSERT_TRUE(talk.Started());
    User& ala = talk.ala;
    User& bartek = talk.bartek;
    const auto menuOfAla = [&ala] {
        EXPECT_EQ(ala.Ask("answer menu cancel"), "ok");
        EXPECT_EQ(ala.Ask("rightclick " + ala.chat + " history"), "ok 0");
        return ala.Ask("lastmenu");
    };
    const std::string icon = ala.Ask("icon " + ala.chat);
    const std::string limit = ala.Ask("limit " + ala.chat);
    const std::string menu = menuOfAla();

    const UniquePkey key(EVP_RSA_gen(2048U));
    std::string pem;
    ASSERT_TRUE(key && EncodePublicKeyPem(key.get(), pem));
    test::WriteFileBytes(bartek.KeyFile("pub.pem").string(), pem);
    ASSERT_EQ(bartek.Ask("answer menu 1333"), "ok");
    ASSERT_EQ(bartek.Ask("rightclick " + bartek.chat + " history"), "ok 0");
    const auto notice = ala.messenger.WaitForLine("message 1002");
    ASSERT_TRUE(notice);
    EXPECT_EQ(
        notice->rfind(
            "message 1002 " + Quote("*** Odebrano klucz publiczny o nieobsługiwanej długości.\r\n"
                                    "Zamkowiec przyjmuje tylko klucze RSA 1024-bitowe, więc tego "
                                    "klucza nie zapisano, a szyfrowanie do tego kontaktu pozostaje "
                                    "bez zmian."),
            0),
        0U)
        << *notice;
    EXPECT_FALSE(fs::exists(ala.KeyFile("1002.pem")));
    EXPECT_EQ(ala.Ask("icon " + ala.chat), icon);
    EXPECT_EQ(ala.Ask("limit " + ala.chat), limit);
    EXPECT_EQ(menuOfAla(), menu);

    // On the wire: Ala's message crosses the relay as she typed it.
    const std::string sequence = ala.TypeAndSend("jawnie");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), MessageLine(1001, "jawnie", 8, sequence));
    const std::vector<LogLine> sent = SentBy(talk.Log(), kAlaNumber, 8);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].Field("text"), "jawnie");
    talk.Finish();
}

// Messengers that wait until the socket is readable before every read, the
// body's too, as a messenger driven by readiness does: the plugin leaves each
// message's body in the socket for the messenger's body read, so no message
// waits for the next one to arrive. Whole writes, and writes split into
// pieces (a body still arriving when its header is read).
TEST(EncryptedChatE2e, MessengersWaitingForReadinessGetEveryMessageAtOnce) {
    for (const std::vector<std::string>& relay :
         {std::vector<std::string>{}, std::vector<std::string>{"--split-writes", "29"}}) {
        SCOPED_TRACE(relay.empty() ? "whole writes" : "split writes");
        Options options;
        options.relay = relay;
        options.messenger = {"--reading", "poll"};
        Conversation talk(options);
        ASSERT_TRUE(talk.Started());
        ASSERT_NO_FATAL_FAILURE(talk.ExchangeKeys());
        for (int i = 1; i <= 5; ++i) {
            User& from = i % 2 == 1 ? talk.ala : talk.bartek;
            User& to = i % 2 == 1 ? talk.bartek : talk.ala;
            const std::string text = std::to_string(i) + ": zażółć gęślą jaźń";
            const std::string sequence = from.TypeAndSend(text);
            EXPECT_EQ(to.messenger.WaitForLine("message "),
                      MessageLine(from.number, text, 8, sequence));
        }
        talk.Finish();
    }
}

// The relay cuts Bartek's third message (after Ala's key and one message) in
// half and closes the connection. The plugin holds an incoming message until
// it is whole, so the messenger sees the stream end between packets
// ("closed"), shows nothing of the half message, and goes on answering; after
// a new login the messages sent meanwhile arrive decrypted.
TEST(EncryptedChatE2e, AConnectionClosedInsideAMessageShowsNothingHalf) {
    Options options;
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
    const std::string history = talk.bartek.Ask("history " + talk.bartek.chat);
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

}  // namespace
}  // namespace zk
