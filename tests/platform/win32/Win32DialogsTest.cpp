// The dialog port over the plugin's real templates (the settings dialog 9000
// and the About box 9015): the controls read back what was set, commands from
// controls and keys reach the dialog's code with their notification, End's
// result comes back from RunModal, EndAll ends running dialogs from any
// thread, message boxes and nested dialogs included, without calling their
// code again, and a dialog or message box opened on a thread that runs a
// dialog is owned by that dialog, which is disabled meanwhile.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Win32TestSupport.h"
#include "platform/Dialogs.h"
#include "platform/win32/Win32Platform.h"
#include "resource.h"  // res/: the resource and control identifiers

namespace zk {
namespace {

// "łódź Łukasz" in Windows-1250, and as the wide functions show it.
constexpr char kPolish[] = "\xb3\xf3\x64\x9f \xa3ukasz";
constexpr wchar_t kPolishWide[] = L"\u0142\u00f3d\u017a \u0141ukasz";

// One call that reached OnCommand: the control and the notification it was sent with.
struct Command {
    int controlId;
    ControlNotification notification;
    bool operator==(const Command&) const = default;
};

// The dialog's code, scripted per test. Records every call.
class ScriptedEvents : public DialogEvents {
  public:
    // Defaults, so a test scripts only the calls it cares about. With the default OnInit nothing
    // ends the dialog, which then runs until a command or EndAll ends it.
    std::function<bool(DialogWindow&)> onInit = [](DialogWindow&) { return true; };
    std::function<void(DialogWindow&, const Command&)> onCommand = [](DialogWindow&,
                                                                      const Command&) {};

    // Counts the call and publishes the handle before the script runs. Other threads wait for a
    // non-null handle as the sign that the dialog is up. Tests check the count to see that OnInit
    // ran once, or not at all.
    bool OnInit(DialogWindow& window) override {
        inits.fetch_add(1);
        handle.store(reinterpret_cast<HWND>(window.Handle()));
        return onInit(window);
    }
    void OnCommand(DialogWindow& window, int controlId, ControlNotification notification) override {
        // The command is recorded, and the lock released, before the script runs. A script that
        // blocks in a message box or a nested RunModal has then already been counted, and it holds
        // no lock while it waits.
        const Command command{controlId, notification};
        {
            const std::lock_guard lock(mutex);
            commands.push_back(command);
        }
        onCommand(window, command);
    }
    // Returns a copy taken under the lock, because OnCommand may push from a dialog thread while
    // the test thread reads.
    std::vector<Command> Commands() {
        const std::lock_guard lock(mutex);
        return commands;
    }

    std::atomic<int> inits{0};
    std::atomic<HWND> handle{nullptr};

  private:
    std::mutex mutex;
    std::vector<Command> commands;
};

// SetUpTestSuite runs before any fixture is constructed, so the win32 ports are installed by the
// time the dialogs member reads CurrentPlatform().
class Win32DialogsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::InstallWin32ForTest(); }

    Dialogs& dialogs = *CurrentPlatform().dialogs;
};

// The dialog's child with that identifier, or null when the template has none.
HWND Control(DialogWindow& window, int controlId) {
    return GetDlgItem(reinterpret_cast<HWND>(window.Handle()), controlId);
}

// Template 4321 is not among the resources, so RunModal gives -1 without creating a window, and
// OnInit is never called.
TEST_F(Win32DialogsTest, ADialogWithoutTemplateIsNotCreated) {
    ScriptedEvents events;
    EXPECT_EQ(-1, dialogs.RunModal(4321, events));
    EXPECT_EQ(0, events.inits.load());
}

// End may be called from inside OnInit, and its value comes back from RunModal as given. Both
// kIdOk and an arbitrary 77 are checked, on two different templates with the same events object.
TEST_F(Win32DialogsTest, EndsWithTheResultGivenToEnd) {
    ScriptedEvents events;
    events.onInit = [](DialogWindow& window) {
        window.End(kIdOk);
        return true;
    };
    EXPECT_EQ(kIdOk, dialogs.RunModal(IDD_SETTINGS, events));
    EXPECT_EQ(1, events.inits.load());
    events.onInit = [](DialogWindow& window) {
        window.End(77);
        return true;
    };
    EXPECT_EQ(77, dialogs.RunModal(IDD_ABOUT, events));
}

// Runs the settings dialog, does `check` in its OnInit, and ends it.
void InSettingsDialog(Dialogs& dialogs, const std::function<void(DialogWindow&)>& check) {
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ScriptedEvents events;
    events.onInit = [&](DialogWindow& window) {
        check(window);
        window.End(kIdOk);
        return true;
    };
    ASSERT_EQ(kIdOk, dialogs.RunModal(IDD_SETTINGS, events));
}

TEST_F(Win32DialogsTest, TheDialogIsARealDialogWindow) {
    InSettingsDialog(dialogs, [](DialogWindow& window) {
        HWND dialog = reinterpret_cast<HWND>(window.Handle());
        // "#32770" is the system's dialog class. No dialog runs on this thread when the settings
        // dialog opens, so it gets no owner.
        ASSERT_TRUE(IsWindow(dialog));
        wchar_t className[16] = {};
        GetClassNameW(dialog, className, 16);
        EXPECT_EQ(std::wstring(L"#32770"), className);
        EXPECT_EQ(nullptr, GetWindow(dialog, GW_OWNER)) << "no owner window";
    });
}

// The texts of the templates (UTF-16 in the resources) show their Polish
// letters whatever the system's ANSI code page, and the dialogs take the
// shell's dialog font (DS_SHELLFONT with "MS Shell Dlg", which has them),
// not the bitmap "MS Sans Serif" of a Western Windows, which has not.
TEST_F(Win32DialogsTest, TemplateTextsKeepThePolishLettersInTheShellFont) {
    // One expected text per template. The settings dialog appears twice, with two of its texts.
    struct Case {
        int templateId;
        std::wstring text;  // the start of a static text of the template
    };
    const Case cases[] = {
        {IDD_SETTINGS, L"W\u0142asny fingerprint:"},
        {IDD_SETTINGS, L"Legenda - symbole w oknie rozmowy z dan\u0105 osob\u0105 oznaczaj\u0105:"},
        {IDD_ABOUT, L"Autorzy: zesp\u00f3\u0142 Zamkowca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateId);
        ScriptedEvents events;
        std::vector<std::wstring> texts;
        std::wstring face;
        events.onInit = [&](DialogWindow& window) {
            const auto dialog = reinterpret_cast<HWND>(window.Handle());
            // Walks the dialog's direct children and reads each text through the wide functions,
            // so the check does not depend on the ANSI code page.
            for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                texts.push_back(test::WindowTextW(child));
            }
            // Stays zeroed when WM_GETFONT gives no font, which leaves the face empty and fails
            // the check below.
            LOGFONTW font{};
            if (const auto handle =
                    reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0))) {
                GetObjectW(handle, sizeof font, &font);
            }
            face = font.lfFaceName;
            window.End(kIdOk);
            return true;
        };
        ASSERT_EQ(kIdOk, dialogs.RunModal(c.templateId, events));
        // A static text may go on past the expected start, so a prefix is enough.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::wstring& text) {
            return text.starts_with(c.text);
        }));
        EXPECT_NE(L"MS Sans Serif", face);
        EXPECT_FALSE(face.empty());
    }
}

TEST_F(Win32DialogsTest, CheckBoxesAndTexts) {
    InSettingsDialog(dialogs, [](DialogWindow& window) {
        // The check box is read back both through the port and straight from Windows, so
        // SetChecked is shown to change the real button.
        window.SetChecked(IDC_PLUGIN_ACTIVE, true);
        EXPECT_TRUE(window.IsChecked(IDC_PLUGIN_ACTIVE));
        EXPECT_EQ(BST_CHECKED,
                  IsDlgButtonChecked(reinterpret_cast<HWND>(window.Handle()), IDC_PLUGIN_ACTIVE));
        window.SetChecked(IDC_PLUGIN_ACTIVE, false);
        EXPECT_FALSE(window.IsChecked(IDC_PLUGIN_ACTIVE));

        // The dialog's Windows-1250 text shows as the Polish letters it is,
        // and reads back as the same bytes.
        window.SetText(IDC_UNENCRYPTED_MARKER, kPolish);
        EXPECT_EQ(kPolish, window.Text(IDC_UNENCRYPTED_MARKER));
        EXPECT_EQ(kPolishWide, test::WindowTextW(Control(window, IDC_UNENCRYPTED_MARKER)));
        // Typing is limited; setting is not.
        window.LimitText(IDC_UNENCRYPTED_MARKER, 4);
        // The limit of 4 is what EM_GETLIMITTEXT reports. The longer text set next still reads
        // back whole, because only typing is limited.
        EXPECT_EQ(4, SendMessageW(Control(window, IDC_UNENCRYPTED_MARKER), EM_GETLIMITTEXT, 0, 0));
        window.SetText(IDC_UNENCRYPTED_MARKER, "<niekodowana>");
        EXPECT_EQ("<niekodowana>", window.Text(IDC_UNENCRYPTED_MARKER));
        window.SetText(IDC_UNENCRYPTED_MARKER, "");
        EXPECT_EQ("", window.Text(IDC_UNENCRYPTED_MARKER));
    });
}

TEST_F(Win32DialogsTest, ComboBoxChoosesTheEntryEqualToTheText) {
    InSettingsDialog(dialogs, [](DialogWindow& window) {
        // Cleared first, so the count is exactly the four entries added here.
        window.ClearList(IDC_CONTACT_LIST);
        for (const char* name : {"Zenek", "ania", "Ania", kPolish}) {
            window.AddListEntry(IDC_CONTACT_LIST, name);
        }
        HWND combo = Control(window, IDC_CONTACT_LIST);
        EXPECT_EQ(4, SendMessageW(combo, CB_GETCOUNT, 0, 0));
        // Before any choice the list has no selection, which reads as an empty text.
        EXPECT_EQ("", window.ChosenListEntry(IDC_CONTACT_LIST));
        // Entries that differ only in case are told apart.
        for (const char* name : {"Ania", "ania", "Zenek", kPolish}) {
            SCOPED_TRACE(name);
            window.ChooseListEntry(IDC_CONTACT_LIST, name);
            EXPECT_EQ(name, window.ChosenListEntry(IDC_CONTACT_LIST));
        }
        // "ANIA" equals no entry. The earlier choice is dropped, the port reads "" and the combo
        // box reports no selection (CB_ERR).
        window.ChooseListEntry(IDC_CONTACT_LIST, "ANIA");
        EXPECT_EQ("", window.ChosenListEntry(IDC_CONTACT_LIST));
        EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_GETCURSEL, 0, 0));
        window.ClearList(IDC_CONTACT_LIST);
        EXPECT_EQ(0, SendMessageW(combo, CB_GETCOUNT, 0, 0));
    });
}

TEST_F(Win32DialogsTest, UnknownControlsReadEmptyAndIgnoreSetters) {
    // An identifier that no control of the template has. Every setter is a no-op, and the getters
    // give false and empty texts.
    constexpr int kNoSuchControl = 4242;
    InSettingsDialog(dialogs, [](DialogWindow& window) {
        window.SetChecked(kNoSuchControl, true);
        window.SetText(kNoSuchControl, "x");
        window.LimitText(kNoSuchControl, 5);
        window.AddListEntry(kNoSuchControl, "x");
        window.ChooseListEntry(kNoSuchControl, "x");
        window.SetControlIcon(kNoSuchControl, nullptr);
        window.FocusControl(kNoSuchControl);
        EXPECT_FALSE(window.IsChecked(kNoSuchControl));
        EXPECT_EQ("", window.Text(kNoSuchControl));
        EXPECT_EQ("", window.ChosenListEntry(kNoSuchControl));
    });
}

TEST_F(Win32DialogsTest, IconsGeometryAndFocus) {
    // Loaded before the dialog runs and destroyed only after it has ended, so the dialog never
    // shows a destroyed icon.
    IconHandle padlock = CurrentPlatform().icons->Load(IDI_ENCRYPTED);
    ASSERT_NE(nullptr, padlock);
    InSettingsDialog(dialogs, [&](DialogWindow& window) {
        HWND dialog = reinterpret_cast<HWND>(window.Handle());
        window.SetControlIcon(IDC_ICON_ENCRYPTED, padlock);
        EXPECT_EQ(reinterpret_cast<LRESULT>(padlock),
                  SendMessageW(Control(window, IDC_ICON_ENCRYPTED), STM_GETICON, 0, 0));
        window.SetBigIcon(padlock);
        EXPECT_EQ(reinterpret_cast<LRESULT>(padlock),
                  SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));

        // The settings dialog cuts its height when the protection is off.
        const ScreenRect before = window.Rect();
        RECT real{};
        ASSERT_TRUE(GetWindowRect(dialog, &real));
        EXPECT_EQ((ScreenRect{real.left, real.top, real.right, real.bottom}), before);
        // More than 125 pixels high, so the shortened rectangle still has a positive height.
        ASSERT_GT(before.Height(), 125);
        ScreenRect shorter = before;
        shorter.bottom -= 125;
        // Move applies the rectangle exactly: Rect afterwards equals it.
        window.Move(shorter);
        EXPECT_EQ(shorter, window.Rect());

        // The dialog runs on this thread, so GetFocus, which answers for the calling thread, sees
        // the focused control.
        window.FocusControl(IDC_UNENCRYPTED_MARKER);
        EXPECT_EQ(Control(window, IDC_UNENCRYPTED_MARKER), GetFocus());
    });
    CurrentPlatform().icons->Destroy(padlock);
}

// ---- Commands ----------------------------------------------------------------

struct CommandCase {
    // Also the test's name, made alphanumeric by the name generator below.
    const char* what;
    // Makes the input happen, from inside OnInit (posted: it arrives once the
    // dialog's message loop runs).
    std::function<void(HWND dialog)> input;
    // The single command OnCommand must see.
    Command expected;
};

// Derives from the fixture to share the installed ports and the dialogs member.
class DialogCommandTest : public Win32DialogsTest,
                          public ::testing::WithParamInterface<CommandCase> {};

// The input is posted from OnInit and arrives once the message loop runs. The first command ends
// the dialog with 55. A result of 55, and not kIdCancel or kIdOk, shows that the input went
// through OnCommand rather than closing the dialog some other way, and End stops any later
// command.
TEST_P(DialogCommandTest, ReachesTheDialogsCodeWithItsNotification) {
    const CommandCase& c = GetParam();
    ScriptedEvents events;
    events.onInit = [&](DialogWindow& window) {
        c.input(reinterpret_cast<HWND>(window.Handle()));
        return true;
    };
    // The first command ends the dialog with a result of its own.
    events.onCommand = [](DialogWindow& window, const Command&) { window.End(55); };
    EXPECT_EQ(55, dialogs.RunModal(IDD_SETTINGS, events));
    ASSERT_EQ(1u, events.Commands().size());
    EXPECT_EQ(c.expected.controlId, events.Commands()[0].controlId);
    EXPECT_EQ(c.expected.notification, events.Commands()[0].notification);
}

// A key goes to the focused control, as a real key press would, and to the dialog itself when
// nothing has the focus.
void PostKey(HWND dialog, UINT key) {
    HWND focus = GetFocus();
    PostMessageW(focus != nullptr ? focus : dialog, WM_KEYDOWN, key, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DialogCommandTest,
    ::testing::Values(
        CommandCase{"Escape", [](HWND dialog) { PostKey(dialog, VK_ESCAPE); },
                    Command{kIdCancel, ControlNotification::kClicked}},
        CommandCase{"Enter", [](HWND dialog) { PostKey(dialog, VK_RETURN); },
                    Command{kIdOk, ControlNotification::kClicked}},
        CommandCase{"close box",
                    [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); },
                    Command{kIdCancel, ControlNotification::kClicked}},
        CommandCase{"OK button",
                    [](HWND dialog) { PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); },
                    Command{kIdOk, ControlNotification::kClicked}},
        CommandCase{"check box click",
                    [](HWND dialog) {
                        // BM_CLICK makes the check box send its own BN_CLICKED to the dialog.
                        PostMessageW(GetDlgItem(dialog, IDC_PLUGIN_ACTIVE), BM_CLICK, 0, 0);
                    },
                    Command{IDC_PLUGIN_ACTIVE, ControlNotification::kClicked}},
        CommandCase{"list choice",
                    [](HWND dialog) {
                        // Posted as the combo box would send it, so the test does not depend on
                        // opening the list.
                        PostMessageW(
                            dialog, WM_COMMAND, MAKEWPARAM(IDC_CONTACT_LIST, CBN_SELCHANGE),
                            reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_CONTACT_LIST)));
                    },
                    Command{IDC_CONTACT_LIST, ControlNotification::kSelectionChanged}},
        CommandCase{"edit change",
                    [](HWND dialog) {
                        // EN_CHANGE has no notification of its own in the port and arrives as
                        // kOther.
                        PostMessageW(
                            dialog, WM_COMMAND, MAKEWPARAM(IDC_UNENCRYPTED_MARKER, EN_CHANGE),
                            reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_UNENCRYPTED_MARKER)));
                    },
                    Command{IDC_UNENCRYPTED_MARKER, ControlNotification::kOther}}),
    [](const ::testing::TestParamInfo<CommandCase>& param) {
        // Test names may hold only letters, digits and underscores, so "close box" becomes
        // "close_box".
        std::string name;
        for (const char* p = param.param.what; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

// ---- EndAll ------------------------------------------------------------------

TEST_F(Win32DialogsTest, EndAllWithoutDialogsDoesNothing) {
    // EndAll with no dialog running leaves nothing behind that would end the next dialog.
    dialogs.EndAll();
    // A dialog started afterwards runs as usual.
    ScriptedEvents events;
    events.onInit = [](DialogWindow& window) {
        window.End(kIdOk);
        return true;
    };
    EXPECT_EQ(kIdOk, dialogs.RunModal(IDD_ABOUT, events));
}

// A dialog running on a thread of its own, as the settings dialog does.
class DialogThread {
  public:
    // Members are initialized in declaration order, and m_thread is declared last. The atomics the
    // thread writes therefore exist before it starts. RunModal's result is stored before m_done,
    // so once done is seen the result is final.
    DialogThread(Dialogs& dialogs, int templateId, ScriptedEvents& events)
        : m_thread([&dialogs, templateId, &events, this] {
              m_threadId.store(GetCurrentThreadId());
              m_result.store(dialogs.RunModal(templateId, events));
              m_done.store(true);
          }) {}
    // Joins a thread that WaitDone did not join. This blocks until the dialog's RunModal returns.
    ~DialogThread() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Joins only once the body has finished. A wait that times out leaves the thread to the
    // destructor.
    bool WaitDone() {
        const bool done = test::WaitUntil([&] { return m_done.load(); });
        if (done) {
            m_thread.join();
        }
        return done;
    }
    int Result() const { return m_result.load(); }
    DWORD ThreadId() const { return m_threadId.load(); }

  private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_result{0};
    std::atomic<DWORD> m_threadId{0};
    std::thread m_thread;
};

// Waiting for the handle ensures EndAll reaches a running dialog; with none running it does
// nothing. The dialog ends with kIdCancel, and OnCommand is never called.
TEST_F(Win32DialogsTest, EndAllFromAnotherThreadEndsTheDialogWithCancel) {
    ScriptedEvents events;
    DialogThread running(dialogs, IDD_SETTINGS, events);
    ASSERT_TRUE(test::WaitUntil([&] { return events.handle.load() != nullptr; }));
    dialogs.EndAll();
    ASSERT_TRUE(running.WaitDone()) << "the dialog did not end";
    EXPECT_EQ(kIdCancel, running.Result());
    EXPECT_TRUE(events.Commands().empty()) << "no command reaches an ended dialog";
}

// The dialog's handler blocks in ShowMessage. EndAll must close that box, let the handler return
// and end the dialog with kIdCancel. The handler's own End(kIdOk) comes afterwards and does not
// change the result.
TEST_F(Win32DialogsTest, EndAllClosesAMessageBoxTheDialogShows) {
    ScriptedEvents events;
    std::atomic<bool> boxReturned{false};
    events.onInit = [](DialogWindow& window) {
        PostMessageW(reinterpret_cast<HWND>(window.Handle()), WM_COMMAND,
                     MAKEWPARAM(IDC_MORE_ABOUT_ATTACKS, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Control(window, IDC_MORE_ABOUT_ATTACKS)));
        return true;
    };
    events.onCommand = [&](DialogWindow& window, const Command&) {
        window.ShowMessage(kPolish);
        boxReturned.store(true);
        window.End(kIdOk);  // too late: the dialog was ended for unload
    };
    DialogThread running(dialogs, IDD_SETTINGS, events);
    HWND box = nullptr;
    ASSERT_TRUE(test::WaitUntil([&] {
        HWND dialog = events.handle.load();
        // The box is assigned inside the predicate, so the handle found survives the wait. The
        // search is on the dialog's thread, under the dialog as owner.
        return dialog != nullptr && (box = test::FindMessageBox(running.ThreadId(), dialog));
    })) << "no message box appeared";
    const test::BoxTexts texts = test::ReadMessageBox(box);
    // The caption is the application title, the module name without extension.
    EXPECT_EQ(L"platform_win32_test", texts.caption);
    EXPECT_EQ(kPolishWide, texts.text);

    dialogs.EndAll();
    ASSERT_TRUE(running.WaitDone()) << "the dialog did not end";
    EXPECT_TRUE(boxReturned.load());
    EXPECT_EQ(kIdCancel, running.Result());
    EXPECT_EQ(1u, events.Commands().size());
}

// The About box runs modally inside the settings dialog's OnCommand, on the same thread. A single
// EndAll ends both with kIdCancel, inner first, since the outer RunModal returns only after the
// handler does. The About box gets no command, and the settings dialog gets only the About click.
TEST_F(Win32DialogsTest, EndAllEndsNestedDialogs) {
    ScriptedEvents about;
    ScriptedEvents settings;
    std::atomic<int> aboutResult{0};
    settings.onInit = [](DialogWindow& window) {
        PostMessageW(reinterpret_cast<HWND>(window.Handle()), WM_COMMAND,
                     MAKEWPARAM(IDC_ABOUT, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Control(window, IDC_ABOUT)));
        return true;
    };
    settings.onCommand = [&](DialogWindow&, const Command&) {
        aboutResult.store(dialogs.RunModal(IDD_ABOUT, about));
    };
    DialogThread running(dialogs, IDD_SETTINGS, settings);
    ASSERT_TRUE(test::WaitUntil([&] { return about.handle.load() != nullptr; }));
    dialogs.EndAll();
    ASSERT_TRUE(running.WaitDone()) << "the dialogs did not end";
    EXPECT_EQ(kIdCancel, aboutResult.load());
    EXPECT_EQ(kIdCancel, running.Result());
    EXPECT_TRUE(about.Commands().empty());
    EXPECT_EQ(1u, settings.Commands().size());
}

// EndAll called from the dialog's own handler already decides the result. The End(kIdOk) that
// follows does not override it, so RunModal gives kIdCancel.
TEST_F(Win32DialogsTest, EndAllFromTheDialogsOwnHandler) {
    ScriptedEvents events;
    events.onInit = [](DialogWindow& window) {
        PostMessageW(reinterpret_cast<HWND>(window.Handle()), WM_COMMAND,
                     MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return true;
    };
    events.onCommand = [&](DialogWindow& window, const Command&) {
        dialogs.EndAll();
        window.End(kIdOk);
    };
    EXPECT_EQ(kIdCancel, dialogs.RunModal(IDD_SETTINGS, events));
    EXPECT_EQ(1u, events.Commands().size());
}

// ---- Owners --------------------------------------------------------------------

// A click that the dialog's code gets as a command once its loop runs.
void PostClick(DialogWindow& window, int controlId) {
    // Posted, so it arrives as a command once the dialog's loop runs, not during OnInit.
    PostMessageW(reinterpret_cast<HWND>(window.Handle()), WM_COMMAND,
                 MAKEWPARAM(controlId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(window, controlId)));
}

// The About box opened from the settings dialog is owned by it, and the
// settings dialog takes no input until the About box has closed.
TEST_F(Win32DialogsTest, NestedDialogIsOwnedByTheDialogItOpensFrom) {
    ScriptedEvents settings;
    ScriptedEvents about;
    HWND settingsWindow = nullptr;
    HWND aboutOwner = nullptr;
    bool enabledUnderAbout = true;
    bool enabledAfterAbout = false;
    settings.onInit = [&](DialogWindow& window) {
        settingsWindow = reinterpret_cast<HWND>(window.Handle());
        PostClick(window, IDC_ABOUT);
        return true;
    };
    // Reads the owner and the settings dialog's state while the About box is open, then closes it
    // at once.
    about.onInit = [&](DialogWindow& window) {
        aboutOwner = GetWindow(reinterpret_cast<HWND>(window.Handle()), GW_OWNER);
        enabledUnderAbout = IsWindowEnabled(settingsWindow) != FALSE;
        window.End(kIdOk);
        return true;
    };
    settings.onCommand = [&](DialogWindow& window, const Command&) {
        EXPECT_EQ(kIdOk, dialogs.RunModal(IDD_ABOUT, about));
        // Read after the nested RunModal has returned: the settings dialog must be enabled again.
        enabledAfterAbout = IsWindowEnabled(settingsWindow) != FALSE;
        window.End(kIdOk);
    };
    ASSERT_EQ(kIdOk, dialogs.RunModal(IDD_SETTINGS, settings));
    ASSERT_EQ(1, about.inits.load());
    EXPECT_EQ(settingsWindow, aboutOwner);
    EXPECT_FALSE(enabledUnderAbout) << "the settings dialog takes input under the About box";
    EXPECT_TRUE(enabledAfterAbout);
}

// A message box that the settings thread shows through the message-box port
// (a failed save on OK) is owned by the dialog that runs on that thread, as
// the dialog's own boxes are: the dialog is disabled until the box closes.
TEST_F(Win32DialogsTest, SettingsThreadsMessageBoxesAreOwnedByItsDialog) {
    ScriptedEvents events;
    std::atomic<bool> enabledAfterBox{false};
    events.onInit = [](DialogWindow& window) {
        PostClick(window, IDOK);
        return true;
    };
    events.onCommand = [&](DialogWindow& window, const Command&) {
        CurrentPlatform().messageBoxes->Show(kPolish);
        enabledAfterBox.store(IsWindowEnabled(reinterpret_cast<HWND>(window.Handle())) != FALSE);
        window.End(kIdOk);
    };
    DialogThread running(dialogs, IDD_SETTINGS, events);
    HWND box = nullptr;
    // Waits for a box owned by the dialog. If none appears, any box of that thread is answered
    // instead, so the dialog thread can finish rather than stay blocked.
    const bool owned = test::WaitUntil([&] {
        HWND dialog = events.handle.load();
        return dialog != nullptr && (box = test::FindMessageBox(running.ThreadId(), dialog));
    });
    EXPECT_TRUE(owned) << "no message box owned by the dialog appeared";
    if (owned) {
        EXPECT_EQ(events.handle.load(), GetWindow(box, GW_OWNER));
        EXPECT_FALSE(IsWindowEnabled(events.handle.load()));
        EXPECT_EQ(kPolishWide, test::ReadMessageBox(box).text);
        // Posting a click on OK answers the box. Show then returns, the handler reads the dialog's
        // state and ends it with kIdOk.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else if ((box = test::FindMessageBox(running.ThreadId(), nullptr))) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    ASSERT_TRUE(running.WaitDone()) << "the dialog did not end";
    EXPECT_EQ(kIdOk, running.Result());
    EXPECT_TRUE(enabledAfterBox.load());
}

}  // namespace
}  // namespace zk
