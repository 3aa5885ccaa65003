#pragma once
// The stand-in messenger, the same on every platform: it keeps a profile
// folder with its address book, opens chat windows, loads the host (which
// loads the plugins) and the notifier stand-ins, keeps a connection to the
// server, and makes every call of the five hookable functions through its
// import table. It is driven one command at a time; each command gives one
// answer line (see README.md for the protocol). The platform's part (windows,
// boxes, libraries, sockets, the GUI loop) is its FrontEnd and SocketPort.
//
// Everything here runs on the GUI thread: the commands, the packets, the
// connection's events. Received messages are shown in the sender's chat
// window and written as a line on stdout.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messenger/ContactList.h"
#include "messenger/FrontEnd.h"
#include "messenger/ServerConnection.h"

namespace zk::testbed {

struct Options {
    std::optional<std::string> profileDir;  // reported to the host once plugins are loaded
    std::vector<std::string> contacts;      // NAME=NUMBER, UTF-8, added to that profile
    std::optional<std::string> pluginsDir;
    std::string hostPath;
    bool withoutHost = false;  // load the plugins directly, with no host in the process
    std::string notifierPath;
    std::string activityCheckerPath;
    bool loadNotifier = false;  // before the host and the plugins
    bool loadActivityChecker = false;
    std::optional<std::string> server;  // HOST:PORT to log in to once started
    std::int32_t number = 0;            // the user's own number, for the login
    ReadingMode reading = ReadingMode::kThread;
    // Events mode: the body is tried in the same report as its header, as
    // Winsock's messenger does (the Linux twin polls again first).
    bool bodyAtOnce = false;
    // Events mode: each part (header, body) is peeked at first and read only
    // once the peek shows all of it; a shorter peek waits for readiness.
    bool peekFirst = false;
    int sendBuffer = 0;  // SO_SNDBUF of the server connection; 0: the system's
};

// Reads the command line shared by both messengers into `options` (whose
// paths hold the platform's defaults). `eventMode` is the name of the
// platform's events mode of reading ("poll", "async"). False, with `problem`,
// for a wrong command line.
bool ParseOptions(int argc, char** argv, const char* eventMode, Options& options,
                  std::string& problem);

// Answers one command line, running it on the GUI thread through `post`.
// A wait for something that the GUI thread's own loop brings about is made
// here, off that thread, by asking again: `heldbox [MS]` looks every 20 ms. A
// box that a packet opens while a command waited would open inside that wait
// (the loop it pumps reads the packet), and the command could never return
// while the box is open; asked from here, each look is a command of its own
// that the box's loop runs.
std::string AnswerLine(const std::string& line,
                       const std::function<std::string(const std::string&)>& post);

class Messenger {
  public:
    Messenger(FrontEnd& frontEnd, SocketPort& socket);
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Loads the notifiers, the profile, the host and the plugins, reports the
    // profile, logs in. False, with `error`, when the messenger cannot run.
    bool Start(const Options& options, std::string& error);

    // Runs one command line and returns its answer line ("ok ..." or
    // "error: ...").
    std::string Execute(const std::string& line);
    bool QuitRequested() const { return m_quit; }

    // Ends the server connection, then unloads the plugins. Safe to call twice.
    void Shutdown();

    // What the front end's own commands need of the core.
    bool IsChatWindow(WindowId window) const;

  private:
    using Words = std::vector<std::string>;

    std::string Open(const Words& words);
    std::string Close(const Words& words);
    std::string Title(const Words& words);
    std::string SetTitle(const Words& words);
    std::string IconOf(const Words& words);
    std::string Limit(const Words& words);
    std::string Type(const Words& words);
    std::string Input(const Words& words);
    std::string History(const Words& words);
    std::string RightClick(const Words& words);
    std::string LastMenu(const Words& words);
    std::string Answer(const Words& words);
    std::string HeldBox(const Words& words);
    std::string ShowBox(const Words& words);
    std::string Boxes(const Words& words);
    std::string ClipboardCommand(const Words& words);
    std::string Menu(const Words& words);
    std::string Profile(const Words& words);
    std::string ContactCommand(const Words& words);
    std::string Contacts(const Words& words);
    std::string Notices(const Words& words);
    std::string Hooks(const Words& words);
    std::string Plugins(const Words& words);
    std::string PluginErrors(const Words& words);
    std::string Notifier(const Words& words);
    std::string Connect(const Words& words);
    std::string Disconnect(const Words& words);
    std::string ConnectionState(const Words& words);
    std::string SendChat(const Words& words);
    std::string SendTo(const Words& words);
    std::string SendRaw(const Words& words);

    bool ConnectTo(const std::string& address, std::int32_t number, std::string& error);
    void OnPacket(std::uint32_t type, std::span<const std::uint8_t> body);
    // Sends one message packet; the sequence number it used, or nothing with `error`.
    std::optional<std::uint32_t> SendMessagePacket(std::int32_t recipient, const std::string& text,
                                                   std::uint32_t messageClass,
                                                   std::span<const std::uint8_t> options,
                                                   std::string& error);
    // The chat window with `number`, opened (and titled) when it is not open.
    // Null when it cannot be made.
    const ChatWindows* OpenChat(std::int32_t number);
    // The chat window that a word names (a handle the messenger opened), and
    // the number of the contact it is with.
    const ChatWindows* ChatFor(const std::string& word, std::string& error,
                               std::int32_t* number = nullptr) const;
    std::string TitleFor(std::int32_t number) const;
    std::string ProfileDirText() const;
    bool SwitchProfile(const std::string& word, std::string& error);
    bool WriteAddressBook(std::string& error) const;
    void RetitleChat(std::int32_t number);
    bool LoadNotifier(const std::string& which, std::string& error);

    FrontEnd& m_frontEnd;
    bool m_quit = false;
    bool m_shutDown = false;
    std::uint32_t m_nextSequence = 1;
    std::map<std::string, void*> m_notifiers;  // "Notifier", "activitychecker"
    std::map<std::string, std::string> m_notifierPaths;
    std::optional<std::string> m_profileDir;  // without its trailing separator
    std::optional<std::string> m_pluginsDir;
    std::vector<Contact> m_contacts;
    std::map<std::int32_t, ChatWindows> m_chats;
    // Last: its events call back into the members above.
    ServerConnection m_connection;
};

}  // namespace zk::testbed
