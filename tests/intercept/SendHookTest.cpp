#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "InterceptFixture.h"
#include "crypto/MessageFormat.h"
#include "intercept/MessagePacket.h"
#include "intercept/SendHook.h"
#include "intercept/SocketHooks.h"
#include "plugin/PluginState.h"

namespace zk::test {
namespace {

constexpr SocketHandle kSocket = 0x51;
constexpr std::uint32_t kFriend = 4242;       // switch on, key held
constexpr std::uint32_t kNoKeyFriend = 4343;  // switch on, no key file
constexpr std::uint32_t kPlainFriend = 4444;  // switch off, key held
constexpr std::uint32_t kStranger = 5555;     // no record

// "Zażółć gęślą jaźń" in Windows-1250.
const std::string kPolish = "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1";
// Rich-text option bytes (not a conference list).
const Bytes kRichText = {0x02, 0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};

std::string Letters(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

struct WirePacket {
    PacketHeader header;
    SendMessageBody body;
    bool wellFormed = false;
};

// The one packet on the wire (the body's views point into `wire`); `wellFormed` when it is exactly
// one send-message packet whose length field counts its body.
WirePacket ParseWire(const Bytes& wire) {
    WirePacket out;
    const auto header = PacketHeader::Parse(wire);
    if (!header) {
        return out;
    }
    out.header = *header;
    const std::span<const std::uint8_t> body(wire.data() + kPacketHeaderSize,
                                             wire.size() - kPacketHeaderSize);
    out.wellFormed = header->type == kSendMessageType && header->length == body.size() &&
                     ParseSendMessageBody(body, out.body) == BodyStatus::kOk;
    return out;
}

class SendHookTest : public InterceptTest {
  protected:
    void SetUp() override {
        InterceptTest::SetUp();
        EncryptingContact(kFriend);
        EncryptingContact(kNoKeyFriend, false);
        PlainContact(kPlainFriend);
    }

    int Send(const Bytes& buffer, SocketHandle socket = kSocket) {
        return HookedSend(&ScriptedNetwork::Send, socket,
                          reinterpret_cast<const char*>(buffer.data()),
                          static_cast<int>(buffer.size()), 0);
    }

    static SocketHandle RecordedSocket() {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        return state.socket;
    }

    static int LastError() { return CurrentPlatform().socketErrors->Last(); }
};

TEST_F(SendHookTest, InactivePluginPassesEverythingByteForByte) {
    SetActive(0);
    const Bytes messages[] = {SentMessage(kFriend, kPolish), Packet(8, {}),
                              SentMessage(kFriend, Letters(1500), kRichText), Bytes{0x0B, 0, 0}};
    Bytes expected;
    for (const Bytes& buffer : messages) {
        EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));
        expected.insert(expected.end(), buffer.begin(), buffer.end());
    }
    // The underlying result is passed on as it is, a short one too.
    m_net.SendTakes(kSocket, 5);
    EXPECT_EQ(5, Send(messages[0]));
    expected.insert(expected.end(), messages[0].begin(), messages[0].begin() + 5);

    EXPECT_EQ(expected, m_net.Wire(kSocket));
    EXPECT_EQ(SocketHandle{0}, RecordedSocket());
}

// Buffers that are not rewritten go out unchanged through one underlying call
// whose result (here a short one) reaches the messenger as it is.
TEST_F(SendHookTest, BuffersThatAreNotRewrittenGoOutUnchanged) {
    Bytes twoPackets = SentMessage(kFriend, "one");
    const Bytes second = SentMessage(kFriend, "two");
    twoPackets.insert(twoPackets.end(), second.begin(), second.end());
    Bytes unterminated = SentMessage(kFriend, "abc");
    unterminated.pop_back();  // the NUL
    unterminated[4] = static_cast<std::uint8_t>(unterminated.size() - 8);

    const struct {
        const char* what;
        Bytes buffer;
    } cases[] = {
        {"another packet type", Packet(8, Le32(kFriend))},
        {"class 16 (CTCP)", SentMessage(kFriend, kPolish, {}, kCtcpClass)},
        {"a conference message", SentMessage(kFriend, kPolish, {0x01, 0x02, 0, 0, 0})},
        {"switch off", SentMessage(kPlainFriend, kPolish, kRichText)},
        {"short text, no key", SentMessage(kNoKeyFriend, kPolish)},
        {"recipient without a record", SentMessage(kStranger, kPolish)},
        {"type 11 shorter than the fixed fields", Bytes{0x0B, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3}},
        {"a text without NUL", unterminated},
        {"two packets in one buffer", twoPackets},
        {"a part of a packet", Bytes(second.begin(), second.end() - 2)},
    };
    SocketHandle socket = 0x100;
    for (const auto& c : cases) {
        ++socket;
        m_net.SendTakes(socket, 3);
        EXPECT_EQ(3, Send(c.buffer, socket)) << c.what;
        EXPECT_EQ(Bytes(c.buffer.begin(), c.buffer.begin() + 3), m_net.Wire(socket)) << c.what;
    }
    // A recipient without a record gets an empty one under its key.
    const auto stranger = Record("5555");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(ContactEntry{}, *stranger);
}

TEST_F(SendHookTest, EncryptsTheTextAndKeepsEverythingElse) {
    const Bytes buffer = SentMessage(kFriend, kPolish, kRichText, 8, 0xABCD);
    EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));

    const Bytes wire = m_net.Wire(kSocket);
    const WirePacket sent = ParseWire(wire);
    ASSERT_TRUE(sent.wellFormed);
    EXPECT_EQ(kFriend, sent.body.recipient);
    EXPECT_EQ(0xABCDu, sent.body.sequence);
    EXPECT_EQ(8u, sent.body.messageClass);
    EXPECT_EQ(EncryptedTextLength(kPolish.size()), sent.body.text.size());
    EXPECT_EQ(kPolish, DecryptedByUser(sent.body.text));
    // The option bytes follow the longer text unchanged, and the length counts them.
    EXPECT_EQ(kRichText, Bytes(sent.body.options.begin(), sent.body.options.end()));
    EXPECT_EQ(kSocket, RecordedSocket());
}

TEST_F(SendHookTest, LongTextIsCutTo1356CharactersBeforeEncryption) {
    const std::string text = Letters(1500);
    const Bytes buffer = SentMessage(kFriend, text);
    EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));

    const Bytes wire = m_net.Wire(kSocket);
    EXPECT_EQ(kPacketHeaderSize + kSendFixedSize + 1996 + 1, wire.size());
    const WirePacket sent = ParseWire(wire);
    ASSERT_TRUE(sent.wellFormed);
    EXPECT_EQ(text.substr(0, 1356), DecryptedByUser(sent.body.text));
}

// The rebuilt packet stays within 2020 bytes: option bytes behind a long text
// leave less room, so less of the text is encrypted; options too long for any
// encrypted text are left off rather than the text going in clear.
TEST_F(SendHookTest, RebuiltPacketStaysWithin2020Bytes) {
    const std::string text = Letters(1500);
    for (const std::size_t optionCount :
         {std::size_t{3}, std::size_t{4}, std::size_t{100}, std::size_t{1807}, std::size_t{1808},
          std::size_t{3000}}) {
        Bytes options(optionCount, 0x55);
        options[0] = 0x02;
        const SocketHandle socket = 0x200 + optionCount;
        const Bytes buffer = SentMessage(kFriend, text, options);
        EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer, socket)) << optionCount;

        const Bytes wire = m_net.Wire(socket);
        EXPECT_LE(wire.size(), kRebuiltPacketSize) << optionCount;
        const WirePacket sent = ParseWire(wire);
        ASSERT_TRUE(sent.wellFormed) << optionCount;
        const std::string plain = DecryptedByUser(sent.body.text);
        ASSERT_FALSE(plain.empty()) << optionCount;
        EXPECT_EQ(text.substr(0, plain.size()), plain) << optionCount;
        if (optionCount <= 1807) {
            EXPECT_EQ(options, Bytes(sent.body.options.begin(), sent.body.options.end()));
            // As much of the text as fits: one more character would not.
            EXPECT_TRUE(plain.size() == 1356 ||
                        EncryptedTextLength(plain.size() + 1) + 1 + optionCount > 2000)
                << optionCount;
        } else {
            EXPECT_TRUE(sent.body.options.empty()) << optionCount;
            EXPECT_EQ(1356u, plain.size());
        }
    }
}

TEST_F(SendHookTest, ContactWithoutReadableKeyGetsTheCutTextInClear) {
    const std::string text = Letters(1500);
    const Bytes buffer = SentMessage(kNoKeyFriend, text, kRichText);
    EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));
    EXPECT_EQ(SentMessage(kNoKeyFriend, text.substr(0, 1356), kRichText), m_net.Wire(kSocket));
}

TEST_F(SendHookTest, EncryptOutgoingTextFollowsTheSwitchAndTheKey) {
    EXPECT_EQ(kPolish, EncryptOutgoingText(kPolish, kPlainFriend));
    EXPECT_EQ(kPolish, EncryptOutgoingText(kPolish, kStranger));
    EXPECT_EQ(Letters(1356), EncryptOutgoingText(Letters(1400), kNoKeyFriend));
    EXPECT_EQ(kPolish, DecryptedByUser(EncryptOutgoingText(kPolish, kFriend)));
    EXPECT_EQ(192u, EncryptOutgoingText("", kFriend).size());
}

// A rebuilt packet that the socket takes in parts goes out whole before the
// call returns, and the messenger is told that all of its bytes went.
TEST_F(SendHookTest, ShortSendsAndWouldBlockPartWayAreCompleted) {
    const Bytes buffer = SentMessage(kFriend, kPolish, kRichText);
    m_net.SendTakes(kSocket, 7);
    m_net.SendWouldBlock(kSocket);
    m_net.SendTakes(kSocket, 100);
    m_net.SendWouldBlock(kSocket);
    m_net.SendWouldBlock(kSocket);
    EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));

    const Bytes wire = m_net.Wire(kSocket);
    const WirePacket sent = ParseWire(wire);
    ASSERT_TRUE(sent.wellFormed);
    EXPECT_EQ(kPolish, DecryptedByUser(sent.body.text));
    // Each retry asks for exactly the rest.
    const auto calls = m_net.SendCalls();
    ASSERT_EQ(6u, calls.size());
    EXPECT_EQ(static_cast<int>(wire.size()), calls[0].length);
    EXPECT_EQ(static_cast<int>(wire.size()) - 7, calls[1].length);
    EXPECT_EQ(static_cast<int>(wire.size()) - 107, calls[5].length);
}

TEST_F(SendHookTest, NothingSentIsReportedSoThatTheMessengerSendsAgain) {
    const Bytes buffer = SentMessage(kFriend, kPolish);
    m_net.SendWouldBlock(kSocket);
    EXPECT_EQ(-1, Send(buffer));
    EXPECT_EQ(FakeSocketErrors::kWouldBlock, LastError());
    EXPECT_TRUE(m_net.Wire(kSocket).empty());

    EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));
    EXPECT_EQ(kPolish, DecryptedByUser(ParseWire(m_net.Wire(kSocket)).body.text));
}

TEST_F(SendHookTest, FailurePartWayIsReportedWithTheSocketsErrorCode) {
    const Bytes buffer = SentMessage(kFriend, kPolish);
    m_net.SendTakes(kSocket, 10);
    m_net.SendFails(kSocket, FakeSocketErrors::kConnectionReset);
    EXPECT_EQ(-1, Send(buffer));
    EXPECT_EQ(FakeSocketErrors::kConnectionReset, LastError());
    EXPECT_EQ(10u, m_net.Wire(kSocket).size());
    EXPECT_EQ(2u, m_net.SendCalls().size());
}

// The replacements installed through the host forward to the hooks' work on
// the underlying functions that the host handed back.
TEST_F(SendHookTest, ReplacementsUseTheUnderlyingFunctions) {
    const Bytes buffer = SentMessage(kFriend, kPolish);
    g_underlyingSend = nullptr;
    g_underlyingRecv = nullptr;
    char header[8];
    EXPECT_EQ(-1, SendHook(kSocket, reinterpret_cast<const char*>(buffer.data()),
                           static_cast<int>(buffer.size()), 0));
    EXPECT_EQ(-1, RecvHook(kSocket, header, 8, 0));
    EXPECT_TRUE(m_net.SendCalls().empty());
    EXPECT_TRUE(m_net.RecvCalls().empty());

    g_underlyingSend = &ScriptedNetwork::Send;
    g_underlyingRecv = &ScriptedNetwork::Recv;
    EXPECT_EQ(static_cast<int>(buffer.size()),
              SendHook(kSocket, reinterpret_cast<const char*>(buffer.data()),
                       static_cast<int>(buffer.size()), 0));
    EXPECT_EQ(kPolish, DecryptedByUser(ParseWire(m_net.Wire(kSocket)).body.text));
    m_net.Arrive(kSocket, Packet(3, {}));
    EXPECT_EQ(8, RecvHook(kSocket, header, 8, 0));

    // The key message's send goes out whole, in parts if it must.
    m_net.SendTakes(0x77, 4);
    m_net.SendWouldBlock(0x77);
    EXPECT_EQ(static_cast<int>(buffer.size()),
              SendPacketOnMessengerSocket(0x77, reinterpret_cast<const char*>(buffer.data()),
                                          static_cast<int>(buffer.size()), 0));
    EXPECT_EQ(buffer, m_net.Wire(0x77));
    g_underlyingSend = nullptr;
    g_underlyingRecv = nullptr;
}

}  // namespace
}  // namespace zk::test
