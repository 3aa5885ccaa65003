#pragma once
// messenger.exe's front end: the messenger core on real Win32. A main window
// with the plugins' menu ("Wtyczki"), chat windows that are dialogs of class
// "#32770" from messenger.rc with a "RICHEDIT" history and an edit control
// 1022, user32's own message boxes and menus (answered by the scripted user),
// the host powergg.dll loaded before the plugins, Winsock 1.1.
//
// Everything runs on one window thread: the line protocol's commands reach it
// from the standard-input thread (main.cpp), one at a time; in the thread
// reading mode the connection's reader hands each packet to it; in the async
// mode the socket's notifications arrive at its main window. Its own commands
// work on a plugin's windows (PluginWindowCommands.cpp).

#include <windows.h>
#include <winsock.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "messenger/FrontEnd.h"
#include "messenger/SocketPort.h"
#include "win32/host/HostControl.h"
#include "win32/messenger/ScriptedUser.h"

namespace zk::testbed {
class Messenger;
}

namespace zk::testbed::win32 {

class Win32FrontEnd : public FrontEnd {
  public:
    Win32FrontEnd();
    ~Win32FrontEnd() override;
    Win32FrontEnd(const Win32FrontEnd&) = delete;
    Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

    // Creates the main window, the icons, starts Winsock and the scripted
    // user. False, with `error`. On the window thread.
    bool Start(std::string& error);
    // The messenger whose commands the main window runs.
    void Serve(Messenger& messenger) { m_messenger = &messenger; }
    HWND MainWindow() const { return m_main; }

    // Runs one command line on the window thread, posted as input is, and
    // returns its answer line. Callable from any thread but the window
    // thread.
    std::string Post(const std::string& line);
    // "later COMMAND": COMMAND runs on the window thread once it gets to the
    // posted message, and its answer is written as "later ANSWER"; the caller
    // answers "ok" at once. A box or menu it opens stays open while the next
    // commands run inside its loop, as a real messenger's windows stay usable.
    void PostLater(const std::string& command);
    bool QuitRequested() const { return m_quit; }
    // Ends the window thread's loop (Run returns). Callable from any thread.
    void EndLoop();
    // The window thread's message loop.
    void Run();
    // The socket whose notifications (WSAAsyncSelect with kSocketMessage to
    // the main window) go to `listener`; null stops them.
    void RouteSocket(SOCKET socket, ReadinessListener* listener) {
        m_watchedSocket = socket;
        m_socketListener = listener;
    }
    static constexpr UINT kSocketMessage = WM_APP + 4;

    ChatWindows OpenChatWindow(const std::string& title) override;
    void DestroyWindow(WindowId window) override;
    bool IsWindow(WindowId window) override;
    std::string WindowText(WindowId window) override;
    int SetWindowTextThroughImports(WindowId window, const std::string& text) override;
    std::optional<std::string> DescribeIcon(WindowId window, bool big, std::string& error) override;
    std::optional<long> TextLimit(WindowId window, int controlId, std::string& error) override;
    int TypeText(WindowId control, const std::string& text) override;
    void AppendText(WindowId control, const std::string& text) override;
    int ShowHistoryMenu(const ChatWindows& chat, bool overInput) override;
    int MessageBoxThroughImports(WindowId owner, const std::string& text,
                                 const std::optional<std::string>& caption, unsigned type) override;

    void QueueMenuChoice(int command) override { m_user.QueueMenuChoice(command); }
    void QueueBoxAnswer(int button) override { m_user.QueueBoxAnswer(button); }
    void HoldNextBox() override { m_user.HoldNextBox(); }
    // Menus are not held open by the Windows messenger's scripted user.
    bool HoldNextMenu() override {
        m_user.HoldNextMenu();
        return true;
    }
    bool ReleaseHeldMenu(int command) override { return m_user.ReleaseHeldMenu(command); }
    bool MenuHeld() override { return m_user.MenuHeld(); }
    bool ReleaseHeldBox(int button) override { return m_user.ReleaseHeldBox(button); }
    std::optional<ShownBox> HeldBox() override { return m_user.HeldBox(); }
    std::optional<ShownMenu> LastMenu() override;
    std::vector<ShownBox> Boxes() override { return m_user.Boxes(); }
    std::vector<RecordedNotice> Notices() override;

    bool GetClipboardText(std::string& text) override;
    bool SetClipboardText(const std::string& text) override;
    bool ClearClipboard() override;
    bool HoldClipboard(bool /*held*/) override { return false; }

    void* LoadLibrary(const std::string& path, std::string& error) override;
    void FreeLibrary(void* library) override;
    bool LoadHost(const std::string& path, std::string& error) override;
    bool HasHost() override { return m_host != nullptr; }
    void LoadPlugins(const std::optional<std::string>& folder) override;
    void UnloadPlugins() override;
    bool ReloadPlugins(const std::optional<std::string>& folder) override;
    std::vector<std::string> Plugins() override;
    std::vector<PluginLoadError> PluginErrors() override;
    std::vector<PluginMenuEntry> PluginMenu() override;
    bool ChoosePluginMenuItem(const std::string& label, int value, int& result,
                              std::string& error) override;
    std::vector<HookEntry> Hooks() override;
    void ReportProfile(const std::string& profileDir) override;
    void ReportBuddyListChange() override;

    bool MakeProfileFolder(const std::string& word, std::string& folder,
                           std::string& error) override;
    char PathSeparator() override { return '\\'; }
    std::string QuotePath(const std::string& path) override;

    bool WaitPumping(const std::function<bool()>& done, int timeoutMs) override;
    void RunOnGuiThread(const std::function<void()>& task) override;

    std::optional<std::string> ExecuteOwn(const std::vector<std::string>& words) override;
    std::vector<std::string> OwnCommandNames() override;

  private:
    using Words = std::vector<std::string>;

    static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK ChatProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    int ShowMenuAt(HWND dialog, HWND history, int x, int y);
    bool IsChatWindow(HWND window) const;
    std::string DescribeIconHandle(HICON icon) const;

    // A plugin's windows (PluginWindowCommands.cpp).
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

    Messenger* m_messenger = nullptr;
    HINSTANCE m_instance = nullptr;
    HWND m_main = nullptr;
    HMENU m_pluginMenu = nullptr;
    std::atomic<bool> m_quit{false};  // read by the standard-input thread
    int m_menuValue = 0;              // the value a chosen plugin menu item is called with
    int m_menuResult = 0;             // what its handler returned
    bool m_menuHandled = false;
    HostControl* m_host = nullptr;
    std::vector<HMODULE> m_directPlugins;           // loaded without a host
    std::vector<PluginLoadError> m_directFailures;  // plugins that did not load without a host
    std::set<HWND> m_chatWindows;
    int m_chatsOpened = 0;
    // The picture of every chat's small icon ("neutral" in answers); each chat
    // has an icon of its own, made when it opens and destroyed with it, as a
    // messenger may do: a handle kept from a closed chat is then stale.
    HICON m_smallIcon = nullptr;
    std::map<HWND, HICON> m_chatIcons;
    HICON m_bigIcon = nullptr;
    SOCKET m_watchedSocket = INVALID_SOCKET;
    ReadinessListener* m_socketListener = nullptr;
    ScriptedUser m_user;
};

}  // namespace zk::testbed::win32
