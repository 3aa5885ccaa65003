#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "InterceptFixture.h"
#include "common/ByteOrder.h"
#include "crypto/MessageFormat.h"
#include "intercept/InterceptTexts.h"
#include "intercept/MessagePacket.h"
#include "intercept/SendHook.h"
#include "intercept/SocketHooks.h"
#include "state/PluginState.h"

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

// The packet with its text's NUL dropped, its length field counting what is left.
Bytes Unterminated(Bytes packet) {
    packet.pop_back();
    StoreLe32(packet.data() + 4, static_cast<std::uint32_t>(packet.size() - kPacketHeaderSize));
    return packet;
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

// The packets on the wire, one after another as their headers frame them (a
// last one cut short as it is).
std::vector<Bytes> SplitPackets(const Bytes& wire) {
    std::vector<Bytes> packets;
    std::size_t at = 0;
    while (at < wire.size()) {
        std::size_t end = wire.size();
        if (wire.size() - at >= kPacketHeaderSize) {
            end = std::min(end, at + kPacketHeaderSize + LoadLe32(wire.data() + at + 4));
        }
        packets.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at),
                             wire.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return packets;
}

// Time for the bounded wait of a socket that takes part of a packet: each
// pause between tries moves the clock on by kPause, without sleeping.
class FakeRetryClock : public SendRetryClock {
  public:
    static constexpr std::chrono::milliseconds kPause{20};

    std::chrono::steady_clock::time_point Now() override { return m_now; }
    void Pause(unsigned /*stalls*/) override { m_now += kPause; }
    std::chrono::steady_clock::duration Elapsed() const { return m_now - kStart; }

  private:
    const std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};
    std::chrono::steady_clock::time_point m_now = kStart;
};

// Threads as the hook starts them for its notices: recorded, and run by the
// test when it chooses.
class RecordedThreads : public Threads {
  public:
    bool Start(void (*body)(void*), void* argument) override {
        m_started.emplace_back(body, argument);
        return true;
    }
    void RunAll() {
        const auto started = std::exchange(m_started, {});
        for (const auto& [body, argument] : started) {
            body(argument);
        }
    }
    std::size_t Waiting() const { return m_started.size(); }

  private:
    std::vector<std::pair<void (*)(void*), void*>> m_started;
};

class SendHookTest : public InterceptTest {
  protected:
    void SetUp() override {
        InterceptTest::SetUp();
        EncryptingContact(kFriend);
        EncryptingContact(kNoKeyFriend, false);
        PlainContact(kPlainFriend);
        m_previousThreads = std::exchange(CurrentPlatform().threads, &m_threads);
    }
    void TearDown() override {
        m_threads.RunAll();  // no notice left open for the next test
        CurrentPlatform().threads = m_previousThreads;
        InterceptTest::TearDown();
    }

    int Send(const Bytes& buffer, SocketHandle socket = kSocket) {
        return Send(buffer, socket, SystemSendRetryClock());
    }
    static int Send(const Bytes& buffer, SocketHandle socket, SendRetryClock& clock) {
        return HookedSend(&ScriptedNetwork::Send, socket,
                          reinterpret_cast<const char*>(buffer.data()),
                          static_cast<int>(buffer.size()), 0, clock);
    }

    static SocketHandle RecordedSocket() {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        return state.socket;
    }

    static int LastError() { return CurrentPlatform().socketErrors->Last(); }

    RecordedThreads m_threads;
    Threads* m_previousThreads = nullptr;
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
// whose result (here a short one) reaches the messenger as it is. A malformed
// message to a recipient without the switch on carries nothing secret.
TEST_F(SendHookTest, BuffersThatAreNotRewrittenGoOutUnchanged) {
    const Bytes twoPackets = Join({SentMessage(kPlainFriend, "one"), SentMessage(kFriend, "two")});
    const Bytes toStranger = SentMessage(kStranger, "two");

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
        {"type 11 shorter than the fixed fields, switch off",
         Bytes(twoPackets.begin(), twoPackets.begin() + 14)},
        {"a text without NUL, switch off", Unterminated(SentMessage(kPlainFriend, "abc"))},
        {"a part of a packet, recipient without a record",
         Bytes(toStranger.begin(), toStranger.end() - 2)},
        {"two packets in one buffer, the first with the switch off", twoPackets},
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

// A message buffer that is not one well-formed packet within the bytes given
// (its length field promising more, or ending before the text's NUL; no NUL;
// too short to name its recipient) could carry a text in clear. To a contact
// with the switch on, or to a recipient it does not name in full, nothing is
// sent and the call fails with WSAEINVAL.
TEST_F(SendHookTest, MalformedMessageThatMayGoToAnEncryptingContactIsRefused) {
    const Bytes message = SentMessage(kFriend, kPolish, kRichText);
    Bytes promisesMore = message;
    StoreLe32(promisesMore.data() + 4, static_cast<std::uint32_t>(message.size()));
    Bytes endsInsideTheText = message;
    StoreLe32(endsInsideTheText.data() + 4, static_cast<std::uint32_t>(kSendFixedSize + 3));
    const Bytes noKey = SentMessage(kNoKeyFriend, kPolish);
    const struct {
        const char* what;
        Bytes buffer;
    } cases[] = {
        {"a part of a packet", Bytes(message.begin(), message.end() - 2)},
        {"a length field beyond the bytes given", promisesMore},
        {"a length field ending inside the text", endsInsideTheText},
        {"a text without NUL", Unterminated(SentMessage(kFriend, kPolish))},
        {"shorter than the fixed fields", Bytes(message.begin(), message.begin() + 14)},
        {"the recipient cut", Bytes(message.begin(), message.begin() + 10)},
        {"the type alone", Bytes(message.begin(), message.begin() + 4)},
        {"switch on without a key", Bytes(noKey.begin(), noKey.end() - 1)},
    };
    for (const auto& c : cases) {
        CurrentPlatform().socketErrors->SetLast(0);
        EXPECT_EQ(-1, Send(c.buffer)) << c.what;
        EXPECT_EQ(FakeSocketErrors::kInvalidArgument, LastError()) << c.what;
    }
    EXPECT_TRUE(m_net.SendCalls().empty());
}

// A message whose length field counts fewer bytes than were given is sent as
// its header frames it; the bytes after it are handled as if they had come in
// a send of their own, one packet after another, and the messenger is told
// that all of its bytes went.
TEST_F(SendHookTest, BytesAfterAFramedMessageAreSentAsTheirOwnPackets) {
    const Bytes clear = SentMessage(kPlainFriend, "jawnie");
    const Bytes ping = Packet(8, {});
    const Bytes buffer = Join(
        {SentMessage(kFriend, kPolish, kRichText), clear, SentMessage(kFriend, "drugi"), ping});
    EXPECT_EQ(static_cast<int>(buffer.size()), Send(buffer));

    const std::vector<Bytes> packets = SplitPackets(m_net.Wire(kSocket));
    ASSERT_EQ(4u, packets.size());
    const WirePacket first = ParseWire(packets[0]);
    ASSERT_TRUE(first.wellFormed);
    EXPECT_EQ(kPolish, DecryptedByUser(first.body.text));
    EXPECT_EQ(kRichText, Bytes(first.body.options.begin(), first.body.options.end()));
    EXPECT_EQ(clear, packets[1]);
    const WirePacket third = ParseWire(packets[2]);
    ASSERT_TRUE(third.wellFormed);
    EXPECT_EQ("drugi", DecryptedByUser(third.body.text));
    EXPECT_EQ(ping, packets[3]);
}

// When the bytes after a framed message cannot go, the messenger is told how
// many of its bytes went, as after a short send; what it sends again is
// handled on its own (here refused: a part of a message to encrypt).
TEST_F(SendHookTest, BytesAfterAFramedMessageThatCannotGoAreLeftToTheMessenger) {
    const Bytes first = SentMessage(kFriend, kPolish);
    const Bytes second = SentMessage(kFriend, "drugi");
    const Bytes rest(second.begin(), second.end() - 3);
    EXPECT_EQ(static_cast<int>(first.size()), Send(Join({first, rest})));
    const Bytes wire = m_net.Wire(kSocket);
    const WirePacket sent = ParseWire(wire);
    ASSERT_TRUE(sent.wellFormed);
    EXPECT_EQ(kPolish, DecryptedByUser(sent.body.text));

    EXPECT_EQ(-1, Send(rest));
    EXPECT_EQ(FakeSocketErrors::kInvalidArgument, LastError());
    EXPECT_EQ(1u, m_net.SendCalls().size());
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

// The text the hook puts into the packet for `recipient`, with the limits of
// a chat message.
std::string EncryptOutgoingText(std::string_view text, std::uint32_t recipient) {
    OutgoingText rewritten = RewriteOutgoingText(text, recipient, TextLimits{});
    return rewritten.changed ? std::move(rewritten.text) : std::string(text);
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

// A socket that takes part of a rebuilt packet and then nothing more is given
// up once kPartialSendTimeout has passed: the call fails with WSAETIMEDOUT and
// the half packet is all that went. A message tells the user, on a thread of
// its own, that the message was not sent; the public-key packet, whose sender
// tells the user itself, gets the same bound without it.
TEST_F(SendHookTest, SocketThatStopsTakingAPacketIsGivenUpInTime) {
    const Bytes buffer = SentMessage(kFriend, kPolish);
    for (const bool message : {true, false}) {
        SCOPED_TRACE(message ? "a message" : "the key packet");
        const SocketHandle socket = message ? 0x61 : 0x62;
        m_net.SendTakes(socket, 7);
        for (int i = 0; i < 5000; ++i) {
            m_net.SendWouldBlock(socket);
        }
        FakeRetryClock clock;
        const int result = message ? Send(buffer, socket, clock)
                                   : SendWholePacket(&ScriptedNetwork::Send, socket,
                                                     reinterpret_cast<const char*>(buffer.data()),
                                                     static_cast<int>(buffer.size()), 0, clock);
        EXPECT_EQ(-1, result);
        EXPECT_EQ(FakeSocketErrors::kTimedOut, LastError());
        EXPECT_EQ(7u, m_net.Wire(socket).size());
        EXPECT_GE(clock.Elapsed(), kPartialSendTimeout);
        EXPECT_LE(clock.Elapsed(), kPartialSendTimeout + FakeRetryClock::kPause);
        EXPECT_EQ(message ? 1u : 0u, m_threads.Waiting());
        m_threads.RunAll();
        if (!message) {
            // The messenger has not heard of the half key packet: its next
            // send on the socket is refused, nothing reaching the socket;
            // the one after is the socket's again (the stream is the
            // messenger's to end).
            const Bytes next = Packet(3, Bytes{1, 2});
            const std::size_t calls = m_net.SendCalls().size();
            EXPECT_EQ(-1, Send(next, socket, clock));
            EXPECT_EQ(FakeSocketErrors::kTimedOut, LastError());
            EXPECT_EQ(calls, m_net.SendCalls().size());
            static_cast<void>(Send(next, socket, clock));
            EXPECT_EQ(calls + 1, m_net.SendCalls().size());
        }
    }
    EXPECT_EQ(std::vector<std::string>{texts::kMessageNotSent}, m_platform.messageBoxes.Shown());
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
              SendWholePacket(g_underlyingSend, 0x77, reinterpret_cast<const char*>(buffer.data()),
                              static_cast<int>(buffer.size()), 0));
    EXPECT_EQ(buffer, m_net.Wire(0x77));
    g_underlyingSend = nullptr;
    g_underlyingRecv = nullptr;
}

}  // namespace
}  // namespace zk::test
