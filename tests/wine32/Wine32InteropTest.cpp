// The i686 zamkowiec.dll and the x86_64 build of the same code speak one
// format, byte for byte: Ala runs the i686 Windows messenger with the i686
// plugin under 32-bit wine, Bartek the native x86_64 messenger with the
// x86_64 plugin; both log in to one relay. They exchange keys through the
// chat's context menu (command 1333) and chat encrypted both ways; the
// x86_64 zamkowiec-tool decrypts what the i686 plugin put on the wire with the
// key the x86_64 plugin made, and the i686 plugin decrypts from the clipboard
// (command 1335) a text the x86_64 tool encrypted to the key it made itself.
//
// Run inside the wine32 guest (tests/wine32/README.md), where the harness's
// Windows tree is the i686 one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChatE2eSession.h"
#include "ChildProcess.h"
#include "PluginE2eProfile.h"
#include "RelayProcess.h"
#include "WineHarness.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

const auto* const kWine = ::testing::AddGlobalTestEnvironment(new test::WineEnvironment);

// zamkowiec-tool COMMAND KEYFILE with `input` as its standard input; its
// standard output, and its exit status in `status`.
std::string RunTool(const std::string& command, const fs::path& key, const std::string& input,
                    const test::TempDir& dir, int& status) {
    const std::string in = dir.File("tool-in");
    const std::string out = dir.File("tool-out");
    test::WriteFileBytes(in, input);
    test::ChildProcess tool("/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" <\"$3\" >\"$4\"", ZK_TOOL,
                                        command, key.string(), in, out});
    tool.CloseInput();
    status = tool.Wait();
    return test::ReadFileBytes(out);
}

TEST(Wine32Interop, I686AndX86_64PluginsChatAndDecryptEachOther) {
    if (test::TheWindowsTestbed().plugin.empty()) {
        GTEST_SKIP() << "the Windows tree " << test::TheWindowsTestbed().buildTree
                     << " builds no zamkowiec.dll";
    }
    test::TempDir dir;
    const fs::path log = dir.path() / "relay.log";
    test::RelayProcess relay({"--log", log.string()});
    ASSERT_TRUE(relay.Running());
    test::User ala(test::kAlaNumber, {{"Bartek", test::kBartekNumber}},
                   test::MakeProfile(dir, "ala-i686"), relay, {"--notifier", "--reading", "async"},
                   test::WineMessengerWithPlugin);
    test::User bartek(test::kBartekNumber, {{"Ala", test::kAlaNumber}},
                      test::MakeProfile(dir, "bartek-x86_64"), relay, {}, test::NativeMessenger);
    ASSERT_EQ("ok connected 1001", ala.Ask("connection"));
    ASSERT_EQ("ok connected 1002", bartek.Ask("connection"));
    ASSERT_EQ("ok", ala.Ask("clipboard clear"));

    // Each plugin stores the key the other made and switches encryption on.
    ASSERT_NO_FATAL_FAILURE(test::SendKey(ala, bartek));
    ASSERT_NO_FATAL_FAILURE(test::SendKey(bartek, ala));

    // x86_64 to i686, then i686 to x86_64, Polish letters both ways.
    const std::string toAla = "Cześć Ala! Zażółć gęślą jaźń.";
    const std::string toBartek = "Hej Bartku, dotarło: „szyfrowane” — 100%.";
    const std::string fromBartekSeq = bartek.TypeAndSend(toAla);
    EXPECT_EQ(test::MessageLine(test::kBartekNumber, toAla, 8, fromBartekSeq),
              ala.messenger.WaitForLine("message 1002 ").value_or(""));
    const std::string fromAlaSeq = ala.TypeAndSend(toBartek);
    EXPECT_EQ(test::MessageLine(test::kAlaNumber, toBartek, 8, fromAlaSeq),
              bartek.messenger.WaitForLine("message 1001 ").value_or(""));

    // Only encrypted texts crossed the relay.
    const std::vector<test::LogLine> lines = test::ReadRelayLog(log);
    const std::vector<test::LogLine> fromAla = test::SentBy(lines, test::kAlaNumber, 8);
    const std::vector<test::LogLine> fromBartek = test::SentBy(lines, test::kBartekNumber, 8);
    ASSERT_EQ(1u, fromAla.size());
    ASSERT_EQ(1u, fromBartek.size());
    for (const test::LogLine* line : {&fromAla[0], &fromBartek[0]}) {
        EXPECT_TRUE(test::EncryptedBytes(line->Field("text")).has_value()) << line->Field("text");
    }

    // The x86_64 tool reads the i686 plugin's ciphertext with the private key
    // the x86_64 plugin made, and Bartek's with the key the i686 plugin made.
    int status = -1;
    EXPECT_EQ(test::Cp1250(toBartek), RunTool("decrypt", bartek.KeyFile("private.pem"),
                                              fromAla[0].Field("text"), dir, status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(test::Cp1250(toAla), RunTool("decrypt", ala.KeyFile("private.pem"),
                                           fromBartek[0].Field("text"), dir, status));
    EXPECT_EQ(0, status);

    // The x86_64 tool encrypts to the i686 plugin's public key; Ala decrypts
    // it from the clipboard: "Odszyfruj zawartość schowka".
    const std::string secret = "Tajne: żółw źle śpi, 42.";
    const std::string encrypted =
        RunTool("encrypt", ala.KeyFile("pub.pem"), test::Cp1250(secret), dir, status);
    ASSERT_EQ(0, status);
    ASSERT_EQ("ok", ala.Ask("clipboard set \"" + encrypted.substr(0, encrypted.find('\n')) + "\""));
    ala.Choose(ala.chat, 1335);
    EXPECT_EQ("ok 1 \"" + secret + "\" \"Wiadomość odszyfrowana kluczem prywatnym\" 0 1",
              ala.Ask("boxes"));

    EXPECT_EQ("ok", ala.Ask("quit"));
    EXPECT_EQ("ok", bartek.Ask("quit"));
    EXPECT_EQ(0, ala.messenger.Finish());
    EXPECT_EQ(0, bartek.messenger.Finish());
    EXPECT_EQ(0, relay.Stop());
}

}  // namespace
}  // namespace zk
