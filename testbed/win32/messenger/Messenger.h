#pragma once
// messenger.exe, the Windows stand-in messenger: a main window with the
// plugins' menu, per-contact chat windows (dialogs of class "#32770" titled
// "Name (number)", a "RICHEDIT" history and an edit control 1022 for the
// message), its profile directory with the address book, the host powergg.dll
// loaded before the plugins, and a connection to the relay stand-in. Every
// call of recv, send, SetWindowTextA, MessageBoxA and TrackPopupMenu goes
// through the executable's import table, which the host patches.
//
// It runs on one window thread. The line protocol's commands reach that
// thread from the standard-input thread (main.cpp), one at a time, and run
// there; the connection's reader thread hands each packet to it as well. A
// thread of its own plays the user at the screen (ScriptedUser.h).

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messenger/ContactList.h"
#include "win32/host/HostControl.h"
#include "win32/messenger/ScriptedUser.h"
#include "win32/messenger/ServerConnection.h"

namespace zk::testbed::win32 {

struct Options {
    std::optional<std::string> profileDir;  // Windows path; reported once plugins are loaded
    std::vector<std::string> contacts;      // NAME=NUMBER, UTF-8, added to that profile
    std::optional<std::string> pluginsDir;  // default: "plugins" beside the host
    std::string hostPath;
    bool withoutHost = false;  // load the plugins directly, with no host in the process
    std::string notifierPath;
    std::string activityCheckerPath;
    bool loadNotifier = false;  // before the host and the plugins
    bool loadActivityChecker = false;
    std::optional<std::string> server;  // HOST:PORT to log in to once started
    std::int32_t number = 0;            // the user's own number, for the login
};

using zk::testbed::Contact;

struct Chat {
    HWND dialog = nullptr;
    HWND history = nullptr;
    HWND input = nullptr;
};

// A notice that a notifier plugin recorded (ZkRecordNotice).
struct RecordedNotice {
    std::string source;
    std::string text;  // Windows-1250
    std::vector<long long> arguments;
};

class Messenger {
  public:
    Messenger();
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // Creates the main window, loads the notifiers, the profile, the host and
    // the plugins, reports the profile and logs in. False, with `error`, when
    // the messenger cannot run. On the window thread.
    bool Start(const Options& options, std::string& error);

    // Runs one command line on the window thread and returns its answer line
    // ("ok ..." or "error: ..."). Callable from any thread.
    std::string Post(const std::string& line);
    bool QuitRequested() const { return m_quit; }
    // Ends the window thread's loop (Run returns). Callable from any thread.
    void EndLoop();
    // The window thread's message loop.
    void Run();

    // Ends the server connection, then unloads the plugins (their DllMain
    // runs), then stops the scripted user. Safe to call twice. On the window
    // thread.
    void Shutdown();

  private:
    using Words = std::vector<std::string>;

    static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK ChatProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::string Execute(const std::string& line);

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
    std::string PluginErrors(const Words& words);
    std::string Notifier(const Words& words);
    std::string Connect(const Words& words);
    std::string Disconnect(const Words& words);
    std::string ConnectionState(const Words& words);
    std::string SendChat(const Words& words);
    std::string SendTo(const Words& words);
    // Windows of a plugin (its dialogs) and their controls.
    std::string WaitWindow(const Words& words);
    std::string WindowsList(const Words& words);
    std::string Control(const Words& words);
    std::string Rect(const Words& words);
    std::string Click(const Words& words);
    std::string ListItems(const Words& words);
    std::string Choose(const Words& words);
    std::string TypeInto(const Words& words);
    std::string CloseWindow(const Words& words);
    std::string WaitGone(const Words& words);
    std::string Screenshot(const Words& words);

    bool ConnectTo(const std::string& address, std::int32_t number, std::string& error);
    // On the window thread, from the reader.
    void OnPacket(std::uint32_t type, std::span<const std::uint8_t> body);
    std::optional<std::uint32_t> SendMessagePacket(std::int32_t recipient, const std::string& text,
                                                   std::uint32_t messageClass,
                                                   std::span<const std::uint8_t> options,
                                                   std::string& error);
    // The chat window with `number`, opened (and titled) when it is not open.
    const Chat& OpenChat(std::int32_t number);
    // The chat's context menu over its history, as a right-click at the
    // screen point (x, y) opens it; the command that TrackPopupMenu returned.
    int ShowHistoryMenu(const Chat& chat, int x, int y);
    const Chat* ChatFor(const std::string& word, std::string& error,
                        std::int32_t* number = nullptr) const;
    bool IsChatWindow(HWND window) const;
    std::string TitleFor(std::int32_t number) const;
    std::string ProfileDirText() const;
    bool SwitchProfile(const std::string& dir, std::string& error);
    bool WriteAddressBook(std::string& error) const;
    void RetitleChats(std::int32_t number);
    bool LoadNotifier(const std::string& which, std::string& error);
    void LoadPluginsWithoutHost(const std::string& folder);
    std::string DescribeIcon(HICON icon) const;

    HINSTANCE m_instance = nullptr;
    HWND m_main = nullptr;
    HMENU m_pluginMenu = nullptr;
    std::atomic<bool> m_quit{false};  // read by the standard-input thread
    bool m_shutDown = false;
    std::uint32_t m_nextSequence = 1;
    int m_menuValue = 0;   // the value a chosen plugin menu item is called with
    int m_menuResult = 0;  // what its handler returned
    bool m_menuHandled = false;
    HostControl* m_host = nullptr;
    std::vector<HMODULE> m_directPlugins;         // loaded without a host
    std::vector<PluginFailure> m_directFailures;  // plugins that did not load without a host
    std::map<std::string, HMODULE> m_notifiers;   // "Notifier", "activitychecker"
    std::map<std::string, std::string> m_notifierPaths;
    std::optional<std::string> m_profileDir;  // without its trailing backslash
    std::vector<Contact> m_contacts;
    std::map<std::int32_t, Chat> m_chats;
    int m_chatsOpened = 0;
    HICON m_smallIcon = nullptr;
    HICON m_bigIcon = nullptr;
    ScriptedUser m_user;
    // Last: its reader thread hands packets to the window thread.
    ServerConnection m_connection;
};

// The notices recorded so far, in the order they were shown.
std::vector<RecordedNotice> RecordedNotices();

}  // namespace zk::testbed::win32
