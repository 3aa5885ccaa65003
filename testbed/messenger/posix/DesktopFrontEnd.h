/*
 * Declares the front end that carries out the FrontEnd interface on the desktop. Its popup-menu
 * and message-box scripting and holding calls forward straight to the desktop's free functions, so
 * that state lives in the desktop and not in this object. Its pumping waits and its GUI-thread
 * work go to the GuiLoop it refers to. The loop is held by reference, so it must outlive this
 * object.
 */
#pragma once
// The messenger's front end on Linux: its windows, boxes and menus on the
// in-memory desktop, its libraries through dlopen, the stand-in host, and the
// GUI loop. Its own commands are the plugins' dialogs (`dialogs`, `dialog
// ...`), which run on a plugin's thread of their own.

#include <map>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "host/HostControl.h"
#include "messenger/FrontEnd.h"
#include "messenger/posix/GuiLoop.h"

namespace zk::testbed::messenger {

class DesktopFrontEnd : public FrontEnd {
  public:
    // `commandLine` is what the host's GetCmdLine reports.
    DesktopFrontEnd(GuiLoop& loop, std::string commandLine);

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

    // Both calls only pass the scripted value on to the desktop; which popup or box then takes it
    // is decided by the desktop.
    void QueueMenuChoice(int command) override { desktop::ScriptPopupChoice(command); }
    void QueueBoxAnswer(int button) override { desktop::ScriptMessageBoxAnswer(button); }
    void HoldNextBox() override { desktop::HoldNextMessageBox(); }
    // The desktop's hold call is used as a statement and its outcome is never checked, so this
    // always reports true.
    bool HoldNextMenu() override {
        desktop::HoldNextPopup();
        return true;
    }
    // The desktop's result is returned unchanged, as it is for MenuHeld and ReleaseHeldBox.
    bool ReleaseHeldMenu(int command) override { return desktop::ReleaseHeldPopup(command); }
    bool MenuHeld() override { return desktop::PopupHeld(); }
    bool ReleaseHeldBox(int button) override { return desktop::ReleaseHeldMessageBox(button); }
    std::optional<ShownBox> HeldBox() override;
    std::optional<ShownMenu> LastMenu() override;
    std::vector<ShownBox> Boxes() override;
    std::vector<RecordedNotice> Notices() override;

    bool GetClipboardText(std::string& text) override;
    bool SetClipboardText(const std::string& text) override;
    bool ClearClipboard() override;
    bool HoldClipboard(bool held) override;

    void* LoadLibrary(const std::string& path, std::string& error) override;
    void FreeLibrary(void* library) override;
    bool LoadHost(const std::string& path, std::string& error) override;
    // Only tests the pointer, which starts null; nothing else here tells whether a host is loaded.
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
    // Forward slash, as POSIX paths use; QuotePath and MakeProfileFolder work with the same kind
    // of paths.
    char PathSeparator() override { return '/'; }
    std::string QuotePath(const std::string& path) override;

    // This runs the loop's Dispatch, which the loop expects on the GUI thread. It waits in slices
    // of at most 20 ms and reports false once timeoutMs has passed without done holding.
    bool WaitPumping(const std::function<bool()>& done, int timeoutMs) override {
        return m_loop.WaitUntil(done, timeoutMs);
    }
    // Blocks the caller until the task has run; on the GUI thread itself the task runs at once.
    void RunOnGuiThread(const std::function<void()>& task) override { m_loop.Run(task); }

    std::optional<std::string> ExecuteOwn(const std::vector<std::string>& words) override;
    // These two words must stay in step with what ExecuteOwn handles through Dialogs and Dialog.
    std::vector<std::string> OwnCommandNames() override { return {"dialogs", "dialog"}; }

  private:
    std::string Dialogs(const std::vector<std::string>& words);
    std::string Dialog(const std::vector<std::string>& words);

    // A reference, not an owned loop: every GUI-thread call and wait made here depends on it
    // staying alive.
    GuiLoop& m_loop;
    std::string m_commandLine;
    HostControl* m_host = nullptr;
    std::vector<void*> m_directPlugins;  // loaded without a host, last unloaded first
    std::vector<PluginLoadError> m_directFailures;
    // Both icons start null.
    desktop::Icon m_smallIcon = nullptr;
    desktop::Icon m_bigIcon = nullptr;
};

}  // namespace zk::testbed::messenger
