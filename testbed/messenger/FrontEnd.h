#pragma once
// What the messenger core asks of the platform it runs on: windows, boxes and
// menus (the in-memory desktop on Linux, user32 on Windows), the libraries it
// loads, its host, and the loop of its GUI thread. Everything the core does
// happens on that one thread, as in a real Win32 messenger; the front end
// hands it the commands, and (in the `thread` reading mode) the packets of
// the connection's reader.
//
// Handles are written on the line protocol as decimal numbers; a WindowId is
// such a handle (0 for none).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zk::testbed {

using WindowId = std::uintptr_t;

struct ShownMenuItem {
    unsigned id = 0;
    std::string label;  // Windows-1250
    bool separator = false;
    bool checked = false;
    bool grayed = false;
};

struct ShownMenu {
    int chosen = 0;  // the command the user chose, 0 when the menu closed without one
    std::vector<ShownMenuItem> items;
};

struct ShownBox {
    std::string text;     // Windows-1250
    std::string caption;  // Windows-1250
    unsigned type = 0;    // MB_ flags as the box shows them
    int answer = 0;       // the button pressed
};

// A notice that a notifier plugin showed.
struct RecordedNotice {
    std::string source;  // "Notifier", "activitychecker"
    std::string text;    // Windows-1250
    std::vector<long long> arguments;
};

struct PluginLoadError {
    std::string file;
    std::string why;  // the system's error (a code on Windows)
};

struct PluginMenuEntry {
    std::string label;  // Windows-1250
    bool checked = false;
};

struct HookEntry {
    std::string module;
    std::string function;
};

struct ChatWindows {
    WindowId dialog = 0;
    WindowId history = 0;  // "RICHEDIT", control 1021
    WindowId input = 0;    // "Edit", control 1022
};

// MessageBoxA's flags the messenger uses (Win32 values).
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbIconWarning = 0x30;

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // ---- Windows --------------------------------------------------------------
    // A new chat window, with the messenger's icons and its two controls,
    // titled `title` last (through the import table) and shown. All zero
    // when it cannot be made.
    virtual ChatWindows OpenChatWindow(const std::string& title) = 0;
    virtual void DestroyWindow(WindowId window) = 0;
    virtual bool IsWindow(WindowId window) = 0;
    virtual std::string WindowText(WindowId window) = 0;
    // SetWindowTextA through the import table; what it returned.
    virtual int SetWindowTextThroughImports(WindowId window, const std::string& text) = 0;
    // The icon a window shows, as the `icon` command names it; nothing (with
    // `error`) when the window does not answer.
    virtual std::optional<std::string> DescribeIcon(WindowId window, bool big,
                                                    std::string& error) = 0;
    // The text limit of a window's control; nothing (with `error`) when it has
    // no such control or it does not answer.
    virtual std::optional<long> TextLimit(WindowId window, int controlId, std::string& error) = 0;
    // Typed at the end of an edit control, as far as its limit allows; the
    // characters it took.
    virtual int TypeText(WindowId control, const std::string& text) = 0;
    // Added at the end of a control's text (the history).
    virtual void AppendText(WindowId control, const std::string& text) = 0;
    // The chat history's context menu, as a right-click over the history (or
    // the input) opens it, through TrackPopupMenu of the import table; the
    // command it returned, after the messenger carried it out.
    virtual int ShowHistoryMenu(const ChatWindows& chat, bool overInput) = 0;
    // MessageBoxA through the import table (no caption: null); its answer.
    virtual int MessageBoxThroughImports(WindowId owner, const std::string& text,
                                         const std::optional<std::string>& caption,
                                         unsigned type) = 0;

    // ---- The user at the screen, scripted, and what was shown -------------------
    virtual void QueueMenuChoice(int command) = 0;  // 0 closes the menu
    virtual void QueueBoxAnswer(int button) = 0;
    // The next box stays open until ReleaseHeldBox.
    virtual void HoldNextBox() = 0;
    // The next menu stays open, its loop running, until ReleaseHeldMenu
    // gives its choice (0: none). False where the front end cannot hold one.
    virtual bool HoldNextMenu() = 0;
    virtual bool ReleaseHeldMenu(int command) = 0;
    virtual bool MenuHeld() = 0;
    // Presses `button` in the box held open; false when none is.
    virtual bool ReleaseHeldBox(int button) = 0;
    // The box held open now.
    virtual std::optional<ShownBox> HeldBox() = 0;
    virtual std::optional<ShownMenu> LastMenu() = 0;
    virtual std::vector<ShownBox> Boxes() = 0;
    virtual std::vector<RecordedNotice> Notices() = 0;

    // ---- Clipboard -------------------------------------------------------------
    virtual bool GetClipboardText(std::string& text) = 0;
    virtual bool SetClipboardText(const std::string& text) = 0;
    virtual bool ClearClipboard() = 0;
    // Another program holds the clipboard (or lets it go); false where the
    // platform cannot play that.
    virtual bool HoldClipboard(bool held) = 0;

    // ---- Libraries, the host and its plugins ---------------------------------------
    virtual void* LoadLibrary(const std::string& path, std::string& error) = 0;
    virtual void FreeLibrary(void* library) = 0;
    // Loads the host and attaches the messenger to it; false with `error`.
    virtual bool LoadHost(const std::string& path, std::string& error) = 0;
    virtual bool HasHost() = 0;
    // Has the host load the plugins of `folder` (or, without a host, loads
    // them itself); failures go to stderr and PluginErrors.
    virtual void LoadPlugins(const std::optional<std::string>& folder) = 0;
    // Unloads them, last loaded first (the host takes back what it gave).
    virtual void UnloadPlugins() = 0;
    // The host unloads its plugins and loads those of `folder` again, as a
    // user who reloads them in the host's window; false without a host.
    virtual bool ReloadPlugins(const std::optional<std::string>& folder) = 0;
    virtual std::vector<std::string> Plugins() = 0;
    virtual std::vector<PluginLoadError> PluginErrors() = 0;
    virtual std::vector<PluginMenuEntry> PluginMenu() = 0;
    // The user chooses a plugin's menu item: false, with `error`, when no item
    // has the label or nobody handled it.
    virtual bool ChoosePluginMenuItem(const std::string& label, int value, int& result,
                                      std::string& error) = 0;
    virtual std::vector<HookEntry> Hooks() = 0;
    virtual void ReportProfile(const std::string& profileDir) = 0;
    virtual void ReportBuddyListChange() = 0;

    // ---- Files -----------------------------------------------------------------------
    // A profile folder as the protocol names it (UTF-8) made into the
    // platform's absolute path without a trailing separator, created if
    // missing; false with `error`.
    virtual bool MakeProfileFolder(const std::string& word, std::string& folder,
                                   std::string& error) = 0;
    virtual char PathSeparator() = 0;
    // A platform path written on the protocol (quoted UTF-8).
    virtual std::string QuotePath(const std::string& path) = 0;

    // ---- The GUI thread ------------------------------------------------------------
    // Keeps the GUI thread's messages flowing until `done` holds or
    // `timeoutMs` has passed; whether `done` held.
    virtual bool WaitPumping(const std::function<bool()>& done, int timeoutMs) = 0;
    // Runs `task` on the GUI thread and returns once it has run; from another
    // thread (a connection's reader).
    virtual void RunOnGuiThread(const std::function<void()>& task) = 0;

    // ---- Commands of this platform alone ---------------------------------------------
    // The answer to a command the core does not know, or nothing when the
    // front end does not know it either.
    virtual std::optional<std::string> ExecuteOwn(const std::vector<std::string>& words) = 0;
    virtual std::vector<std::string> OwnCommandNames() = 0;
};

}  // namespace zk::testbed
