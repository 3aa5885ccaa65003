// Two stand-in messengers chatting through the relay stand-in, each its own
// process: messages both ways with Polish letters and escaped line ends, the
// chat windows' histories, other classes and option bytes, offline delivery,
// fragmented delivery, and connections that end.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "MessengerSession.h"
#include "RelayClient.h"
#include "RelayProcess.h"
#include "common/ByteOrder.h"
#include "relay/ServerProtocol.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using test::MessengerSession;
using test::RelayProcess;

const std::string kPluginFolder = std::filesystem::path(ZK_TEST_PLUGIN).parent_path().string();

bool IsError(const std::string& answer) {
    return answer.rfind("error: ", 0) == 0;
}

// A messenger with a fresh profile whose address book names the other user.
struct User {
    test::TempDir profile;
    MessengerSession messenger;

    User(const RelayProcess& relay, int number, const std::string& contact, bool withPlugin,
         bool connect = true)
        : messenger(Arguments(relay, number, contact, withPlugin, connect)) {}

    std::vector<std::string> Arguments(const RelayProcess& relay, int number,
                                       const std::string& contact, bool withPlugin,
                                       bool connect) const {
        std::vector<std::string> arguments = {"--profile", profile.path().string(), "--contact",
                                              contact};
        if (connect) {
            arguments.insert(arguments.end(),
                             {"--server", relay.Address(), "--number", std::to_string(number)});
        }
        if (withPlugin) {
            arguments.insert(arguments.end(), {"--plugins", kPluginFolder});
        }
        return arguments;
    }
};

// Protocol texts are UTF-8. "Zażółć gęślą jaźń" on two lines, a backslash and
// quotes: the received line escapes CR, LF, the backslash and the quotes.
const std::string kPolishTyped =
    "\"Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85\\r\\n"
    "ja\xc5\xba\xc5\x84 \\\\ \\\"cytat\\\"\"";
const std::string kPolishShown = kPolishTyped;  // the same quoted form comes back

class Chat : public testing::TestWithParam<bool> {};

TEST_P(Chat, MessagesGoBothWaysIntoTheChatWindows) {
    const bool withPlugin = GetParam();
    RelayProcess relay;
    ASSERT_TRUE(relay.Running());
    User ala(relay, 1001, "Bartek=1002", withPlugin);
    User bartek(relay, 1002, "Ala=1001", withPlugin);
    ASSERT_EQ(ala.messenger.Ask("connection"), "ok connected 1001");
    ASSERT_EQ(bartek.messenger.Ask("connection"), "ok connected 1002");

    const std::string alaChat = ala.messenger.AskWords("open 1002").at(1);
    ASSERT_EQ(ala.messenger.Ask("type " + alaChat + " " + kPolishTyped), "ok 28");
    EXPECT_EQ(ala.messenger.Ask("send " + alaChat), "ok 1");
    EXPECT_EQ(ala.messenger.Ask("input " + alaChat), "ok \"\"") << "the input is emptied";

    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 " + kPolishShown + " 8 1 -");
    // The message opened Bartek's chat with Ala and went into its history.
    const std::string bartekChat = bartek.messenger.AskWords("open 1001").at(1);
    const std::string prefix = withPlugin ? "[test] " : "";
    EXPECT_EQ(bartek.messenger.Ask("title " + bartekChat), "ok \"" + prefix + "Ala (1001)\"");
    const std::string historyLine =
        kPolishShown.substr(1, kPolishShown.size() - 2) + "\\r\\n";  // unquoted
    EXPECT_EQ(bartek.messenger.Ask("history " + bartekChat),
              "ok \"Ala (1001): " + historyLine + "\"");

    ASSERT_EQ(bartek.messenger.Ask("type " + bartekChat + " \"Dzi\xc4\x99ki!\""), "ok 7");
    EXPECT_EQ(bartek.messenger.Ask("send " + bartekChat), "ok 1");
    EXPECT_EQ(ala.messenger.WaitForLine("message "), "message 1002 \"Dzi\xc4\x99ki!\" 8 1 -");
    EXPECT_EQ(ala.messenger.Ask("history " + alaChat),
              "ok \"Ja: " + historyLine + "Bartek (1002): Dzi\xc4\x99ki!\\r\\n\"")
        << "own messages and replies, in order";

    // Other classes and option bytes arrive as sent; sequences count on.
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"ctcp\" 16"), "ok 2");
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"konferencja\" 8 0101EA030000"), "ok 3");
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"\" 40 -"), "ok 4");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 \"ctcp\" 16 2 -");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "),
              "message 1001 \"konferencja\" 8 3 0101EA030000");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 \"\" 40 4 -");
    // A send packet whose text lacks its NUL reaches Bartek without one.
    EXPECT_EQ(ala.messenger.Ask("sendraw 0B00000010000000EA030000050000000800000061626378"),
              "ok 24");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 \"abcx\" 8 5 unterminated");
    EXPECT_EQ(bartek.messenger.TakeLines(), std::vector<std::string>{}) << "nothing else came";

    EXPECT_EQ(ala.messenger.Ask("quit"), "ok");
    EXPECT_EQ(ala.messenger.Finish(), 0);
    EXPECT_EQ(bartek.messenger.Finish(), 0);
    EXPECT_EQ(relay.Stop(), 0);
}

// Fragmented delivery: the relay writes in random pieces with pauses, and
// every message arrives exactly once, whole and in order.
TEST_P(Chat, SplitWritesDeliverEveryMessageExactlyOnce) {
    const bool withPlugin = GetParam();
    RelayProcess relay({"--split-writes", withPlugin ? "11" : "12"});
    ASSERT_TRUE(relay.Running());
    User ala(relay, 1001, "Bartek=1002", false);
    User bartek(relay, 1002, "Ala=1001", withPlugin);

    constexpr int kCount = 300;
    std::vector<std::string> expected;
    for (int i = 1; i <= kCount; ++i) {
        // Texts of many lengths: "żółw" (a tortoise) repeated, with a line end now and then.
        std::string text = std::to_string(i) + ":";
        for (int k = 0; k < i % 23; ++k) {
            text += k % 7 == 6 ? "\\r\\n" : "\xc5\xbc\xc3\xb3\xc5\x82w ";
        }
        ASSERT_EQ(ala.messenger.Ask("sendto 1002 \"" + text + "\""), "ok " + std::to_string(i));
        expected.push_back("message 1001 \"" + text + "\" 8 " + std::to_string(i) + " -");
    }
    for (int i = 0; i < kCount; ++i) {
        const auto line = bartek.messenger.WaitForLine("");
        ASSERT_TRUE(line) << "message " << i + 1 << " did not arrive";
        ASSERT_EQ(*line, expected[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(bartek.messenger.Ask("connection"), "ok connected 1002");
    EXPECT_EQ(bartek.messenger.TakeLines(), std::vector<std::string>{}) << "nothing twice";
    EXPECT_EQ(bartek.messenger.Finish(), 0);
    EXPECT_EQ(ala.messenger.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Messengers, Chat, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "WithTestPlugin" : "WithoutPlugin";
                         });

TEST(ChatConnection, MessagesWaitForAUserWhoLogsInLater) {
    RelayProcess relay;
    User ala(relay, 1001, "Bartek=1002", false);
    User bartek(relay, 1002, "Ala=1001", false, /*connect=*/false);
    EXPECT_EQ(bartek.messenger.Ask("connection"), "ok disconnected");
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"czekam\""), "ok 1");
    EXPECT_EQ(bartek.messenger.Ask("connect " + relay.Address() + " 1002"), "ok");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 \"czekam\" 8 1 -");
    // Logged out and in again, Bartek still gets what is sent meanwhile.
    EXPECT_EQ(bartek.messenger.Ask("disconnect"), "ok");
    EXPECT_EQ(bartek.messenger.Ask("connection"), "ok disconnected");
    EXPECT_EQ(bartek.messenger.Ask("connect " + relay.Address() + " 1002"), "ok");
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"znowu\""), "ok 2");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 \"znowu\" 8 2 -");
    EXPECT_EQ(bartek.messenger.TakeLines(), std::vector<std::string>{})
        << "a disconnect asked for is not reported";
}

// The relay cuts the second message in half and closes: the messenger
// reports the end of the connection and goes on answering.
TEST(ChatConnection, AConnectionClosedMidPacketIsReported) {
    RelayProcess relay({"--close-mid-packet", "2"});
    User ala(relay, 1001, "Bartek=1002", false);
    User bartek(relay, 1002, "Ala=1001", true);
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"pierwsza\""), "ok 1");
    EXPECT_EQ(ala.messenger.Ask("sendto 1002 \"druga\""), "ok 2");
    EXPECT_EQ(bartek.messenger.WaitForLine("message "), "message 1001 \"pierwsza\" 8 1 -");
    EXPECT_EQ(bartek.messenger.WaitForLine("disconnected "), "disconnected mid-packet");
    EXPECT_EQ(bartek.messenger.Ask("connection"), "ok disconnected");
    EXPECT_TRUE(IsError(bartek.messenger.Ask("sendto 1001 \"halo?\"")));
    EXPECT_EQ(bartek.messenger.TakeLines(), std::vector<std::string>{});

    // A relay that stops closes between packets.
    EXPECT_EQ(relay.Stop(), 0);
    EXPECT_EQ(ala.messenger.WaitForLine("disconnected "), "disconnected closed");
    EXPECT_EQ(ala.messenger.Ask("quit"), "ok");
    EXPECT_EQ(ala.messenger.Finish(), 0);
    EXPECT_EQ(bartek.messenger.Ask("quit"), "ok");
    EXPECT_EQ(bartek.messenger.Finish(), 0);
}

// A server played by the test, sending what the relay never does: the
// messenger shows other packets and short message bodies as such, refuses a
// body over its bound, and reports a refused login.
TEST(ChatConnection, CopesWithWhatAServerSends) {
    using Bytes = std::vector<std::uint8_t>;
    test::TestServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    test::TempDir profile;
    MessengerSession messenger({"--profile", profile.path().string(), "--plugins", kPluginFolder});

    // The server's side runs beside the connect command, which waits for the login answer.
    auto serve = std::async(std::launch::async, [&server] {
        auto client = server.Accept();
        const auto login = client ? client->Read() : std::nullopt;
        if (!login || login->type != testbed::kLoginType || login->body.size() != 4 ||
            LoadLe32(login->body.data()) != 1001) {
            return std::unique_ptr<test::RelayClient>();
        }
        client->SendPacket(testbed::kLoginOkType, {});
        return client;
    });
    ASSERT_EQ(messenger.Ask("connect " + address + " 1001"), "ok");
    const auto client = serve.get();
    ASSERT_TRUE(client);

    Bytes message = {0xEA, 0x03, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 'o', 'k', 0};
    ASSERT_TRUE(client->SendPacket(0x12, Bytes{1, 2, 3, 4}));
    ASSERT_TRUE(client->SendPacket(10, Bytes(message.begin(), message.begin() + 10)));
    ASSERT_TRUE(client->SendPacket(10, message));
    const std::uint32_t tooLong = testbed::kMaxBodySize + 1;
    Bytes header(8);
    StoreLe32(header.data(), 10);
    StoreLe32(header.data() + 4, tooLong);
    ASSERT_TRUE(client->SendBytes(header));
    EXPECT_EQ(messenger.WaitForLine(""), "packet 18 4");
    EXPECT_EQ(messenger.WaitForLine(""), "packet 10 10");
    EXPECT_EQ(messenger.WaitForLine(""), "message 1002 \"ok\" 8 9 -");
    EXPECT_EQ(messenger.WaitForLine(""), "disconnected too-long " + std::to_string(tooLong));
    EXPECT_TRUE(client->ReadUntilClosed()) << "the messenger closed the connection";

    // A login answered with anything but the login answer fails.
    auto refuse = std::async(std::launch::async, [&server] {
        auto next = server.Accept();
        if (next && next->Read()) {
            next->SendPacket(9, {});
        }
        return next;
    });
    EXPECT_EQ(messenger.Ask("connect " + address + " 1001"),
              "error: login failed: refused with a packet of type 9");
    EXPECT_TRUE(refuse.get());
    EXPECT_EQ(messenger.Ask("connection"), "ok disconnected");
    EXPECT_EQ(messenger.Finish(), 0);
}

TEST(ChatConnection, AnswersMistakesWithErrors) {
    RelayProcess relay;
    User ala(relay, 1001, "Bartek=1002", false, /*connect=*/false);
    MessengerSession& m = ala.messenger;
    const std::string chat = m.AskWords("open 1002").at(1);
    for (const std::string& command : std::vector<std::string>{
             "sendto 1002 \"nie ma po\xc5\x82\xc4\x85\x63zenia\"", "send " + chat, "sendraw 0B00",
             "connect", "connect 127.0.0.1 1001", "connect " + relay.Address() + " 0",
             "connect " + relay.Address() + " x"}) {
        EXPECT_TRUE(IsError(m.Ask(command))) << command;
    }
    EXPECT_EQ(m.Ask("connect " + relay.Address() + " 1001"), "ok");
    for (const std::string& command : std::vector<std::string>{
             "sendto", "sendto 0 \"x\"", "sendto 1002 \"\xe2\x82\xac\"" /* € is in Windows-1250 */,
             "sendto 1002 \"\xe2\x98\x83\"" /* a snowman is not */, "sendto 1002 \"a\\x00b\"",
             "sendto 1002 x 8 0", "sendto 1002 x 8 zz", "sendto 1002 x 99999999999", "sendraw",
             "sendraw 0", "send", "send 999", "send " + chat /* nothing typed */}) {
        const std::string answer = m.Ask(command);
        if (command.find("\xe2\x82\xac") != std::string::npos) {
            EXPECT_EQ(answer, "ok 1") << command;
        } else {
            EXPECT_TRUE(IsError(answer)) << command << " -> " << answer;
        }
    }
    // Too long for a chat message: the messenger's warning, and nothing sent.
    ASSERT_EQ(m.Ask("type " + chat + " \"" + std::string(2001, 'a') + "\""), "ok 2001");
    EXPECT_EQ(m.Ask("send " + chat), "error: the message is longer than 2000 characters");
    EXPECT_EQ(m.Ask("boxes"),
              "ok 1 \"Wiadomo\xc5\x9b\xc4\x87 mo\xc5\xbc"
              "e mie\xc4\x87 najwy\xc5\xbc"
              "ej 2000 znak\xc3\xb3w\" \"Gadu-Gadu\" 48 1");
    EXPECT_EQ(m.Ask("input " + chat), "ok \"" + std::string(2001, 'a') + "\"") << "kept";
    EXPECT_EQ(m.Finish(), 0);
}

}  // namespace
}  // namespace zk
