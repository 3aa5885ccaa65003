#pragma once
// The stand-in messenger: it keeps a profile directory with its address book,
// opens chat windows on the desktop, loads the host (which loads the plugins)
// and the notifier stand-ins, and makes every call of the five hookable
// functions through its import table. It is driven one command at a time;
// each command gives one answer line (see README.md for the protocol).
//
// Connected to a server, it also reads packets on a thread of its own and
// shows each received message in the sender's chat window and as a line on
// stdout, while commands go on. One lock (m_mutex) keeps the command thread
// and the reader thread apart; it is never held while the connection is
// opened or closed (the reader may be waiting for it).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "host/HostControl.h"
#include "messenger/ContactList.h"
#include "messenger/ServerConnection.h"

namespace zk::testbed::messenger {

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
    std::string commandLine;            // what GetCmdLine reports
    std::optional<std::string> server;  // HOST:PORT to log in to once started
    std::int32_t number = 0;            // the user's own number, for the login
    // How the connection is read: "thread", blocking reads back to back; or
    // "poll", waiting for the socket to be readable before every read,
    // between a packet's header and its body too, as a messenger driven by
    // readiness does.
    bool waitForReadiness = false;
};

using zk::testbed::Contact;

struct Chat {
    desktop::Window dialog = nullptr;
    desktop::Window history = nullptr;
    desktop::Window input = nullptr;
};

class Messenger {
  public:
    Messenger();
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Loads the notifiers, the profile, the host and the plugins, then reports
    // the profile. False, with `error`, when the messenger cannot run.
    bool Start(const Options& options, std::string& error);

    // Runs one command line and returns its answer line ("ok ..." or
    // "error: ...").
    std::string Execute(const std::string& line);
    bool QuitRequested() const { return m_quit; }

    // Ends the server connection, then unloads the plugins (their destructors
    // run). Safe to call twice.
    void Shutdown();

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
    std::string Notifier(const Words& words);
    std::string SendChat(const Words& words);
    std::string SendTo(const Words& words);
    std::string SendRaw(const Words& words);

    // Dialogs of the plugins (they run on threads of their own). These run
    // without m_mutex: an input waits until the dialog's thread has handled
    // it, and what that thread does must not wait for a command.
    std::string Dialogs(const Words& words);
    std::string Dialog(const Words& words);

    // Commands that open or close the connection run without m_mutex.
    std::string Connect(const Words& words);
    std::string Disconnect(const Words& words);
    std::string ConnectionState(const Words& words);
    bool ConnectTo(const std::string& address, std::int32_t number, std::string& error);
    // On the reader thread.
    void OnPacket(std::uint32_t type, std::span<const std::uint8_t> body);
    void OnConnectionEnd(const std::string& reason);
    // Sends one message packet; the sequence number it used, or nothing with `error`.
    std::optional<std::uint32_t> SendMessagePacket(std::int32_t recipient, const std::string& text,
                                                   std::uint32_t messageClass,
                                                   std::span<const std::uint8_t> options,
                                                   std::string& error);
    // The chat window with `number`, opened (and titled) when it is not open.
    const Chat& OpenChat(std::int32_t number);

    // The chat window that a word names (a handle the messenger opened), and
    // the number of the contact it is with.
    const Chat* ChatFor(const std::string& word, std::string& error,
                        std::int32_t* number = nullptr) const;
    std::string TitleFor(std::int32_t number) const;
    std::string ProfileDirText() const;
    bool SwitchProfile(const std::filesystem::path& dir, std::string& error);
    bool WriteAddressBook(std::string& error) const;
    void RetitleChats(std::int32_t number);
    bool LoadNotifier(const std::string& which, std::string& error);
    void LoadPluginsWithoutHost(const std::string& folder);

    // Guards the members from here to m_bigIcon: commands run under it, and
    // the reader thread takes it to show a received message.
    std::mutex m_mutex;
    bool m_quit = false;
    bool m_shutDown = false;
    std::uint32_t m_nextSequence = 1;
    HostControl* m_host = nullptr;
    std::vector<void*> m_directPlugins;        // loaded without a host, last unloaded first
    std::map<std::string, void*> m_notifiers;  // "Notifier", "activitychecker"
    std::map<std::string, std::string> m_notifierPaths;
    std::optional<std::filesystem::path> m_profileDir;
    std::vector<Contact> m_contacts;
    std::map<std::int32_t, Chat> m_chats;
    desktop::Icon m_smallIcon = nullptr;
    desktop::Icon m_bigIcon = nullptr;

    // Last: its reader thread calls back into the members above. It keeps its
    // own lock.
    ServerConnection m_connection;
};

}  // namespace zk::testbed::messenger
