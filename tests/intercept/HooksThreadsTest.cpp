// The hooks on several messenger threads at once, each with a socket of its
// own: what every socket carries stays its own, and the marker of one sender
// never lands in front of another's text. Meant to be run under
// ThreadSanitizer as well (the tsan preset).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "InterceptFixture.h"
#include "intercept/MessagePacket.h"
#include "intercept/RecvHook.h"
#include "intercept/SendHook.h"

namespace zk::test {
namespace {

constexpr std::uint32_t kFriend = 4242;       // switch on, key held
constexpr std::uint32_t kPlainFriend = 4444;  // switch off, key held
const std::string kMarker = "<niekodowana>";

int ZK_STDCALL Recv(SocketHandle socket, char* buffer, int length, int flags) {
    return HookedRecv(&ScriptedNetwork::Recv, socket, buffer, length, flags);
}

// An underlying send that runs `g_duringFirstSend` right after its first call
// has gone through: the moment another thread comes in between two calls of
// the hook's own.
std::function<void()> g_duringFirstSend;
int ZK_STDCALL PausingSend(SocketHandle socket, const char* buffer, int length, int flags) {
    const int result = ScriptedNetwork::Send(socket, buffer, length, flags);
    if (std::function<void()> during = std::exchange(g_duringFirstSend, nullptr)) {
        during();
    }
    return result;
}

class HooksThreadsTest : public InterceptTest {
  protected:
    void SetUp() override {
        InterceptTest::SetUp();
        EncryptingContact(kFriend);
        PlainContact(kPlainFriend);
        SetMarker(kMarker);
    }
};

TEST_F(HooksThreadsTest, SocketsOnSeveralThreadsKeepTheirStreams) {
    constexpr int kPackets = 40;
    const std::string encrypted = EncryptedForUser("tajne");
    std::vector<Bytes> expected(2);
    for (SocketHandle socket = 0; socket < 2; ++socket) {
        for (int i = 0; i < kPackets; ++i) {
            const std::string text = "m" + std::to_string(i);
            Bytes in;
            Bytes out;
            switch (i % 3) {
                case 0:
                    in = ReceivedMessage(kFriend, text);
                    out = ReceivedMessage(kFriend, kMarker + text);
                    break;
                case 1:
                    in = ReceivedMessage(kPlainFriend, text);
                    out = in;
                    break;
                default:
                    in = ReceivedMessage(kFriend, encrypted);
                    out = ReceivedMessage(kFriend, "tajne");
                    break;
            }
            // In pieces of 5 bytes, would-block between packets.
            for (std::size_t at = 0; at < in.size(); at += 5) {
                m_net.Arrive(0x10 + socket, in, at, std::min(in.size(), at + 5));
            }
            m_net.RecvWouldBlock(0x10 + socket);
            expected[socket].insert(expected[socket].end(), out.begin(), out.end());
        }
    }
    std::vector<Bytes> received(2);
    std::vector<int> sendResults(2 * kPackets);
    std::vector<std::thread> threads;
    for (SocketHandle socket = 0; socket < 2; ++socket) {
        threads.emplace_back([&, socket] {
            for (const ReadPacket& p : ReadAsMessenger(&Recv, 0x10 + socket).packets) {
                const Bytes packet = Packet(p.type, p.body);
                received[socket].insert(received[socket].end(), packet.begin(), packet.end());
            }
        });
        threads.emplace_back([&, socket] {
            for (int i = 0; i < kPackets; ++i) {
                const Bytes packet = SentMessage(i % 2 == 0 ? kFriend : kPlainFriend, "hej");
                sendResults[static_cast<std::size_t>(socket * kPackets + i)] =
                    HookedSend(&ScriptedNetwork::Send, 0x20 + socket,
                               reinterpret_cast<const char*>(packet.data()),
                               static_cast<int>(packet.size()), 0);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (SocketHandle socket = 0; socket < 2; ++socket) {
        EXPECT_TRUE(expected[socket] == received[socket]) << socket;
        // The sent packets follow one another whole: each parses, and those
        // to the friend carry the encrypted text.
        const Bytes wire = m_net.Wire(0x20 + socket);
        std::size_t at = 0;
        int count = 0;
        while (at < wire.size()) {
            const auto header = PacketHeader::Parse({wire.data() + at, wire.size() - at});
            ASSERT_TRUE(header);
            SendMessageBody body;
            ASSERT_EQ(BodyStatus::kOk,
                      ParseSendMessageBody({wire.data() + at + 8, header->length}, body));
            if (body.recipient == kFriend) {
                EXPECT_EQ("hej", DecryptedByUser(body.text));
            } else {
                EXPECT_EQ("hej", body.text);
            }
            at += 8 + header->length;
            ++count;
        }
        EXPECT_EQ(kPackets, count);
    }
    for (const int result : sendResults) {
        EXPECT_EQ(static_cast<int>(SentMessage(kFriend, "hej").size()), result);
    }
    EXPECT_EQ(0u, SocketsHoldingPackets());
}

// A messenger thread whose packet the socket takes in part, and the key sent
// from the menu on another thread right after that partial send, before the
// hook has noted that the rest of the packet is still to come: the key must
// not go into the middle of the messenger's packet.
TEST_F(HooksThreadsTest, KeySentWhileAnotherThreadIsInsideAPacketWaitsForTheBoundary) {
    constexpr SocketHandle kSocket = 0x30;
    const Bytes packet = Packet(0x12, Bytes(100, 0x5a));  // not a message: passes as it is
    const Bytes key = SentMessage(kFriend, "klucz", {}, kPublicKeyMessageClass);
    m_net.SendTakes(kSocket, 40);
    OwnPacketResult keyResult = OwnPacketResult::kFailed;
    g_duringFirstSend = [&] {
        std::thread menu([&] {
            keyResult = SendOwnPacket(&ScriptedNetwork::Send, kSocket,
                                      reinterpret_cast<const char*>(key.data()),
                                      static_cast<int>(key.size()));
        });
        menu.join();
    };
    std::thread messenger([&] {
        int at = HookedSend(&PausingSend, kSocket, reinterpret_cast<const char*>(packet.data()),
                            static_cast<int>(packet.size()), 0);
        while (at > 0 && at < static_cast<int>(packet.size())) {
            const int sent =
                HookedSend(&ScriptedNetwork::Send, kSocket,
                           reinterpret_cast<const char*>(packet.data()) + at,
                           static_cast<int>(packet.size()) - at, 0);
            if (sent <= 0) {
                break;
            }
            at += sent;
        }
        EXPECT_EQ(static_cast<int>(packet.size()), at);
    });
    messenger.join();
    const Bytes wire = m_net.Wire(kSocket);
    ASSERT_GE(wire.size(), packet.size());
    EXPECT_TRUE(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(packet.size())) ==
                packet)
        << "the key landed inside the messenger's packet";
    EXPECT_EQ(OwnPacketResult::kBusy, keyResult);
    EXPECT_EQ(packet.size(), wire.size());
    EXPECT_EQ(0u, SocketsWithOutgoingState());
}

// The other way round: the key taken in part by the socket, and a messenger
// thread sending a packet of its own before the hook has kept the key's
// rest: the messenger's packet must wait until the key is out whole.
TEST_F(HooksThreadsTest, MessengerSendingWhileTheKeyGoesOutWaitsForTheKeysEnd) {
    constexpr SocketHandle kSocket = 0x31;
    const Bytes packet = Packet(0x12, Bytes(100, 0x5a));
    const Bytes key = SentMessage(kFriend, "klucz", {}, kPublicKeyMessageClass);
    m_net.SendTakes(kSocket, 10);
    std::thread messenger;
    int messengerResult = 0;
    g_duringFirstSend = [&] {
        messenger = std::thread([&] {
            messengerResult = HookedSend(&ScriptedNetwork::Send, kSocket,
                                         reinterpret_cast<const char*>(packet.data()),
                                         static_cast<int>(packet.size()), 0);
        });
        // Long enough for the messenger's send to go through, were it not held.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    const OwnPacketResult keyResult = SendOwnPacket(
        &PausingSend, kSocket, reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    messenger.join();
    EXPECT_EQ(OwnPacketResult::kSent, keyResult);
    EXPECT_EQ(static_cast<int>(packet.size()), messengerResult);
    EXPECT_TRUE(m_net.Wire(kSocket) == Join({key, packet})) << "the messenger's packet broke into the key";
    EXPECT_EQ(0u, SocketsWithOutgoingState());
}

}  // namespace
}  // namespace zk::test
