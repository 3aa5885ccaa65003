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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messenger/FrontEnd.h"

namespace zk::testbed::win32 {

using zk::testbed::ShownBox;
using zk::testbed::ShownMenu;
using zk::testbed::ShownMenuItem;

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
    // The next message box stays open until ReleaseHeldBox gives its button
    // (or a minute has passed: then its default button).
    void HoldNextBox();
    // False when no box is held open.
    bool ReleaseHeldBox(int button);
    // The box held open now.
    std::optional<ShownBox> HeldBox() const;
    // The next popup menu stays open, its loop running, until ReleaseHeldMenu
    // gives its choice (a command, or 0 to close it; or a minute has passed:
    // then it is closed).
    void HoldNextMenu();
    // False when no menu is held open.
    bool ReleaseHeldMenu(int command);
    // True while a menu is held open.
    bool MenuHeld() const;

    std::vector<ShownMenu> Menus() const;
    std::vector<ShownBox> Boxes() const;

  private:
    // The box held open, as the watching thread keeps it.
    struct HeldWindow {
        HWND window = nullptr;
        ShownBox shown;
        int answer = 0;  // its default button
        ULONGLONG deadline = 0;
    };

    // The menu held open, as the watching thread keeps it.
    struct HeldMenu {
        HWND window = nullptr;
        ULONGLONG deadline = 0;
    };

    void Watch();
    // Answers the menu, or starts holding it open (false: not answered now).
    bool AnswerMenu(HWND window, HeldMenu& held);
    // Chooses the held menu's item once it is given, or closes the menu when
    // the time is up; true when the menu is done with (answered, or gone).
    bool HeldMenuDone(HeldMenu& held);
    // Records the menu's items and the choice, and chooses it with keys (a
    // choice that cannot be reached closes the menu).
    void Choose(HWND window, int wanted);
    // Answers the box, or starts holding it open (false: not answered now).
    bool AnswerBox(HWND window, HeldWindow& held);
    // Presses the held box's button once it is given or the time is up;
    // true when the box is done with (answered, or gone).
    bool HeldBoxDone(HeldWindow& held);
    // Records the box with its answer and presses the button.
    void Press(HWND window, ShownBox shown, int answer);
    // Waits, a bounded time, until the answered window has closed.
    void WaitUntilClosed(HWND window) const;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::deque<int> m_menuChoices;     // guarded by m_mutex
    std::deque<int> m_boxAnswers;      // guarded by m_mutex
    bool m_holdNextBox = false;        // guarded by m_mutex
    std::optional<ShownBox> m_held;    // guarded by m_mutex
    std::optional<int> m_release;      // guarded by m_mutex
    bool m_holdNextMenu = false;       // guarded by m_mutex
    bool m_menuHeld = false;           // guarded by m_mutex
    std::optional<int> m_menuRelease;  // guarded by m_mutex
    std::vector<ShownMenu> m_menus;    // guarded by m_mutex
    std::vector<ShownBox> m_boxes;     // guarded by m_mutex
};

}  // namespace zk::testbed::win32
