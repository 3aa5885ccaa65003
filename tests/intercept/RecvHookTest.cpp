#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "InterceptFixture.h"
#include "crypto/KeyStore.h"
#include "intercept/InterceptTexts.h"
#include "intercept/MessagePacket.h"
#include "intercept/RecvHook.h"
#include "platform/HoldCheck.h"
#include "settings/PluginSettings.h"
#include "state/PluginState.h"

namespace zk::test {
namespace {

constexpr SocketHandle kSocket = 0x61;
constexpr std::uint32_t kFriend = 4242;       // switch on, key held
constexpr std::uint32_t kPlainFriend = 4444;  // switch off, key held
constexpr std::uint32_t kStranger = 5555;     // no record

const std::string kMarker = "<niekodowana>";
// "Cześć, jak się masz?" in Windows-1250.
const std::string kPolish = "Cze\x9C\xE6, jak si\xEA masz?";
const Bytes kRichText = {0x02, 0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};

int ZK_STDCALL Recv(SocketHandle socket, char* buffer, int length, int flags) {
    return HookedRecv(&ScriptedNetwork::Recv, socket, buffer, length, flags);
}

// The packets as one byte stream, for comparing what the messenger read.
Bytes Serialized(const std::vector<ReadPacket>& packets) {
    Bytes out;
    for (const ReadPacket& p : packets) {
        const Bytes packet = Packet(p.type, p.body);
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

Bytes Unterminated(std::uint32_t sender, std::string_view text) {
    return Packet(10, Join({Le32(sender), Le32(0x77), Le32(1700000000), Le32(8), TextBytes(text)}));
}

class RecvHookTest : public InterceptTest {
  protected:
    void SetUp() override {
        InterceptTest::SetUp();
        EncryptingContact(kFriend);
        PlainContact(kPlainFriend);
        SetMarker(kMarker);
    }

    MessengerReadResult ReadAll(SocketHandle socket = kSocket, std::size_t bodyChunk = 0) {
        return ReadAsMessenger(&Recv, socket, SIZE_MAX, bodyChunk);
    }

    static int LastError() { return CurrentPlatform().socketErrors->Last(); }
};

TEST_F(RecvHookTest, OtherTrafficPassesAsTheMessengerReadsIt) {
    const Bytes body(20, 0x0A);  // a body that looks like type-10 numbers
    const Bytes stream = Join({Packet(3, {}), Packet(0x0D, body), Packet(0x0A, Bytes(8, 0x0A))});
    m_net.Arrive(kSocket, stream);

    const MessengerReadResult read = ReadAll();
    EXPECT_EQ(stream, Serialized(read.packets));
    EXPECT_EQ(MessengerReadResult::End::kClosed, read.end);
    // One underlying call per read, with the messenger's own length and flags.
    std::vector<int> lengths;
    for (const SocketCall& call : m_net.RecvCalls()) {
        lengths.push_back(call.length);
        EXPECT_EQ(0, call.flags);
    }
    // (An 8-byte body is read in two parts: see ReadAsMessenger.)
    EXPECT_EQ((std::vector<int>{8, 8, 20, 8, 7, 1, 8}), lengths);

    // Reads of other lengths, and peeks at other packets, go through untouched.
    const Bytes header = Packet(3, Bytes(30, 1));
    m_net.Arrive(0x62, header);
    std::array<char, 64> buffer{};
    EXPECT_EQ(8, Recv(0x62, buffer.data(), 8, kRecvPeek));
    EXPECT_EQ(38, Recv(0x62, buffer.data(), 64, 0));
    EXPECT_EQ(0u, SocketsHoldingPackets());
}

TEST_F(RecvHookTest, InactivePluginPassesMessagesUnchangedAndRecordsTheSocket) {
    SetActive(0);
    const Bytes stream = ReceivedMessage(kFriend, EncryptedForUser(kPolish), kRichText);
    m_net.Arrive(kSocket, stream);
    EXPECT_EQ(stream, Serialized(ReadAll().packets));
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    EXPECT_EQ(kSocket, state.socket);
}

TEST_F(RecvHookTest, DecryptsAMessageAndAnnouncesItsNewLength) {
    const Bytes next = Packet(3, Bytes{1, 2, 3});
    m_net.Arrive(kSocket,
                 Join({ReceivedMessage(kFriend, EncryptedForUser(kPolish), kRichText), next}));
    const Bytes expected = ReceivedMessage(kFriend, kPolish, kRichText);

    std::array<char, 8> header{};
    ASSERT_EQ(8, Recv(kSocket, header.data(), 8, 0));
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 8), Bytes(header.begin(), header.end()));
    // The body follows over as many reads as the messenger makes.
    Bytes body(expected.size() - 8);
    ASSERT_EQ(5, Recv(kSocket, reinterpret_cast<char*>(body.data()), 5, 0));
    ASSERT_EQ(static_cast<int>(body.size()) - 5,
              Recv(kSocket, reinterpret_cast<char*>(body.data()) + 5, 4000, 0));
    EXPECT_EQ(Bytes(expected.begin() + 8, expected.end()), body);
    EXPECT_EQ(0u, SocketsHoldingPackets());
    // The socket gave up exactly the packet that arrived.
    EXPECT_EQ(next, Serialized(ReadAll().packets));
}

// A messenger that waits for readiness between the header and the body (and
// between parts of the body) must find the socket readable: after each call
// the socket holds as many of the packet's bytes as the messenger still
// expects, or all that are left when the rewritten packet is longer.
TEST_F(RecvHookTest, SocketStaysReadableUntilTheMessengerHasTheWholeBody) {
    const Bytes next = Packet(3, Bytes{1, 2, 3});
    const struct {
        const char* what;
        Bytes arriving;
        Bytes expected;
        std::size_t split;  // the body arrives in two pieces there (0: in one)
    } cases[] = {
        {"decrypted: shorter", ReceivedMessage(kFriend, EncryptedForUser(kPolish), kRichText),
         ReceivedMessage(kFriend, kPolish, kRichText), 0},
        {"marked: longer", ReceivedMessage(kFriend, "abc", kRichText),
         ReceivedMessage(kFriend, kMarker + "abc", kRichText), 0},
        {"decrypted, the body still arriving",
         ReceivedMessage(kFriend, EncryptedForUser(kPolish), kRichText),
         ReceivedMessage(kFriend, kPolish, kRichText), 100},
        {"marked, the body still arriving", ReceivedMessage(kFriend, "abcdef", kRichText),
         ReceivedMessage(kFriend, kMarker + "abcdef", kRichText), 20},
        {"unchanged, the body still arriving", ReceivedMessage(kPlainFriend, "abcdef", kRichText),
         ReceivedMessage(kPlainFriend, "abcdef", kRichText), 20},
    };
    SocketHandle socket = 0x200;
    for (const auto& c : cases) {
        ++socket;
        const std::size_t arrivingBody = c.arriving.size() - 8;
        if (c.split == 0) {
            m_net.Arrive(socket, c.arriving);
        } else {
            m_net.Arrive(socket, c.arriving, 0, c.split);
            m_net.Arrive(socket, c.arriving, c.split, c.arriving.size());
        }
        m_net.Arrive(socket, next);
        Bytes read(c.expected.size());
        char* buffer = reinterpret_cast<char*>(read.data());
        ASSERT_EQ(8, Recv(socket, buffer, 8, 0)) << c.what;
        const std::size_t inSocket = m_net.Buffered(socket);
        if (c.split == 0) {
            EXPECT_EQ(std::min(arrivingBody, c.expected.size() - 8), inSocket) << c.what;
        } else {
            EXPECT_GE(inSocket, 1u) << c.what;  // the body's last byte
        }
        // The body in parts (10 bytes, then the rest), the socket readable
        // before every read.
        std::size_t got = 8;
        for (const std::size_t part : {std::size_t{10}, c.expected.size() - 8 - 10}) {
            const std::size_t end = got + part;
            while (got < end) {
                EXPECT_GT(m_net.Buffered(socket), 0u) << c.what << " at " << got;
                const int n = Recv(socket, buffer + got, static_cast<int>(end - got), 0);
                ASSERT_GT(n, 0) << c.what;
                got += static_cast<std::size_t>(n);
            }
        }
        EXPECT_EQ(c.expected, read) << c.what;
        // What is left in the socket is the next packet, whole.
        EXPECT_EQ(next.size(), m_net.Buffered(socket)) << c.what;
        EXPECT_EQ(next, Serialized(ReadAll(socket).packets)) << c.what;
        EXPECT_EQ(0u, SocketsHoldingPackets()) << c.what;
    }
}

// A text that grows keeps its option bytes behind it, and the new length
// counts them.
TEST_F(RecvHookTest, PlainTextFromAnEncryptingContactGetsTheMarker) {
    m_net.Arrive(kSocket, Join({ReceivedMessage(kFriend, "abc", kRichText),
                                ReceivedMessage(kPlainFriend, "abc", kRichText),
                                ReceivedMessage(kStranger, "abc", kRichText)}));
    const MessengerReadResult read = ReadAll();
    EXPECT_EQ(Join({ReceivedMessage(kFriend, kMarker + "abc", kRichText),
                    ReceivedMessage(kPlainFriend, "abc", kRichText),
                    ReceivedMessage(kStranger, "abc", kRichText)}),
              Serialized(read.packets));
    ASSERT_EQ(3u, read.packets.size());
    EXPECT_EQ(kReceiveFixedSize + kMarker.size() + 3 + 1 + kRichText.size(),
              read.packets[0].body.size());
}

// A text that grows past the 2000 bytes that its NUL and option bytes share
// with it loses its end; the packet still fits the pending buffer.
TEST_F(RecvHookTest, GrownTextIsCutToTheTextArea) {
    const std::string text(2000 - 1 - kRichText.size(), 'x');
    m_net.Arrive(kSocket, ReceivedMessage(kFriend, text, kRichText));
    const MessengerReadResult read = ReadAll();
    const std::string shown = (kMarker + text).substr(0, text.size());
    EXPECT_EQ(ReceivedMessage(kFriend, shown, kRichText), Serialized(read.packets));
}

// Option bytes can make a body longer than the 2016 bytes of a message that
// only has a text: the text in front of them is decrypted or marked all the
// same, and the option bytes follow it intact.
TEST_F(RecvHookTest, LongBodiesAreRewrittenToo) {
    const Bytes options(2100, 0x02);
    const std::string encrypted = EncryptedForUser(kPolish);
    const std::string longText(3000, 't');
    // A body of the largest size the messenger accepts, with a one-character
    // text: the marker finds no room in front of it unless the option bytes
    // give way.
    const Bytes fullOptions(kMaxReceivedBodySize - kReceiveFixedSize - 2, 0x02);
    const struct {
        const char* what;
        Bytes arriving;
        Bytes expected;
    } cases[] = {
        {"plain, padded", ReceivedMessage(kFriend, "fourteen chars", options),
         ReceivedMessage(kFriend, kMarker + "fourteen chars", options)},
        {"encrypted, padded", ReceivedMessage(kFriend, encrypted, options),
         ReceivedMessage(kFriend, kPolish, options)},
        {"a long plain text", ReceivedMessage(kFriend, longText),
         ReceivedMessage(kFriend, (kMarker + longText).substr(0, 2000))},
        {"a long plain text from a contact not encrypted to",
         ReceivedMessage(kPlainFriend, longText), ReceivedMessage(kPlainFriend, longText)},
        {"full to the messenger's bound", ReceivedMessage(kFriend, "x", fullOptions),
         ReceivedMessage(kFriend, kMarker + "x")},
    };
    SocketHandle socket = 0x300;
    for (const auto& c : cases) {
        ++socket;
        ASSERT_LE(c.arriving.size() - 8, kMaxReceivedBodySize) << c.what;
        // Arriving in two pieces, the second short: the hook takes most of
        // the body before its end arrives.
        const std::size_t split = c.arriving.size() - 10;
        m_net.Arrive(socket, c.arriving, 0, split);
        m_net.Arrive(socket, c.arriving, split, c.arriving.size());
        const MessengerReadResult read = ReadAll(socket);
        EXPECT_EQ(c.expected, Serialized(read.packets)) << c.what;
        EXPECT_EQ(MessengerReadResult::End::kClosed, read.end) << c.what;
        EXPECT_EQ(0u, SocketsHoldingPackets()) << c.what;
    }
}

// A box shown about a packet (here: its key file cannot be written) runs a
// message loop, in which the messenger may read the same socket again. The
// box is shown with nothing of the socket held: the read from inside it gets
// the rewritten packet, and the stream stays whole.
TEST_F(RecvHookTest, BoxShownForAPacketCanReadTheSameSocket) {
    const std::string keyMessage = PublicKeyMessageText(TestPublicKeyPem());
    const std::string keyFile = KeyFilePath(kFriend);
    std::filesystem::remove(keyFile);
    std::filesystem::create_directory(keyFile);
    const Bytes next = Packet(3, Bytes{1, 2, 3});
    m_net.Arrive(kSocket, Join({ReceivedMessage(kFriend, keyMessage), next}));

    std::vector<ReadPacket> readInsideBox;
    m_platform.messageBoxes.OnShow([&](const FakeMessageBoxes::Box&) {
        readInsideBox = ReadAsMessenger(&Recv, kSocket, 1).packets;
    });
    const MessengerReadResult read = ReadAll();
    m_platform.messageBoxes.OnShow(nullptr);

    EXPECT_EQ(std::vector<std::string>{texts::kCannotOpenKeyFileForWriting},
              m_platform.messageBoxes.Shown());
    // The key message went the decryption's way: behind the marker.
    EXPECT_EQ(ReceivedMessage(kFriend, kMarker + keyMessage), Serialized(readInsideBox));
    EXPECT_EQ(next, Serialized(read.packets));
    EXPECT_EQ(0u, SocketsHoldingPackets());
}

// A key arrives while the settings file cannot be replaced (a directory
// stands in its place). The save fails inside the receive hook; the box that
// says so comes once the socket is free, from whose loop the messenger reads
// the key notice. Nothing is shown while the socket's state or a lock is held
// (a breach would be recorded here), and the key and the switch are kept.
TEST_F(RecvHookTest, SettingsThatCannotBeSavedAreToldOnceTheSocketIsFree) {
    static std::atomic<int> breaches{0};
    breaches = 0;
    const HoldBreachHandler previous =
        SetHoldBreachHandler([](const char*, int) { ++breaches; });
    const std::string settings = Profile() + "Zamkowiec.cfg";
    std::filesystem::remove(settings);
    std::filesystem::create_directory(settings);
    const std::string keyMessage = PublicKeyMessageText(TestPublicKeyPem());
    m_net.Arrive(kSocket, Join({ReceivedMessage(kPlainFriend, keyMessage),
                                ReceivedMessage(kPlainFriend, "jawna")}));

    std::vector<ReadPacket> readInsideBox;
    m_platform.messageBoxes.OnShow([&](const FakeMessageBoxes::Box&) {
        readInsideBox = ReadAsMessenger(&Recv, kSocket, 1).packets;
    });
    const MessengerReadResult read = ReadAll();
    m_platform.messageBoxes.OnShow(nullptr);
    SetHoldBreachHandler(previous);

    EXPECT_EQ(0, breaches.load());
    EXPECT_EQ(std::vector<std::string>{std::string(kCannotWriteSettingsText)},
              m_platform.messageBoxes.Shown());
    ASSERT_EQ(1u, readInsideBox.size());
    const std::string notice(readInsideBox[0].body.begin() + 16, readInsideBox[0].body.end());
    EXPECT_EQ(0u, notice.find(texts::kKeyStoredHead)) << notice;
    // The text after it: behind the marker, since the switch is on now.
    EXPECT_EQ(ReceivedMessage(kPlainFriend, kMarker + "jawna"), Serialized(read.packets));
    EXPECT_EQ(0u, SocketsHoldingPackets());
    EXPECT_EQ(std::filesystem::file_size(KeyFilePath(kPlainFriend)),
              keyMessage.size() + static_cast<std::size_t>(
                                      std::count(keyMessage.begin(), keyMessage.end(), '\n')));
    const auto record = Record(std::to_string(kPlainFriend));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->encrypt);
    EXPECT_TRUE(std::filesystem::is_directory(settings));
}

TEST_F(RecvHookTest, PacketsThatCannotBeRewrittenArriveUnchanged) {
    const Bytes sentinel = Packet(3, Bytes{9, 9});
    const struct {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"a body of exactly the fixed fields", Packet(10, Bytes(16, 0x42))},
        {"a body shorter than the fixed fields", Packet(10, Le32(kFriend))},
        {"an empty body", Packet(10, {})},
        {"an empty text", ReceivedMessage(kFriend, "", kRichText)},
        {"a text without NUL", Unterminated(kFriend, "abc")},
        {"a conference message", ReceivedMessage(kFriend, EncryptedForUser(kPolish),
                                                 {0x01, 0x01, 0, 0, 0, 0x39, 0x30, 0, 0})},
        {"a CTCP request, plain from an encrypting contact",
         ReceivedMessage(kFriend, "\x02", {}, kCtcpClass)},
        {"a body longer than the messenger accepts",
         ReceivedMessage(kFriend, "abc", Bytes(kMaxReceivedBodySize - 16 - 3, 0x02))},
    };
    SocketHandle socket = 0x100;
    for (const auto& c : cases) {
        ++socket;
        m_net.Arrive(socket, Join({c.packet, sentinel}));
        const MessengerReadResult read = ReadAll(socket);
        EXPECT_EQ(Join({c.packet, sentinel}), Serialized(read.packets)) << c.what;
        EXPECT_EQ(MessengerReadResult::End::kClosed, read.end) << c.what;
        EXPECT_EQ(0u, SocketsHoldingPackets()) << c.what;
    }
}

// The server's writes split anywhere: between any two bytes of a short
// stream, with and without a read that would block at the split.
TEST_F(RecvHookTest, StreamSplitAtEveryPositionArrivesExactly) {
    const Bytes stream =
        Join({Packet(3, {}), ReceivedMessage(kFriend, EncryptedForUser(kPolish)),
              ReceivedMessage(kFriend, "abc", kRichText), Packet(0x0D, Bytes(12, 7))});
    const Bytes expected =
        Join({Packet(3, {}), ReceivedMessage(kFriend, kPolish),
              ReceivedMessage(kFriend, kMarker + "abc", kRichText), Packet(0x0D, Bytes(12, 7))});
    SocketHandle socket = 0x1000;
    for (std::size_t split = 1; split < stream.size(); ++split) {
        for (const bool wouldBlock : {false, true}) {
            ++socket;
            m_net.Arrive(socket, stream, 0, split);
            if (wouldBlock) {
                m_net.RecvWouldBlock(socket);
            }
            m_net.Arrive(socket, stream, split, stream.size());
            const MessengerReadResult read = ReadAll(socket);
            ASSERT_EQ(expected, Serialized(read.packets)) << "split at " << split;
            ASSERT_EQ(MessengerReadResult::End::kClosed, read.end) << "split at " << split;
            ASSERT_EQ(0u, SocketsHoldingPackets());
        }
    }
}

// A few hundred packets of every kind, the server's writes split at random
// points with reads that would block in between: every message arrives once,
// exactly as rewritten, in order.
TEST_F(RecvHookTest, RandomlySplitStreamOfHundredsOfPacketsArrivesExactly) {
    std::mt19937 random(20240611);
    const auto below = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto randomText = [&](std::size_t maxLength) {
        const std::string letters = "abc xyz¹ê¿ó!";
        std::string text;
        const std::size_t length = 1 + below(maxLength);
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(letters[below(letters.size())]);
        }
        return text;
    };
    Bytes stream;
    Bytes expected;
    const auto add = [&](const Bytes& in, const Bytes& out) {
        stream.insert(stream.end(), in.begin(), in.end());
        expected.insert(expected.end(), out.begin(), out.end());
    };
    for (int i = 0; i < 300; ++i) {
        const std::string text = randomText(below(4) == 0 ? 1200 : 40);
        const Bytes options = below(2) == 0 ? Bytes{} : kRichText;
        switch (below(6)) {
            case 0: {  // another packet type, with a body of any size
                Bytes body(below(50));
                for (std::uint8_t& b : body) {
                    b = static_cast<std::uint8_t>(below(256));
                }
                const Bytes packet =
                    Packet(static_cast<std::uint32_t>(below(2) == 0 ? 0x0D : 0x02), body);
                add(packet, packet);
                break;
            }
            case 1:
            case 2:
                add(ReceivedMessage(kFriend, EncryptedForUser(text), options),
                    ReceivedMessage(kFriend, text, options));
                break;
            case 3:
                add(ReceivedMessage(kFriend, text, options),
                    ReceivedMessage(kFriend, kMarker + text, options));
                break;
            case 4:
                add(ReceivedMessage(kStranger, text, options),
                    ReceivedMessage(kStranger, text, options));
                break;
            default: {
                const Bytes conference = Join({Bytes{0x01, 0x01, 0, 0, 0}, Le32(kPlainFriend)});
                const Bytes packet = ReceivedMessage(kFriend, text, conference);
                add(packet, packet);
                break;
            }
        }
    }
    for (const std::size_t bodyChunk : {std::size_t{0}, std::size_t{7}}) {
        const SocketHandle socket = 0x2000 + bodyChunk;
        std::size_t at = 0;
        while (at < stream.size()) {
            const std::size_t piece = std::min(stream.size() - at, 1 + below(60));
            m_net.Arrive(socket, stream, at, at + piece);
            if (below(5) == 0) {
                m_net.RecvWouldBlock(socket);
            }
            at += piece;
        }
        const MessengerReadResult read = ReadAll(socket, bodyChunk);
        EXPECT_EQ(MessengerReadResult::End::kClosed, read.end);
        EXPECT_GT(read.wouldBlocks, 0u);
        ASSERT_EQ(expected.size(), Serialized(read.packets).size());
        EXPECT_TRUE(expected == Serialized(read.packets));
    }
}

TEST_F(RecvHookTest, StreamEndingInsideAMessageEndsAtThePacketBefore) {
    const Bytes first = Packet(3, Bytes{1});
    const Bytes message = ReceivedMessage(kFriend, EncryptedForUser(kPolish));
    for (const std::size_t cut :
         {std::size_t{3}, std::size_t{8}, std::size_t{30}, message.size() - 1}) {
        const SocketHandle socket = 0x300 + cut;
        m_net.Arrive(socket, first);
        m_net.Arrive(socket, message, 0, cut);
        const MessengerReadResult read = ReadAll(socket);
        EXPECT_EQ(first, Serialized(read.packets)) << cut;
        EXPECT_EQ(MessengerReadResult::End::kClosed, read.end) << cut;
        EXPECT_EQ(0u, SocketsHoldingPackets()) << cut;
    }
    // Any other packet cut short reaches the messenger as far as it came.
    m_net.Arrive(0x3FF, Packet(0x0D, Bytes(40, 1)), 0, 20);
    EXPECT_EQ(MessengerReadResult::End::kMidPacket, ReadAll(0x3FF).end);
}

TEST_F(RecvHookTest, HeaderReadsThatReturnLessOrFail) {
    const Bytes message = ReceivedMessage(kFriend, "abc");
    const Bytes expected = ReceivedMessage(kFriend, kMarker + "abc");
    // A header that arrives in pieces is completed before it is handed over,
    // so that the message behind it is still recognised.
    m_net.Arrive(kSocket, message, 0, 3);
    m_net.Arrive(kSocket, message, 3, 5);
    m_net.Arrive(kSocket, message, 5, message.size());
    Bytes read(expected.size());
    EXPECT_EQ(8, Recv(kSocket, reinterpret_cast<char*>(read.data()), 8, 0));
    EXPECT_EQ(static_cast<int>(expected.size()) - 8,
              Recv(kSocket, reinterpret_cast<char*>(read.data()) + 8, 4000, 0));
    EXPECT_EQ(expected, read);
    std::vector<int> asked;
    for (const SocketCall& call : m_net.RecvCalls()) {
        asked.push_back(call.length);
    }
    // The messenger's read takes 3 bytes; the hook peeks for the other 5,
    // finds 2 and takes them, then peeks at the last 3 (and leaves them);
    // it peeks at the whole body. The messenger's body read takes the rest.
    const int body = static_cast<int>(message.size()) - 8;
    EXPECT_EQ((std::vector<int>{8, 5, 2, 3, body + 3, body + 3}), asked);

    // A header read that fails or would block returns what the socket said,
    // with its error code, and holds nothing.
    for (const int code : {FakeSocketErrors::kWouldBlock, FakeSocketErrors::kConnectionReset}) {
        m_net.RecvFails(0x71, code);
        EXPECT_EQ(-1, Recv(0x71, reinterpret_cast<char*>(read.data()), 8, 0));
        EXPECT_EQ(code, LastError());
        EXPECT_EQ(0u, SocketsHoldingPackets());
    }
}

// A body that has not fully arrived on a non-blocking socket: the header read
// would block, the hook keeps what came, and the next read goes on.
// Switching the plugin off meanwhile leaves the packet as it arrived; once the
// new header has been handed over, the rewritten body follows in any case.
TEST_F(RecvHookTest, BodyNotYetArrivedAndThePluginSwitchedOff) {
    const std::string encrypted = EncryptedForUser(kPolish);
    const Bytes message = ReceivedMessage(kFriend, encrypted);
    Bytes read(4000);
    char* buffer = reinterpret_cast<char*>(read.data());

    m_net.Arrive(kSocket, message, 0, 40);
    m_net.RecvWouldBlock(kSocket);
    EXPECT_EQ(-1, Recv(kSocket, buffer, 8, 0));
    EXPECT_EQ(FakeSocketErrors::kWouldBlock, LastError());
    EXPECT_EQ(1u, SocketsHoldingPackets());
    SetActive(0);
    m_net.Arrive(kSocket, message, 40, message.size());
    EXPECT_EQ(message, Serialized(ReadAll().packets));

    SetActive(1);
    m_net.Arrive(0x72, message);
    ASSERT_EQ(8, Recv(0x72, buffer, 8, 0));
    SetActive(0);
    const Bytes expected = ReceivedMessage(kFriend, kPolish);
    ASSERT_EQ(static_cast<int>(expected.size()) - 8, Recv(0x72, buffer + 8, 4000, 0));
    EXPECT_EQ(expected,
              Bytes(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(expected.size())));
    EXPECT_EQ(0u, SocketsHoldingPackets());
}

TEST_F(RecvHookTest, FailureInsideTheBodyDropsThePacketAndKeepsTheErrorCode) {
    const Bytes message = ReceivedMessage(kFriend, "abc");
    m_net.Arrive(kSocket, message, 0, 12);
    m_net.RecvFails(kSocket, FakeSocketErrors::kConnectionAborted);
    std::array<char, 8> header{};
    EXPECT_EQ(-1, Recv(kSocket, header.data(), 8, 0));
    EXPECT_EQ(FakeSocketErrors::kConnectionAborted, LastError());
    EXPECT_EQ(0u, SocketsHoldingPackets());
}

// The messenger finds the error code of its own header read, whatever the
// hook's further reads and the text's rewriting did to it.
TEST_F(RecvHookTest, HeaderReadLeavesItsOwnErrorCode) {
    const Bytes message = ReceivedMessage(kFriend, EncryptedForUser(kPolish));
    m_net.Arrive(kSocket, message, 0, 8);
    m_net.Arrive(kSocket, message, 8, message.size());
    m_net.NumberRecvErrorCodes(true);
    std::array<char, 8> header{};
    ASSERT_EQ(8, Recv(kSocket, header.data(), 8, 0));
    // The header, a peek at the body, and the body bytes beyond the shorter
    // decrypted body that the messenger will read.
    EXPECT_EQ(3u, m_net.RecvCalls().size());
    EXPECT_EQ(1, LastError());
}

TEST_F(RecvHookTest, PeekSeesWhatTheNextReadTakes) {
    m_net.Arrive(kSocket, ReceivedMessage(kFriend, "abc", kRichText));
    const Bytes expected = ReceivedMessage(kFriend, kMarker + "abc", kRichText);
    std::array<char, 100> peeked{};
    std::array<char, 100> taken{};
    ASSERT_EQ(8, Recv(kSocket, peeked.data(), 8, kRecvPeek));
    ASSERT_EQ(8, Recv(kSocket, taken.data(), 8, 0));
    EXPECT_EQ(peeked, taken);
    const int body = static_cast<int>(expected.size()) - 8;
    ASSERT_EQ(body, Recv(kSocket, peeked.data(), 100, kRecvPeek));
    ASSERT_EQ(body, Recv(kSocket, taken.data(), 100, 0));
    EXPECT_EQ(peeked, taken);
    EXPECT_EQ(Bytes(expected.begin() + 8, expected.end()),
              Bytes(taken.begin(), taken.begin() + body));

    // A peek that finds a header in part sees the header as rewritten too.
    const Bytes message = ReceivedMessage(kFriend, "abc", kRichText);
    m_net.Arrive(0x63, message, 0, 5);
    m_net.Arrive(0x63, message, 5, message.size());
    ASSERT_EQ(8, Recv(0x63, peeked.data(), 8, kRecvPeek));
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 8),
              Bytes(peeked.begin(), peeked.begin() + 8));
    EXPECT_EQ(expected, Serialized(ReadAll(0x63).packets));
}

// Each socket keeps its own packet in hand. More sockets than the carries made
// at the start may hold a packet at once: a plain text from a contact we
// encrypt to is marked whatever their number, and the streams stay whole.
TEST_F(RecvHookTest, SocketsKeepTheirPacketsApart) {
    const Bytes message = ReceivedMessage(kFriend, "abc");
    const Bytes expected = ReceivedMessage(kFriend, kMarker + "abc");
    constexpr std::size_t kSockets = kReceiveCarrySlots + 4;
    std::array<char, 8> header{};
    for (SocketHandle socket = 0x400; socket < 0x400 + kSockets; ++socket) {
        m_net.Arrive(socket, message, 0, 8 + socket % 5);
        m_net.RecvWouldBlock(socket);
        EXPECT_EQ(-1, Recv(socket, header.data(), 8, 0));
    }
    EXPECT_EQ(kSockets, SocketsHoldingPackets());

    m_net.Arrive(0x500, message);
    EXPECT_EQ(expected, Serialized(ReadAll(0x500).packets));

    for (SocketHandle socket = 0x400; socket < 0x400 + kSockets; ++socket) {
        m_net.Arrive(socket, message, 8 + socket % 5, message.size());
        EXPECT_EQ(expected, Serialized(ReadAll(socket).packets)) << socket;
    }
    EXPECT_EQ(0u, SocketsHoldingPackets());
}

// The messenger disconnects while a message body is still arriving (the hook
// holds its header and part of its body), then connects again and gets the
// same handle value. The new connection's bytes are its own: the login's
// answer and the messages after it arrive intact. Carries of sockets closed
// for good are taken back once every carry is in use.
TEST_F(RecvHookTest, ACarryEndsWithItsConnection) {
    const Bytes message = ReceivedMessage(kFriend, EncryptedForUser(kPolish));
    const Bytes loginOk = Packet(3, Bytes{});
    const Bytes next = ReceivedMessage(kFriend, "abc");
    const Bytes expected = Join({loginOk, ReceivedMessage(kFriend, kMarker + "abc"),
                                 ReceivedMessage(kFriend, kPolish)});
    for (const std::size_t cut : {std::size_t{5}, std::size_t{8}, std::size_t{40}}) {
        SCOPED_TRACE(cut);
        m_net.Arrive(kSocket, message, 0, cut);
        m_net.RecvWouldBlock(kSocket);
        std::array<char, 8> header{};
        EXPECT_EQ(-1, Recv(kSocket, header.data(), 8, 0));
        EXPECT_EQ(1u, SocketsHoldingPackets());

        m_net.Reconnect(kSocket);
        m_net.Arrive(kSocket, Join({loginOk, next, message}));
        EXPECT_EQ(expected, Serialized(ReadAll().packets));
        EXPECT_EQ(0u, SocketsHoldingPackets());
    }

    std::array<char, 8> header{};
    for (SocketHandle socket = 0x600; socket < 0x600 + kReceiveCarrySlots; ++socket) {
        m_net.Arrive(socket, message, 0, 30);
        m_net.RecvWouldBlock(socket);
        EXPECT_EQ(-1, Recv(socket, header.data(), 8, 0));
        m_net.Close(socket);
    }
    EXPECT_EQ(kReceiveCarrySlots, SocketsHoldingPackets());
    m_net.Arrive(0x700, message, 0, 30);
    m_net.RecvWouldBlock(0x700);
    EXPECT_EQ(-1, Recv(0x700, header.data(), 8, 0));
    EXPECT_EQ(1u, SocketsHoldingPackets());
}

// A read interrupted (WSAEINTR) inside a held packet keeps what has arrived,
// as one that would block: the messenger repeats it and the packet goes on.
TEST_F(RecvHookTest, InterruptedReadKeepsTheHeldPacket) {
    const Bytes message = ReceivedMessage(kFriend, EncryptedForUser(kPolish));
    const Bytes unchanged = ReceivedMessage(kPlainFriend, "abc");
    const Bytes next = Packet(3, Bytes{1, 2, 3});
    const struct {
        const char* where;
        Bytes arriving;
        Bytes expected;
        std::size_t cut;
    } cases[] = {
        {"inside the header", message, ReceivedMessage(kFriend, kPolish), 5},
        {"inside the body", message, ReceivedMessage(kFriend, kPolish), 40},
        {"inside an unchanged body", unchanged, unchanged, 20},
    };
    SocketHandle socket = 0x800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        m_net.Arrive(socket, c.arriving, 0, c.cut);
        m_net.RecvFails(socket, FakeSocketErrors::kInterrupted);
        m_net.Arrive(socket, Join({Bytes(c.arriving.begin() + static_cast<std::ptrdiff_t>(c.cut),
                                         c.arriving.end()),
                                   next}));
        const MessengerReadResult read = ReadAll(socket);
        EXPECT_EQ(Join({c.expected, next}), Serialized(read.packets));
        EXPECT_EQ(MessengerReadResult::End::kClosed, read.end);
        EXPECT_EQ(0u, SocketsHoldingPackets());
        ++socket;
    }
}

// A messenger that peeks until a whole header, then a whole body, is there
// (`if (recv(s, h, 8, MSG_PEEK) < 8) return;`) and only then reads it. A
// short peek means "wait for more": the test lets the next piece arrive, and
// a short peek when nothing more can arrive would spin forever.
class PeekingMessenger {
  public:
    PeekingMessenger(ScriptedNetwork& net, SocketHandle socket) : m_net(net), m_socket(socket) {}

    // The packets until the stream ends; false when a peek came back short
    // although nothing more was to arrive.
    bool ReadAll(std::vector<ReadPacket>& packets) {
        for (;;) {
            std::array<std::uint8_t, 8> header{};
            const int got = PeekWhole(header.data(), 8);
            if (got == 0) {
                return true;
            }
            if (got < 0 || Recv(m_socket, reinterpret_cast<char*>(header.data()), 8, 0) != 8) {
                return false;
            }
            ReadPacket packet;
            packet.type = header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24;
            const std::size_t length =
                header[4] | header[5] << 8 | header[6] << 16 | std::size_t{header[7]} << 24;
            packet.body.resize(length);
            if (length > 0) {
                const int size = static_cast<int>(length);
                if (PeekWhole(packet.body.data(), size) != size ||
                    Recv(m_socket, reinterpret_cast<char*>(packet.body.data()), size, 0) != size) {
                    return false;
                }
            }
            packets.push_back(std::move(packet));
        }
    }

  private:
    // n, 0 at the end of the stream, -1 when it would spin.
    int PeekWhole(std::uint8_t* buffer, int n) {
        for (int tries = 0; tries < 100; ++tries) {
            const int got = Recv(m_socket, reinterpret_cast<char*>(buffer), n, kRecvPeek);
            if (got == n || got == 0) {
                return got;
            }
            if (got > 0 && !m_net.ArriveNext(m_socket)) {
                return -1;  // readable, nothing new, ever: the messenger spins
            }
        }
        return -1;
    }

    ScriptedNetwork& m_net;
    SocketHandle m_socket;
};

// What the hook took of a packet that then stays as it arrived (a header that
// came in pieces, an unchanged message whose body came in pieces) is handed
// over from its carry, the rest from the socket: a peek of n bytes returns
// what the read of n after it returns, up to what has arrived.
TEST_F(RecvHookTest, PeekingMessengerReadsEveryPacket) {
    const Bytes other = Packet(0x0D, Bytes(30, 0x0D));
    const Bytes unchanged = ReceivedMessage(kPlainFriend, "abcdefghijklmnop", kRichText);
    const Bytes marked = ReceivedMessage(kFriend, "abc", kRichText);
    const Bytes encrypted = ReceivedMessage(kFriend, EncryptedForUser(kPolish));
    const struct {
        const char* what;
        Bytes arriving;
        Bytes expected;
        std::size_t cut;
    } cases[] = {
        {"another packet, its header in pieces", other, other, 5},
        {"an unchanged message, its header in pieces", unchanged, unchanged, 3},
        {"an unchanged message, its body in pieces", unchanged, unchanged, 20},
        {"a marked message, its body in pieces", marked, ReceivedMessage(kFriend, kMarker + "abc",
                                                                        kRichText), 20},
        {"a decrypted message, its body in pieces", encrypted, ReceivedMessage(kFriend, kPolish),
         60},
        {"a decrypted message in one piece", encrypted, ReceivedMessage(kFriend, kPolish), 0},
    };
    SocketHandle socket = 0x900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_net.Arrive(socket, c.arriving, 0, c.cut);
        if (c.cut != 0) {
            m_net.RecvWouldBlock(socket);
        }
        m_net.Arrive(socket, Join({Bytes(c.arriving.begin() + static_cast<std::ptrdiff_t>(c.cut),
                                         c.arriving.end()),
                                   other}));
        PeekingMessenger messenger(m_net, socket);
        std::vector<ReadPacket> packets;
        EXPECT_TRUE(messenger.ReadAll(packets));
        EXPECT_EQ(Join({c.expected, other}), Serialized(packets));
        EXPECT_EQ(0u, SocketsHoldingPackets());
        ++socket;
    }
}

}  // namespace
}  // namespace zk::test
