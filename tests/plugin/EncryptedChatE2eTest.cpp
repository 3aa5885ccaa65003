// The encrypted chat end to end: the real plugin in two stand-in messengers,
// Ala (1001) and Bartek (1002), each its own process with a fresh profile,
// chatting through the relay stand-in on loopback. The keys go across through
// the chat's context menu; what crossed the server is read from the relay's
// log, and the session keys on the wire are checked with the users' private
// keys from their profiles. Every test runs once per way the messengers read
// their connection.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ChatE2eScenarios.h"
#include "ChatE2eSession.h"
#include "RelayClient.h"
#include "common/ByteOrder.h"
#include "crypto/KeyFiles.h"
#include "crypto/MessageFormat.h"
#include "intercept/MessagePacket.h"
#include "messenger/LineProtocol.h"
#include "support/Files.h"

namespace zk {
namespace {

namespace fs = std::filesystem;
using test::AnswerValue;
using test::Conversation;
using test::Cp1250;
using test::DeliveredTo;
using test::EncryptedBytes;
using test::kAlaNumber;
using test::kBartekNumber;
using test::LogLine;
using test::MessageLine;
using test::Options;
using test::Printable;
using test::SentBy;
using test::User;
using testbed::Quote;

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

class EncryptedChatE2e : public test::ReadingModeTest {
  protected:
    // The options of a conversation whose messengers read as this test's mode says.
    Options Chat(Options options = {}) const {
        options.messenger = Reading();
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, EncryptedChatE2e, testing::ValuesIn(test::kReadingModes),
                         test::ReadingModeName);

// ---------------------------------------------------------------------------

// The keys go both ways through the menu; then every chat message crosses the
// relay as Base64 alone, in both directions, and each user reads plain text.
TEST_P(EncryptedChatE2e, KeysExchangedThroughTheMenuThenEncryptedBothWays) {
    Conversation talk(Chat());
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
TEST_P(EncryptedChatE2e, ReplyReusesTheSessionKeyAndThe51stMessageDrawsANewOne) {
    Conversation talk(Chat());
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
TEST_P(EncryptedChatE2e, WhatIsNoChatMessagePassesAndOptionsFollowAGrownText) {
    Conversation talk(Chat());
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
TEST_P(EncryptedChatE2e, InactivePluginPassesEveryPacketByteForByte) {
    Options options;
    options.active = 0;
    options.keysHeld = true;
    Conversation talk(Chat(options));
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
TEST_P(EncryptedChatE2e, FragmentedDeliveryBringsEveryMessageOnceInOrder) {
    test::FragmentedDelivery(Chat(), 300);
}

// Bartek's plugin sends a 2048-bit key (his pub.pem replaced by one). Ala's
// plugin refuses it with a notice: no key file, and nothing says "encrypted",
// neither the padlock, the input limit nor the menu; and indeed her messages
// go out in clear.
TEST_P(EncryptedChatE2e, AKeyOfAnotherSizeIsRefusedAndNothingClaimsEncryption) {
    Conversation talk(Chat());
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

// One message at a time, each awaited before the next is sent, with whole
// writes and with writes split into pieces (a body still arriving when its
// header is read). A messenger driven by readiness reads the body only once
// the socket is readable again: the plugin leaves each message's body in the
// socket for that read, so no message waits for the next one to arrive.
TEST_P(EncryptedChatE2e, EachMessageArrivesBeforeTheNextIsSent) {
    for (const std::vector<std::string>& relay :
         {std::vector<std::string>{}, std::vector<std::string>{"--split-writes", "29"}}) {
        SCOPED_TRACE(relay.empty() ? "whole writes" : "split writes");
        Options options;
        options.relay = relay;
        Conversation talk(Chat(options));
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
TEST_P(EncryptedChatE2e, AConnectionClosedInsideAMessageShowsNothingHalf) {
    test::ConnectionClosedInsideAMessage(Chat());
}

}  // namespace
}  // namespace zk
