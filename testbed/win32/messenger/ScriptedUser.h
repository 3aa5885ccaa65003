#pragma once
// The user in front of the screen, scripted. Nobody sits at the testbed's
// display, so a thread of the messenger plays the user: it watches the
// process's windows for a popup menu (class "#32768") or a message box and
// answers each as a test queued it, the way a user would: arrow keys and
// Enter in the menu, a button of the box. Without a queued answer it closes a
// menu with Escape and presses a box's default button. Every menu and box it
// answers is recorded as it was shown.
//
// It works from its own thread with posted messages only, so it answers a
// menu or box whichever thread of the process runs it (the messenger's
// window thread, the connection's reader, a plugin's dialog thread).

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zk::testbed::win32 {

struct ShownMenuItem {
    UINT id = 0;
    std::string label;  // Windows-1250
    bool separator = false;
    bool checked = false;
    bool grayed = false;
};

struct ShownMenu {
    int chosen = 0;  // the command the user chose, 0 when it closed the menu
    std::vector<ShownMenuItem> items;
};

struct ShownBox {
    std::string text;     // Windows-1250
    std::string caption;  // Windows-1250
    UINT type = 0;        // MB_ flags as the box shows them: buttons, icon, default button
    int answer = 0;       // the button the user pressed
};

class ScriptedUser {
  public:
    ScriptedUser() = default;
    ~ScriptedUser();
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    void Start();
    void Stop();

    // The choice for the next popup menu: a command, or 0 to close it.
    void QueueMenuChoice(int command);
    // The button for the next message box (IDOK, IDNO, ...).
    void QueueBoxAnswer(int button);

    std::vector<ShownMenu> Menus() const;
    std::vector<ShownBox> Boxes() const;

  private:
    void Watch();
    void AnswerMenu(HWND window);
    void AnswerBox(HWND window);
    // Waits, a bounded time, until the answered window has closed.
    void WaitUntilClosed(HWND window) const;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::deque<int> m_menuChoices;   // guarded by m_mutex
    std::deque<int> m_boxAnswers;    // guarded by m_mutex
    std::vector<ShownMenu> m_menus;  // guarded by m_mutex
    std::vector<ShownBox> m_boxes;   // guarded by m_mutex
};

}  // namespace zk::testbed::win32
