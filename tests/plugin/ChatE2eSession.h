#pragma once
// Users chatting end to end: stand-in messengers, each its own process with
// the real plugin and a fresh profile, logged in to one relay stand-in that
// logs every packet. What crossed the server is read from the relay's log.
// Every test that starts messengers with a server runs once per way the
// messenger reads its connection (ReadingModeTest). The messengers are the
// native ones unless a launcher starts others (the Windows messenger under
// wine, tests/wine).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MessengerSession.h"
#include "RelayProcess.h"
#include "support/TempDir.h"

namespace zk::test {

// ---------------------------------------------------------------------------
// What crossed the relay.

// One line of the relay's log: the event, then its key=value fields.
struct LogLine {
    std::string event;
    std::map<std::string, std::string> fields;

    std::string Field(const std::string& name) const;
};

std::vector<LogLine> ReadRelayLog(const std::filesystem::path& path);

// The send-message packets (type 11) that the relay received from `from`, in
// `messageClass` (any class when 0), oldest first.
std::vector<LogLine> SentBy(const std::vector<LogLine>& log, std::uint32_t from,
                            std::uint32_t messageClass = 0);

// The received-message packets (type 10) that the relay delivered to `to`.
std::vector<LogLine> DeliveredTo(const std::vector<LogLine>& log, std::uint32_t to);

// `bytes` as the relay's log shows a text: the Base64 alphabet as it is,
// every other byte as \xHH.
std::string Printable(std::string_view bytes);

// Texts are UTF-8 in the tests and on the messenger's line protocol, and
// Windows-1250 inside the messenger, in packets and in the cipher.
std::string Cp1250(std::string_view utf8);

// The bytes of an encrypted message whose text the relay logged; nothing when
// the logged text is no encrypted message text.
std::optional<std::vector<std::uint8_t>> EncryptedBytes(const std::string& logged);

// ---------------------------------------------------------------------------
// The messenger's lines.

// The line the messenger writes for a received message (texts in UTF-8).
std::string MessageLine(std::uint32_t from, const std::string& text, int messageClass,
                        const std::string& sequence, const std::string& options = "-");

// The word after "ok" in an answer.
std::string AnswerValue(const std::string& answer);

// ---------------------------------------------------------------------------
// How the messenger reads its server connection (--reading): "thread", a
// blocking reader thread; "poll" (the native messenger) or "async" (the
// Windows one, WSAAsyncSelect), non-blocking reads on the messenger's window
// thread whenever the socket is readable, also from inside the message loops
// of its boxes and menus, the plugin's own included.

inline const std::vector<std::string> kReadingModes = {"thread", "poll"};

// For INSTANTIATE_TEST_SUITE_P: the mode names the test.
std::string ReadingModeName(const testing::TestParamInfo<std::string>& info);

// What a test run once per reading mode has: `Reading()` is the messengers'
// option. ReadingModeTest, or beside a fixture of its own.
class ReadingMode : public testing::WithParamInterface<std::string> {
  protected:
    std::vector<std::string> Reading() const { return {"--reading", GetParam()}; }
    // Reads on its window thread: messages arrive while a box or menu is open.
    bool ReadsOnTheWindowThread() const { return GetParam() != "thread"; }
};

class ReadingModeTest : public testing::Test, public ReadingMode {};

// Starts a messenger with the plugin: its profile directory (a path of this
// system) and its further arguments.
using MessengerLauncher = std::function<std::unique_ptr<MessengerSession>(
    const std::string& profile, const std::vector<std::string>& more)>;

// The native messenger with this build's plugin.
std::unique_ptr<MessengerSession> NativeMessenger(const std::string& profile,
                                                  const std::vector<std::string>& more);

// ---------------------------------------------------------------------------
// The users.

struct Contact {
    std::string name;
    std::uint32_t number;
};

// A messenger with the plugin, logged in as `number`, with the chat of each
// contact open (in the order given).
class User {
  public:
    User(std::uint32_t own, const std::vector<Contact>& contacts, std::string profileDir,
         const RelayProcess& relay, const std::vector<std::string>& extra,
         const MessengerLauncher& launch = NativeMessenger);

  private:
    std::unique_ptr<MessengerSession> m_session;

  public:
    const std::uint32_t number;
    const std::string profile;
    MessengerSession& messenger;
    std::string chat;  // the window of the chat with the first contact

    // The window of the chat with `contact`.
    std::string ChatWith(std::uint32_t contact) const;
    std::string Ask(const std::string& command) { return messenger.Ask(command); }
    std::filesystem::path KeyFile(const std::string& name) const;

    // Types `text` into a chat (the first contact's unless told) and sends
    // it; the sequence number.
    std::string TypeAndSend(const std::string& text) { return TypeAndSendIn(chat, text); }
    std::string TypeAndSendIn(const std::string& window, const std::string& text);

    // Chooses `command` in the context menu of `window`'s history; the
    // plugin's commands never reach the messenger (it sees 0).
    void Choose(const std::string& window, int command);

  private:
    std::map<std::uint32_t, std::string> m_chats;
};

// `from` sends their public key from the chat's context menu in their chat
// with `to`; `to`'s plugin stores it, says so in place of the key message,
// and switches encryption on: the closed padlock, room for what still fits
// once encrypted.
void SendKey(User& from, User& to);

// A received message's text: what comes in a `message` line between the
// sender and the class, unquoted; empty when the line is no message line.
std::string ReceivedText(const std::string& line);

// ---------------------------------------------------------------------------
// Two users.

struct Options {
    std::vector<std::string> relay;  // the relay's test options besides --log
    int active = 1;                  // the plugin's "Active" in both profiles
    // Each profile holds the other user's key (the test key, as a contact's
    // key file) and has encryption to the other switched on.
    bool keysHeld = false;
    std::vector<std::string> messenger;  // both messengers' further options
    MessengerLauncher launch = NativeMessenger;
    // A path of this system as the messengers name it in a command.
    std::function<std::string(const std::filesystem::path&)> messengerPath =
        [](const std::filesystem::path& path) { return path.string(); };
};

inline constexpr std::uint32_t kAlaNumber = 1001;
inline constexpr std::uint32_t kBartekNumber = 1002;

// Ala (1001) and Bartek (1002), each a messenger with the real plugin and a
// fresh profile whose address book names the other, logged in to one relay
// that logs every packet. Each has the chat with the other open.
class Conversation {
  public:
    explicit Conversation(const Options& options = {});

    bool Started();

    std::vector<LogLine> Log() const { return ReadRelayLog(m_log); }
    std::string LogText() const;
    const RelayProcess& Relay() const { return m_relay; }

    // Each user sends their public key from the chat's context menu.
    void ExchangeKeys();

    // Both users quit; both messengers and the relay end cleanly.
    void Finish();

  private:
    static std::vector<std::string> RelayArguments(const Options& options,
                                                   const std::filesystem::path& log);
    std::string Profile(const std::string& name, std::uint32_t other, const Options& options);

    TempDir m_dir;
    std::filesystem::path m_log;
    RelayProcess m_relay;

  public:
    User ala;
    User bartek;
};

}  // namespace zk::test
