#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

class SendHookTest : public InterceptTest {
  protected:
    void SetUp() override {
        InterceptTest::SetUp();
        EncryptingContact(kFriend);
        EncryptingContact(kNoKeyFriend, false);
        PlainContact(kPlainFriend);
    }

    static int Send(const Bytes& buffer, SocketHandle socket = kSocket) {
        return HookedSend(&ScriptedNetwork::Send, socket,
                          reinterpret_cast<const char*>(buffer.data()),
                          static_cast<int>(buffer.size()), 0);
    }
    static OwnPacketResult SendOwn(const Bytes& packet, SocketHandle socket = kSocket) {
        return SendOwnPacket(&ScriptedNetwork::Send, socket,
                             reinterpret_cast<const char*>(packet.data()),
                             static_cast<int>(packet.size()));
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

// A messenger that handles short sends: it sends the rest of its packet
// until all has gone; a call that would block or was interrupted is made
// again (once the socket is writable). True once all of it went.
bool SendAsMessenger(const Bytes& packet, SocketHandle socket) {
    std::size_t sent = 0;
    int stalls = 0;
    while (sent < packet.size() && stalls < 100) {
        const int n = HookedSend(&ScriptedNetwork::Send, socket,
                                 reinterpret_cast<const char*>(packet.data() + sent),
                                 static_cast<int>(packet.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            ++stalls;
        }
    }
    return sent == packet.size();
}

// A rebuilt packet that the socket takes only in part (it would block, or the
// call was interrupted, part-way) is never waited for: the call returns at
// once, the messenger told that all but the last byte went; its next call,
// handing that byte, finishes the packet first and is told "would block"
// until the packet is out. Nothing else reaches the wire before the rest.
TEST_F(SendHookTest, PacketTakenInPartIsFinishedByTheNextCalls) {
    const Bytes buffer = SentMessage(kFriend, kPolish, kRichText);
    const Bytes next = Packet(3, Bytes{1, 2, 3});
    for (const int code : {FakeSocketErrors::kWouldBlock, FakeSocketErrors::kInterrupted}) {
        SCOPED_TRACE(code);
        const SocketHandle socket = 0x200 + static_cast<SocketHandle>(code);
        m_net.SendTakes(socket, 7);
        m_net.SendFails(socket, code);
        const std::size_t calls = m_net.SendCalls().size();
        EXPECT_EQ(static_cast<int>(buffer.size()) - 1, Send(buffer, socket));
        EXPECT_EQ(calls + 2, m_net.SendCalls().size());  // no retry on this thread
        EXPECT_EQ(1u, SocketsWithOutgoingState());

        // The next call hands the last byte; the socket takes 100 bytes and
        // would block: "would block", nothing of the messenger's own.
        m_net.SendTakes(socket, 100);
        m_net.SendFails(socket, code);
        const Bytes last(buffer.end() - 1, buffer.end());
        EXPECT_EQ(-1, Send(last, socket));
        EXPECT_EQ(code, LastError());
        EXPECT_EQ(107u, m_net.Wire(socket).size());
        // The next packet of the messenger's waits behind the rest too.
        m_net.SendFails(socket, code);
        EXPECT_EQ(-1, Send(Join({last, next}), socket));
        // Then the socket takes everything: the byte counts once the packet
        // is out, and the messenger's next packet follows it.
        EXPECT_EQ(static_cast<int>(next.size()) + 1, Send(Join({last, next}), socket));
        const std::vector<Bytes> packets = SplitPackets(m_net.Wire(socket));
        ASSERT_EQ(2u, packets.size());
        const WirePacket sent = ParseWire(packets[0]);
        ASSERT_TRUE(sent.wellFormed);
        EXPECT_EQ(kPolish, DecryptedByUser(sent.body.text));
        EXPECT_EQ(next, packets[1]);
        EXPECT_EQ(0u, SocketsWithOutgoingState());
    }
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

// How long a call of the send hook holds the messenger's thread while its
// server does not read: each message is encrypted, the socket takes part of
// it and then would block, and the messenger's later calls finish it. No call
// waits for the socket, so the longest is the encryption and a few socket
// calls. A measurement, written to the test's output; not a timed assertion.
TEST_F(SendHookTest, LongestHoldWhileTheServerDoesNotRead) {
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    const auto timed = [&longest](const Bytes& buffer) {
        const auto start = Clock::now();
        const int result = Send(buffer);
        longest = std::max(longest, Clock::now() - start);
        return result;
    };
    for (int i = 0; i < 50; ++i) {
        const Bytes buffer = SentMessage(kFriend, Letters(static_cast<std::size_t>(i) * 27));
        m_net.SendTakes(kSocket, 100);
        for (int stall = 0; stall < 20; ++stall) {
            m_net.SendWouldBlock(kSocket);
        }
        ASSERT_EQ(static_cast<int>(buffer.size()) - 1, timed(buffer));
        const Bytes last(buffer.end() - 1, buffer.end());
        for (int stall = 1; stall < 20; ++stall) {
            ASSERT_EQ(-1, timed(last));
        }
        ASSERT_EQ(1, timed(last));
    }
    EXPECT_EQ(50u, SplitPackets(m_net.Wire(kSocket)).size());
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();
    RecordProperty("longest_hold_us", static_cast<int>(micros));
    std::printf("longest hold of the messenger's thread: %lld us\n",
                static_cast<long long>(micros));
}

// The plugin's own packet (the public-key message) goes only at a packet
// boundary of the messenger's stream: after the messenger's send that the
// socket took in part, it is refused until the messenger has finished its
// packet; one the socket takes in part is finished at the messenger's next
// send, before anything of the messenger's. The server reads whole packets
// in the order they went.
TEST_F(SendHookTest, OwnPacketNeverLandsInsideAnotherPacket) {
    const Bytes key = SentMessage(kFriend, std::string(900, 'K'), {}, 0x28);
    const Bytes plain = SentMessage(kPlainFriend, Letters(1000));
    const Bytes other = Packet(0x0D, Bytes(300, 0x0D));
    const Bytes encrypted = SentMessage(kFriend, kPolish);
    for (const Bytes* messengers : {&plain, &other, &encrypted}) {
        const SocketHandle socket = 0x300 + messengers->size();
        SCOPED_TRACE(messengers->size());
        m_net.SendTakes(socket, 50);
        m_net.SendWouldBlock(socket);
        const int first = Send(*messengers, socket);
        ASSERT_GT(first, 0);
        ASSERT_LT(first, static_cast<int>(messengers->size()));
        // Inside the messenger's packet: refused, nothing sent.
        const std::size_t onWire = m_net.Wire(socket).size();
        EXPECT_EQ(OwnPacketResult::kBusy, SendOwn(key, socket));
        EXPECT_EQ(onWire, m_net.Wire(socket).size());
        // The messenger finishes its packet; now the key goes, in part.
        EXPECT_TRUE(SendAsMessenger(Bytes(messengers->begin() + first, messengers->end()),
                                    socket));
        m_net.SendTakes(socket, 30);
        m_net.SendWouldBlock(socket);
        EXPECT_EQ(OwnPacketResult::kSent, SendOwn(key, socket));
        // A second key waits for the first to be out.
        m_net.SendWouldBlock(socket);
        EXPECT_EQ(OwnPacketResult::kBusy, SendOwn(key, socket));
        // The messenger's next packet follows the whole key.
        const Bytes next = Packet(3, Bytes{7});
        m_net.SendTakes(socket, 20);
        m_net.SendWouldBlock(socket);
        EXPECT_TRUE(SendAsMessenger(next, socket));
        const std::vector<Bytes> packets = SplitPackets(m_net.Wire(socket));
        ASSERT_EQ(3u, packets.size());
        if (messengers == &encrypted) {
            EXPECT_EQ(kPolish, DecryptedByUser(ParseWire(packets[0]).body.text));
        } else {
            EXPECT_EQ(*messengers, packets[0]);
        }
        EXPECT_EQ(key, packets[1]);
        EXPECT_EQ(next, packets[2]);
        EXPECT_EQ(0u, SocketsWithOutgoingState());
    }
    // A socket that takes nothing now, or fails, does not take the key.
    m_net.SendWouldBlock(0x3FF);
    EXPECT_EQ(OwnPacketResult::kBusy, SendOwn(key, 0x3FF));
    m_net.SendFails(0x3FF, FakeSocketErrors::kConnectionReset);
    EXPECT_EQ(OwnPacketResult::kFailed, SendOwn(key, 0x3FF));
    EXPECT_TRUE(m_net.Wire(0x3FF).empty());
}

// What a connection owes its stream ends with it: after the messenger closed
// the socket and connected again on the same handle value, nothing of the old
// connection's packet reaches the new one.
TEST_F(SendHookTest, OutgoingStateEndsWithItsConnection) {
    const Bytes buffer = SentMessage(kFriend, kPolish);
    const Bytes login = Packet(0x15, Bytes(30, 0x15));
    m_net.SendTakes(kSocket, 7);
    m_net.SendWouldBlock(kSocket);
    EXPECT_EQ(static_cast<int>(buffer.size()) - 1, Send(buffer));
    m_net.SendTakes(0x52, 10);
    m_net.SendWouldBlock(0x52);
    EXPECT_EQ(10, Send(login, 0x52));
    EXPECT_EQ(2u, SocketsWithOutgoingState());

    m_net.Reconnect(kSocket);
    m_net.Reconnect(0x52);
    const std::size_t before = m_net.Wire(kSocket).size();
    EXPECT_EQ(static_cast<int>(login.size()), Send(login));
    const Bytes wire = m_net.Wire(kSocket);
    EXPECT_EQ(login, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(before), wire.end()));
    EXPECT_EQ(OwnPacketResult::kSent, SendOwn(login, 0x52));
    EXPECT_EQ(Join({Bytes(login.begin(), login.begin() + 10), login}), m_net.Wire(0x52));
    EXPECT_EQ(0u, SocketsWithOutgoingState());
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

    // The key message goes on the same socket through the underlying send.
    EXPECT_EQ(OwnPacketResult::kSent,
              SendOwnPacket(g_underlyingSend, 0x77, reinterpret_cast<const char*>(buffer.data()),
                            static_cast<int>(buffer.size())));
    EXPECT_EQ(buffer, m_net.Wire(0x77));
    g_underlyingSend = nullptr;
    g_underlyingRecv = nullptr;
}

}  // namespace
}  // namespace zk::test
