// The relay stand-in as its own process, spoken to by bare test clients: the
// login, delivery of send-message packets as received-message packets, the
// offline queue and its bound, what it drops, what makes it close a
// connection, its log, its test modes and how it stops.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RelayClient.h"
#include "RelayProcess.h"
#include "common/ByteOrder.h"
#include "intercept/MessagePacket.h"
#include "relay/RelayServer.h"
#include "relay/ServerProtocol.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using test::RawPacket;
using test::RelayClient;
using test::RelayProcess;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAla = 1001;
constexpr std::uint32_t kBartek = 1002;

Bytes BytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The message class defaults to 8 and the options to none. The body layout comes from
// test::SendBody, in the order recipient, sequence, class, text, options.
bool SendMessage(RelayClient& client, std::uint32_t to, std::uint32_t sequence,
                 std::string_view text, std::span<const std::uint8_t> options = {},
                 std::uint32_t messageClass = 8) {
    return client.SendPacket(kSendMessageType,
                             test::SendBody(to, sequence, messageClass, text, options));
}

// The received-message packet's fields, checked as the addressee reads them.
struct Received {
    std::uint32_t sender = 0;
    std::uint32_t sequence = 0;
    std::uint32_t time = 0;
    std::uint32_t messageClass = 0;
    Bytes rest;  // everything after the fixed fields: text, NUL, options
};

// Any failed read, any other packet type, or a body shorter than the fixed fields gives nullopt.
// The four fixed fields are little-endian 32-bit values at offsets 0, 4, 8 and 12.
std::optional<Received> ReadMessage(RelayClient& client) {
    const auto packet = client.Read();
    if (!packet || packet->type != kReceiveMessageType || packet->body.size() < kReceiveFixedSize) {
        return std::nullopt;
    }
    const std::uint8_t* body = packet->body.data();
    return Received{LoadLe32(body), LoadLe32(body + 4), LoadLe32(body + 8), LoadLe32(body + 12),
                    Bytes(packet->body.begin() + kReceiveFixedSize, packet->body.end())};
}

// The relay is declared first, so it is constructed first and Port() is valid when both clients
// connect.
struct Pair {
    RelayProcess relay;
    RelayClient ala;
    RelayClient bartek;

    explicit Pair(const std::vector<std::string>& options = {})
        : relay(options), ala(relay.Port()), bartek(relay.Port()) {}
    // The logins short-circuit: if the relay process is not running, no client tries to log in.
    bool LogIn() { return relay.Running() && ala.Login(kAla) && bartek.Login(kBartek); }
};

TEST(Relay, DeliversEachSendMessageAsAReceivedMessage) {
    Pair pair;
    ASSERT_TRUE(pair.LogIn());

    // The relay stamps the delivery time in whole seconds. Reading the clock before the send and
    // after the read brackets that stamp.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    // "Zażółć" in Windows-1250, with conference-style option bytes behind it.
    const std::string text = "Za\xbf\xf3\xb3\xe6";
    const Bytes options = {0x01, 0x02, 0x00, 0x00, 0x00, 0xE9, 0x03, 0x00, 0x00};
    // Class 0x28 is passed instead of the default 8, to show the class travels unchanged.
    ASSERT_TRUE(SendMessage(pair.ala, kBartek, 77, text, options, 0x28));
    const auto received = ReadMessage(pair.bartek);
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->sender, kAla);
    EXPECT_EQ(received->sequence, 77u);
    EXPECT_GE(received->time, before);
    EXPECT_LE(received->time, after);
    EXPECT_EQ(received->messageClass, 0x28u);
    Bytes expected = BytesOf(text);
    expected.push_back(0);
    expected.insert(expected.end(), options.begin(), options.end());
    EXPECT_EQ(received->rest, expected) << "the text, its NUL and the options unchanged";

    // And the other way; a number above 2^31 (written negative) works as any other.
    constexpr std::uint32_t kHighNumber = 0xFFFFFFF0;
    RelayClient high(pair.relay.Port());
    ASSERT_TRUE(high.Login(kHighNumber));
    ASSERT_TRUE(SendMessage(pair.bartek, kHighNumber, 1, "hej"));
    // The sender sends to the high number first and to the first client second. Each addressee
    // reads only its own connection, so the order between them does not matter.
    ASSERT_TRUE(SendMessage(pair.bartek, kAla, 2, "cze\x9c\xe6"));
    const auto reply = ReadMessage(pair.ala);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sender, kBartek);
    // The explicit length 6 takes the five text bytes plus the NUL that SendBody sends after the
    // text; "hej" with length 4 does the same.
    EXPECT_EQ(reply->rest, BytesOf(std::string("cze\x9c\xe6", 6)));
    const auto toHigh = ReadMessage(high);
    ASSERT_TRUE(toHigh);
    EXPECT_EQ(toHigh->rest, BytesOf(std::string("hej", 4)));
    // Stop returns the relay's exit status, and 0 means a normal stop.
    EXPECT_EQ(pair.relay.Stop(), 0);
}

// What reaches the addressee, packet by packet: each case is followed by a
// plain message, so a dropped packet shows as that message coming next.
TEST(Relay, RelaysSendMessagesAsTheyAreAndDropsTheRest) {
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes body;
        std::optional<Bytes> delivered;  // what follows the fixed fields; nothing: dropped
    };
    const Bytes recipient = {0xEA, 0x03, 0x00, 0x00};  // 1002
    // Each body here is the recipient 1002, then sequence 5 and class 8, then the given rest. That
    // is why a delivered case is checked for sequence 5.
    auto sendBody = [&](std::initializer_list<std::uint8_t> rest) {
        Bytes body = recipient;
        body.insert(body.end(), {5, 0, 0, 0, 8, 0, 0, 0});
        body.insert(body.end(), rest);
        return body;
    };
    const Case cases[] = {
        {"an empty text", kSendMessageType, sendBody({0}), Bytes{0}},
        {"a text without its NUL travels unchanged", kSendMessageType, sendBody({'a', 'b', 'c'}),
         Bytes{'a', 'b', 'c'}},
        {"just the fixed fields", kSendMessageType, sendBody({}), Bytes{}},
        {"shorter than the fixed fields", kSendMessageType,
         Bytes(recipient.begin(), recipient.end()), std::nullopt},
        {"another packet type", 0x12, sendBody({'x', 0}), std::nullopt},
        {"a received-message packet from a client", kReceiveMessageType,
         Bytes{0xE9, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 'x', 0}, std::nullopt},
        {"a second login", testbed::kLoginType, Bytes{0xEA, 0x03, 0, 0}, std::nullopt},
    };
    Pair pair;
    ASSERT_TRUE(pair.LogIn());
    // Each case's marker gets a fresh sequence of 1001, 1002 and so on. A packet that should have
    // been dropped would show up as a sequence 5 message where the marker was expected.
    std::uint32_t marker = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pair.ala.SendPacket(c.type, c.body));
        ASSERT_TRUE(SendMessage(pair.ala, kBartek, ++marker, "marker"));
        // A case that is delivered is read first; then the marker must come next in every case.
        if (c.delivered) {
            const auto received = ReadMessage(pair.bartek);
            ASSERT_TRUE(received);
            EXPECT_EQ(received->sender, kAla);
            EXPECT_EQ(received->sequence, 5u);
            EXPECT_EQ(received->rest, *c.delivered);
        }
        const auto next = ReadMessage(pair.bartek);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sequence, marker);
    }
    EXPECT_EQ(pair.relay.Stop(), 0);
}

TEST(Relay, QueuesMessagesForAnOfflineAddresseeUpToItsBound) {
    // The relay's own bound is used, so this test follows any change to the bound.
    const std::uint32_t bound = testbed::relay::kMaxQueuedPerAddressee;
    RelayProcess relay;
    RelayClient ala(relay.Port());
    ASSERT_TRUE(ala.Login(kAla));
    // Bound plus one messages are sent, so exactly one message, the last, goes over the bound.
    for (std::uint32_t sequence = 1; sequence <= bound + 1; ++sequence) {
        ASSERT_TRUE(SendMessage(ala, kBartek, sequence, "offline " + std::to_string(sequence)));
    }
    // Ala's own message comes back once the relay has taken everything before it.
    ASSERT_TRUE(SendMessage(ala, kAla, 0, "sync"));
    ASSERT_TRUE(ReadMessage(ala));

    RelayClient bartek(relay.Port());
    // The login answer has to be read before the queued messages, which the relay sends right
    // after it.
    ASSERT_TRUE(bartek.Login(kBartek)) << "the login answer comes first";
    // This message is sent after the queued backlog, so it must arrive after all the queued
    // messages.
    ASSERT_TRUE(SendMessage(ala, kBartek, 5000, "online"));
    for (std::uint32_t sequence = 1; sequence <= bound; ++sequence) {
        const auto received = ReadMessage(bartek);
        ASSERT_TRUE(received) << sequence;
        ASSERT_EQ(received->sequence, sequence) << "in order";
        std::string expected = "offline " + std::to_string(sequence);
        // The expected bytes include the NUL after the text, since c_str() is copied with size()+1
        // bytes.
        ASSERT_EQ(received->rest, BytesOf(std::string(expected.c_str(), expected.size() + 1)));
    }
    const auto next = ReadMessage(bartek);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 5000u) << "the message beyond the bound was dropped";
    EXPECT_EQ(relay.Stop(), 0);
}

TEST(Relay, ASecondLoginWithTheSameNumberTakesOver) {
    Pair pair;
    ASSERT_TRUE(pair.LogIn());
    RelayClient again(pair.relay.Port());
    ASSERT_TRUE(again.Login(kBartek));
    // ReadUntilClosed succeeds when the connection ends, which shows the relay closed the first
    // connection for this number.
    EXPECT_TRUE(pair.bartek.ReadUntilClosed()) << "the older connection is closed";
    ASSERT_TRUE(SendMessage(pair.ala, kBartek, 3, "here"));
    const auto received = ReadMessage(again);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->sequence, 3u);
    EXPECT_EQ(pair.relay.Stop(), 0);
}

TEST(Relay, ClosesAConnectionThatBreaksTheProtocol) {
    struct Case {
        const char* name;
        bool logInFirst;
        Bytes bytes;
    };
    // One byte over the largest accepted body must make the relay close the connection.
    const std::uint32_t tooLong = testbed::kMaxBodySize + 1;
    // The first case's header is type 0x12 with the length written little-endian byte by byte; the
    // 4 GiB case announces a length of 0xFFFFFFFF before any login.
    const Case cases[] = {
        {"a body over the bound", true,
         Bytes{0x12, 0, 0, 0, static_cast<std::uint8_t>(tooLong),
               static_cast<std::uint8_t>(tooLong >> 8), static_cast<std::uint8_t>(tooLong >> 16),
               static_cast<std::uint8_t>(tooLong >> 24)}},
        {"a header announcing 4 GiB", false, Bytes{0x0B, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a login of three bytes", false, test::PacketBytes(testbed::kLoginType, Bytes{1, 2, 3})},
        {"a login as number 0", false, test::PacketBytes(testbed::kLoginType, Bytes{0, 0, 0, 0})},
    };
    RelayProcess relay;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayClient client(relay.Port());
        // Only the oversized-body case logs in first; the others break the protocol on the
        // connection's first packet.
        ASSERT_TRUE(!c.logInFirst || client.Login(kAla));
        ASSERT_TRUE(client.SendBytes(c.bytes));
        EXPECT_TRUE(client.ReadUntilClosed());
    }

    // A body of exactly the bound is taken (and, being no message, dropped);
    // so is a message before the login, which is no reason to close.
    RelayClient client(relay.Port());
    // A send-message packet before the login is dropped without closing. The later self-addressed
    // message, not this one, is what comes back.
    ASSERT_TRUE(SendMessage(client, kAla, 1, "too early"));
    ASSERT_TRUE(client.Login(kAla));
    // A body of exactly kMaxBodySize is read and dropped, since 0x12 is not a message type.
    ASSERT_TRUE(client.SendPacket(0x12, Bytes(testbed::kMaxBodySize, 'x')));
    ASSERT_TRUE(SendMessage(client, kAla, 2, "still here"));
    const auto received = ReadMessage(client);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->sequence, 2u);
    EXPECT_EQ(relay.Stop(), 0);
}

TEST(Relay, LogsEveryPacketWithItsTextInPrintableForm) {
    test::TempDir dir;
    const std::string logPath = dir.File("relay.log");
    // The log's time fields can only be matched against the stamps the addressee actually
    // received.
    std::string times[2];  // each delivery's time, as the relay stamped it
    {
        Pair pair({"--log", logPath});
        ASSERT_TRUE(pair.LogIn());
        // "Zażółć \ ok" in Windows-1250, and a text of Base64 characters alone.
        ASSERT_TRUE(SendMessage(pair.ala, kBartek, 1, "Za\xbf\xf3\xb3\xe6 \\ ok", Bytes{1, 0xAB}));
        ASSERT_TRUE(SendMessage(pair.ala, kBartek, 2, "SGVsbG8+/w=="));
        for (std::string& time : times) {
            const auto received = ReadMessage(pair.bartek);
            ASSERT_TRUE(received);
            time = std::to_string(received->time);
        }
        // Stop runs inside the block, so the relay has written and closed its log before the file
        // is opened.
        EXPECT_EQ(pair.relay.Stop(), 0);
    }
    // The lines of the packets; the two connections are accepted in either order.
    std::ifstream file(logPath, std::ios::binary);
    std::string log;
    // getline strips only the LF and leaves the CR. So "accept\r" is the accept line, and adding
    // "\n" back restores CR LF for the comparison.
    for (std::string line; std::getline(file, line);) {
        if (line != "accept\r") {
            log += line + "\n";
        }
    }
    // In lengths, 26 is 12 fixed bytes (to, seq, class) plus 11 text bytes, a NUL and 2 option
    // bytes. The out packet is 4 bytes longer, 30, for the time field. The second message works
    // the same way: 12+12+1 gives 25 in and 29 out.
    const std::string expected =
        "in client=- type=0x15 length=4 number=1001\r\n"
        "out client=1001 type=0x03 length=0\r\n"
        "in client=- type=0x15 length=4 number=1002\r\n"
        "out client=1002 type=0x03 length=0\r\n"
        "in client=1001 type=0x0b length=26 to=1002 seq=1 class=8 "
        "text=Za\\xBF\\xF3\\xB3\\xE6\\x20\\x5C\\x20ok options=01AB\r\n"
        "out client=1002 type=0x0a length=30 from=1001 seq=1 time=" +
        times[0] +
        " class=8 text=Za\\xBF\\xF3\\xB3\\xE6\\x20\\x5C\\x20ok options=01AB\r\n"
        "in client=1001 type=0x0b length=25 to=1002 seq=2 class=8 text=SGVsbG8+/w== options=-\r\n"
        "out client=1002 type=0x0a length=29 from=1001 seq=2 time=" +
        times[1] + " class=8 text=SGVsbG8+/w== options=-\r\n";
    // The packet lines must match exactly; the remaining close and stop lines are checked
    // separately below.
    ASSERT_GE(log.size(), expected.size()) << log;
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    EXPECT_EQ(log.substr(expected.size()),
              "close client=1001 reason=relay-stopped\r\n"
              "close client=1002 reason=relay-stopped\r\n"
              "stop\r\n")
        << "every line ends in CR LF, the last one too";
}

TEST(Relay, StopsOnSignalsAndAtTheEndOfItsInput) {
    // Signal 0 stands for stopping by closing the relay's input rather than by sending a signal.
    for (const int signal : {SIGTERM, SIGINT, 0}) {
        SCOPED_TRACE(signal);
        Pair pair;
        ASSERT_TRUE(pair.LogIn());
        EXPECT_EQ(signal != 0 ? pair.relay.Stop(signal) : pair.relay.StopByClosingInput(), 0);
        EXPECT_TRUE(pair.ala.ReadUntilClosed()) << "connections closed";
    }
}

TEST(Relay, CutsEachConnectionsNthMessageInHalfAndCloses) {
    // The option value 2 makes each connection's second delivered message the one that is cut.
    Pair pair({"--close-mid-packet", "2"});
    ASSERT_TRUE(pair.LogIn()) << "the login answer does not count";
    for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
        ASSERT_TRUE(
            SendMessage(pair.ala, kBartek, sequence, "message " + std::to_string(sequence)));
    }
    const auto bytes = pair.bartek.ReadUntilClosed();
    ASSERT_TRUE(bytes);
    // "message 1" is 9 characters plus its NUL, so each message packet is header, fixed fields and
    // 10 bytes. Half of the second packet follows the first whole one.
    constexpr std::size_t kPacketSize = kPacketHeaderSize + kReceiveFixedSize + 10;
    ASSERT_EQ(bytes->size(), kPacketSize + kPacketSize / 2)
        << "the first message whole, the first half of the second";
    // Offset 12 is the first packet's sequence: the 8-byte header, then the 4-byte sender.
    EXPECT_EQ(LoadLe32(bytes->data() + 12), 1u);
    // At kPacketSize the second packet starts, so its type and then its sequence at plus 12 lie
    // within the half that arrived.
    EXPECT_EQ(LoadLe32(bytes->data() + kPacketSize), kReceiveMessageType);
    EXPECT_EQ(LoadLe32(bytes->data() + kPacketSize + 12), 2u);

    // What came after the cut waited for the next login.
    RelayClient again(pair.relay.Port());
    ASSERT_TRUE(again.Login(kBartek));
    const auto third = ReadMessage(again);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->sequence, 3u);
    EXPECT_EQ(pair.relay.Stop(), 0);
}

// Split writes: the stream stays exact, and it really arrives in pieces that
// end inside packets.
TEST(Relay, SplitWritesArriveInPiecesWithTheStreamIntact) {
    Pair pair({"--split-writes", "7"});
    ASSERT_TRUE(pair.LogIn());
    constexpr std::uint32_t kCount = 200;
    Bytes expected;
    for (std::uint32_t sequence = 1; sequence <= kCount; ++sequence) {
        // The text length is the sequence mod 50, so sequences 50, 100, 150 and 200 send empty
        // texts. The letter cycles through the alphabet.
        const std::string text(sequence % 50, static_cast<char>('a' + sequence % 26));
        ASSERT_TRUE(SendMessage(pair.ala, kBartek, sequence, text));
        expected.insert(expected.end(), text.begin(), text.end());
        expected.push_back(0);
    }
    Bytes texts;
    for (std::uint32_t sequence = 1; sequence <= kCount; ++sequence) {
        const auto received = ReadMessage(pair.bartek);
        ASSERT_TRUE(received) << sequence;
        ASSERT_EQ(received->sequence, sequence);
        texts.insert(texts.end(), received->rest.begin(), received->rest.end());
    }
    // Concatenating each rest, NULs included, checks that no byte was lost, doubled or moved
    // across message boundaries.
    EXPECT_EQ(texts, expected);
    // At least one read ending inside a packet proves the writes really were split, not merely
    // allowed to be.
    EXPECT_GT(pair.bartek.ShortReads(), 0u) << "some reads ended inside a packet";
    EXPECT_EQ(pair.relay.Stop(), 0);
}

}  // namespace
}  // namespace zk
