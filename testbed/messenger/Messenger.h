#pragma once
// The stand-in messenger: it keeps a profile directory with its address book,
// opens chat windows on the desktop, loads the host (which loads the plugins)
// and the notifier stand-ins, and makes every call of the five hookable
// functions through its import table. It is driven one command at a time;
// each command gives one answer line (see README.md for the protocol).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "host/HostControl.h"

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
    std::string commandLine;  // what GetCmdLine reports
};

struct Contact {
    std::string name;  // Windows-1250, may be empty
    std::int32_t number = 0;
};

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

    // Unloads the plugins (their destructors run). Safe to call twice.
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

    // The chat window that a word names (a handle the messenger opened).
    const Chat* ChatFor(const std::string& word, std::string& error) const;
    std::string TitleFor(std::int32_t number) const;
    std::string ProfileDirText() const;
    bool SwitchProfile(const std::filesystem::path& dir, std::string& error);
    bool WriteAddressBook(std::string& error) const;
    void RetitleChats(std::int32_t number);
    bool LoadNotifier(const std::string& which, std::string& error);
    void LoadPluginsWithoutHost(const std::string& folder);

    // The server connection (login, sending and receiving messages through
    // CallRecv and CallSend of the import table) joins here with the relay
    // server; its commands then join the table in Execute.

    bool m_quit = false;
    bool m_shutDown = false;
    HostControl* m_host = nullptr;
    std::vector<void*> m_directPlugins;        // loaded without a host, last unloaded first
    std::map<std::string, void*> m_notifiers;  // "Notifier", "activitychecker"
    std::map<std::string, std::string> m_notifierPaths;
    std::optional<std::filesystem::path> m_profileDir;
    std::vector<Contact> m_contacts;
    std::map<std::int32_t, Chat> m_chats;
    desktop::Icon m_smallIcon = nullptr;
    desktop::Icon m_bigIcon = nullptr;
};

}  // namespace zk::testbed::messenger
