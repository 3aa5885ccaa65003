// The dialog port on Linux: the templates against the Windows resource
// script, and dialogs of the stand-in desktop run by the posix adapter on a
// thread of their own while a script sends them input, as the end-to-end
// tests do through the messenger.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/ports/DialogTemplates.h"
#include "platform/Dialogs.h"
#include "platform/ResourceIds.h"
#include "platform/posix/PosixPlatform.h"

namespace zk::desktop {
// Readable failure messages.
void PrintTo(const DialogUnits& units, std::ostream* out) {
    *out << units.x << "," << units.y << " " << units.width << "x" << units.height;
}
// Both overloads live in zk::desktop so that gtest finds them by argument-dependent lookup when it
// prints values from a failed EXPECT_EQ.
void PrintTo(const Rect& rect, std::ostream* out) {
    *out << "(" << rect.left << "," << rect.top << ")-(" << rect.right << "," << rect.bottom << ")";
}
}  // namespace zk::desktop

namespace zk {
namespace {

using desktop::ControlKind;
using desktop::InputKind;
using desktop::InputOutcome;

// ---- The templates against res/zamkowiec.rc ------------------------------------

std::string ReadAll(const std::string& path) {
    // Binary mode keeps carriage returns, and Trim strips them later. If the file cannot be read,
    // the result is an empty text.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Strips spaces, tabs and carriage returns from both ends, so "  END\r" becomes "END". A text made
// only of blanks becomes empty.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The comma-separated fields of a statement, quotes kept whole.
std::vector<std::string> Fields(const std::string& text) {
    // The list starts with one empty field, so a text without commas gives one field and "a,,b"
    // gives three, the middle one empty. Quote characters toggle the quoted state and are kept in
    // the field. For example, "x, y", 5 splits into the quoted text and 5.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    for (std::string& field : fields) {
        field = Trim(field);
    }
    return fields;
}

// A quoted resource-script text as its bytes: "\n" a line feed, "" a quote.
std::string Unquote(const std::string& field) {
    // Only \n and doubled quotes are translated; other backslash pairs are copied as they are. The
    // loop stops before the closing quote, so field[i + 1] is always in range. For example,
    // "a""b\n" becomes a, a quote, b and a line feed.
    EXPECT_TRUE(field.size() >= 2 && field.front() == '"' && field.back() == '"') << field;
    std::string text;
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
        if (field[i] == '\\' && field[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else if (field[i] == '"' && field[i + 1] == '"') {
            text += '"';
            ++i;
        } else {
            text += field[i];
        }
    }
    return text;
}

// A style expression: the styles named, "NOT X" naming X as absent.
struct StyleSet {
    // Names prefixed with NOT are never stored, so Has is false both for a style that is negated
    // and for one that is not named at all.
    std::vector<std::string> present;
    bool Has(const std::string& style) const {
        return std::find(present.begin(), present.end(), style) != present.end();
    }
};
StyleSet Styles(const std::string& expression) {
    StyleSet styles;
    std::stringstream parts(expression);
    std::string part;
    while (std::getline(parts, part, '|')) {
        part = Trim(part);
        // rfind(prefix, 0) == 0 tests for a prefix. For example, "WS_CHILD | NOT WS_VISIBLE" gives
        // just WS_CHILD.
        if (!part.empty() && part.rfind("NOT ", 0) != 0) {
            styles.present.push_back(part);
        }
    }
    return styles;
}

// One dialog read from the script: the four numbers of its DIALOGEX line, the caption and style
// found before BEGIN, and one control per line up to END.
struct ScriptDialog {
    desktop::DialogUnits rect;
    std::string caption;
    StyleSet styles;
    std::vector<desktop::ControlTemplate> controls;
};

class ResourceScript {
  public:
    ResourceScript() {
        // Matches a define whose value is an integer, optionally negative or in parentheses. For
        // example, "#define X (-1)" maps X to -1. Defines whose value is not a plain integer are
        // skipped.
        const std::regex define(R"(#define\s+(\w+)\s+\(?(-?\d+)\)?)");
        const std::string header = ReadAll(std::string(ZK_RESOURCE_DIR) + "/resource.h");
        for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
            m_symbols[(*it)[1]] = std::stoi((*it)[2]);
        }
        // IDOK is set here after the header is read, so it overrides any define of the same name.
        m_symbols["IDOK"] = 1;
        // The lines are trimmed, so the prefix tests and the BEGIN and END comparisons in Dialog
        // ignore indentation and CRLF endings.
        std::stringstream lines(ReadAll(std::string(ZK_RESOURCE_DIR) + "/zamkowiec.rc"));
        for (std::string line; std::getline(lines, line);) {
            m_lines.push_back(Trim(line));
        }
    }

    // An unknown name fails the current test but returns 0, so parsing can go on and report
    // further mismatches.
    int Symbol(const std::string& name) const {
        const auto it = m_symbols.find(name);
        EXPECT_NE(it, m_symbols.end()) << name;
        return it == m_symbols.end() ? 0 : it->second;
    }

    // If the DIALOGEX line is not found, the test fails and an empty dialog is returned. Otherwise
    // each line between BEGIN and END is parsed as exactly one control statement.
    ScriptDialog Dialog(const std::string& name) const {
        ScriptDialog dialog;
        std::size_t i = 0;
        while (i < m_lines.size() && m_lines[i].rfind(name + " DIALOGEX ", 0) != 0) {
            ++i;
        }
        EXPECT_LT(i, m_lines.size()) << name;
        if (i == m_lines.size()) {
            return dialog;
        }
        // 10 is the length of " DIALOGEX ". For "IDD_ABOUT DIALOGEX 0, 0, 121, 89", the substring
        // is "0, 0, 121, 89", which gives x, y, width and height.
        const auto size = Fields(m_lines[i].substr(name.size() + 10));
        dialog.rect = {std::stoi(size[0]), std::stoi(size[1]), std::stoi(size[2]),
                       std::stoi(size[3])};
        for (++i; i < m_lines.size() && m_lines[i] != "BEGIN"; ++i) {
            if (m_lines[i].rfind("STYLE ", 0) == 0) {
                dialog.styles = Styles(m_lines[i].substr(6));
            } else if (m_lines[i].rfind("CAPTION ", 0) == 0) {
                dialog.caption = Unquote(m_lines[i].substr(8));
            }
        }
        for (++i; i < m_lines.size() && m_lines[i] != "END"; ++i) {
            dialog.controls.push_back(Control(m_lines[i]));
        }
        return dialog;
    }

  private:
    // Reads one control statement. Text controls have fields (text, id, x, y, w, h[, style]).
    // EDITTEXT and COMBOBOX have (id, x, y, w, h[, style]). CONTROL has (picture, id, class,
    // style, x, y, w, h). `at` is the index of the id field.
    desktop::ControlTemplate Control(const std::string& line) const {
        const std::string keyword = line.substr(0, line.find(' '));
        const auto fields = Fields(line.substr(keyword.size() + 1));
        desktop::ControlTemplate control;
        std::size_t at = 0;  // the first field after the text
        static const std::map<std::string, ControlKind> kTextKinds = {
            {"AUTOCHECKBOX", ControlKind::kAutoCheckBox},
            {"PUSHBUTTON", ControlKind::kPushButton},
            {"LTEXT", ControlKind::kStatic},
            {"GROUPBOX", ControlKind::kGroupBox},
        };
        StyleSet styles;
        if (const auto kind = kTextKinds.find(keyword); kind != kTextKinds.end()) {
            control.kind = kind->second;
            control.text = Unquote(fields.at(0));
            at = 1;
        } else if (keyword == "EDITTEXT" || keyword == "COMBOBOX") {
            control.kind = keyword == "EDITTEXT" ? ControlKind::kEdit : ControlKind::kComboBox;
        } else {
            EXPECT_EQ("CONTROL", keyword) << line;
            // CONTROL picture, id, class, style, x, y, width, height
            control.imageId = Symbol(fields.at(0));
            control.id = Symbol(fields.at(1));
            styles = Styles(fields.at(3));
            control.kind = styles.Has("SS_BITMAP") ? ControlKind::kBitmap : ControlKind::kIcon;
            EXPECT_TRUE(styles.Has("SS_BITMAP") || styles.Has("SS_ICON")) << line;
            control.rect = {std::stoi(fields.at(4)), std::stoi(fields.at(5)),
                            std::stoi(fields.at(6)), std::stoi(fields.at(7))};
            return control;
        }
        // For a text control, at is 1: the id is fields[1], the rectangle is fields[2..5] and the
        // optional style is fields[6]. For an edit control, every index is one less.
        control.id = Symbol(fields.at(at));
        control.rect = {std::stoi(fields.at(at + 1)), std::stoi(fields.at(at + 2)),
                        std::stoi(fields.at(at + 3)), std::stoi(fields.at(at + 4))};
        // If there is no style field, the set stays empty and the control gets no flags.
        if (fields.size() > at + 5) {
            styles = Styles(fields.at(at + 5));
        }
        // Only these five script styles map to desktop flags. Any other style in the script is
        // left out of the comparison.
        const std::pair<const char*, unsigned> flags[] = {
            {"WS_TABSTOP", desktop::kStyleTabStop},   {"WS_DISABLED", desktop::kStyleDisabled},
            {"ES_READONLY", desktop::kStyleReadOnly}, {"ES_UPPERCASE", desktop::kStyleUpperCase},
            {"CBS_SORT", desktop::kStyleSorted},
        };
        for (const auto& [name, flag] : flags) {
            if (styles.Has(name)) {
                control.styles |= flag;
            }
        }
        // The template has no flag for the list type, so this check requires every combo box in
        // the script to be a drop-down list.
        if (control.kind == ControlKind::kComboBox) {
            EXPECT_TRUE(styles.Has("CBS_DROPDOWNLIST"))
                << "the desktop's lists are drop-down lists";
        }
        return control;
    }

    // m_symbols maps names to values from resource.h, plus IDOK. m_lines holds the script's lines,
    // trimmed.
    std::map<std::string, int> m_symbols;
    std::vector<std::string> m_lines;
};

// Kinds are compared as number strings, so a mismatch prints both numeric values.
std::string KindName(ControlKind kind) {
    return std::to_string(static_cast<int>(kind));
}

TEST(DesktopDialogTemplates, MatchTheResourceScript) {
    const ResourceScript script;
    for (const char* name : {"IDD_SETTINGS", "IDD_ABOUT"}) {
        SCOPED_TRACE(name);
        const ScriptDialog expected = script.Dialog(name);
        // The template is looked up by the numeric id that the header gives the dialog's name.
        const desktop::DialogTemplate* ours = DesktopDialogTemplate(script.Symbol(name));
        ASSERT_NE(nullptr, ours);
        EXPECT_EQ(expected.rect, ours->rect);
        EXPECT_EQ(expected.caption, ours->caption);
        EXPECT_EQ(expected.styles.Has("WS_CAPTION"), ours->hasCaption);
        EXPECT_EQ(expected.styles.Has("WS_SYSMENU"), ours->hasCloseBox);
        EXPECT_EQ(std::string(kApplicationTitle), ours->module);
        // ASSERT stops the test if the counts differ, which keeps the index loop below inside both
        // vectors.
        ASSERT_EQ(expected.controls.size(), ours->controls.size());
        for (std::size_t i = 0; i < expected.controls.size(); ++i) {
            SCOPED_TRACE("control " + std::to_string(i) + ", id " +
                         std::to_string(expected.controls[i].id));
            const desktop::ControlTemplate& want = expected.controls[i];
            const desktop::ControlTemplate& have = ours->controls[i];
            EXPECT_EQ(want.id, have.id);
            EXPECT_EQ(KindName(want.kind), KindName(have.kind));
            EXPECT_EQ(want.text, have.text);
            EXPECT_EQ(want.rect, have.rect);
            EXPECT_EQ(want.styles, have.styles);
            EXPECT_EQ(want.imageId, have.imageId);
        }
    }
    // An id with no template gives null.
    EXPECT_EQ(nullptr, DesktopDialogTemplate(1234));
}

// ---- Dialogs run by the adapter --------------------------------------------------

constexpr int kWaitMs = 5000;

// What a dialog's code was told, in order ("init", "9008 clicked").
class Recorder : public DialogEvents {
  public:
    // When this is set, it replaces the default handling below, so OK and cancel end the dialog
    // only if this function does.
    std::function<void(DialogWindow&, int)> onCommand;  // extra work per command
    bool initResult = true;

    // Records the window's height in pixels as it is at OnInit, so a test can see that the dialog
    // was already sized by then.
    bool OnInit(DialogWindow& window) override {
        Add("init " + std::to_string(window.Rect().Height()));
        return initResult;
    }
    void OnCommand(DialogWindow& window, int controlId, ControlNotification notification) override {
        // Indexed by the notification's numeric value, in the order clicked, selchange, other.
        static const char* const kNames[] = {"clicked", "selchange", "other"};
        Add(std::to_string(controlId) + " " + kNames[static_cast<int>(notification)]);
        if (onCommand) {
            onCommand(window, controlId);
        } else if (controlId == kIdOk || controlId == kIdCancel) {
            window.End(controlId);  // the standard OK and cancel
        }
    }
    // Returns a copy under the lock, because dialog threads may append while the test reads.
    std::vector<std::string> Calls() {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    void Add(std::string call) {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class PosixDialogsTest : public testing::Test {
  protected:
    // Each test starts with an empty desktop, and CurrentPlatform() serves the posix adapter's
    // dialogs and message boxes.
    void SetUp() override {
        desktop::Reset();
        InstallPosixPlatform();
    }
    void TearDown() override {
        // EndAll first, so that any dialog left running, for example after a failed ASSERT,
        // returns from RunModal. Without it, the joins below could wait forever.
        CurrentPlatform().dialogs->EndAll();
        for (auto& thread : m_threads) {
            thread.join();
        }
        desktop::Reset();
    }

    // Runs the template on a thread of its own; its result arrives in the future.
    std::future<int> Open(int templateId, Recorder& events) {
        // The promise is held in a shared_ptr so the thread's lambda keeps it alive. events is
        // captured by reference, which is sound only because the Recorders are fixture members
        // joined in TearDown.
        auto result = std::make_shared<std::promise<int>>();
        std::future<int> future = result->get_future();
        m_threads.emplace_back([templateId, &events, result] {
            result->set_value(CurrentPlatform().dialogs->RunModal(templateId, events));
        });
        return future;
    }

    // The result of a dialog run by Open; -999 when it has not ended in time.
    static int Result(std::future<int>& result) {
        // -999 cannot be confused with kIdOk, kIdCancel or the -1 that an unknown template
        // returns.
        if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
            return -999;
        }
        return result.get();
    }

    // Hands one input to the dialog and waits up to timeoutMs for the dialog's thread to deal with
    // it. The result reports the outcome and how many characters were taken.
    static desktop::InputResult Send(desktop::Window dialog, InputKind kind, int control = 0,
                                     const std::string& text = {}, int timeoutMs = kWaitMs) {
        return desktop::SendDialogInput(dialog, desktop::DialogInput{kind, control, text},
                                        timeoutMs);
    }
    static desktop::Window Control(desktop::Window dialog, int id) {
        return desktop::Child(dialog, id);
    }

    // The dialogs' code; they outlive the dialogs' threads.
    Recorder m_settings;
    Recorder m_about;
    // Threads started by Open. TearDown joins them before the Recorders they use are destroyed.
    std::vector<std::thread> m_threads;
};

// Formats the result as "outcome/taken", so a failed EXPECT_EQ shows both parts. For example,
// kHandled with 5 characters taken prints its number, a slash and 5.
std::string Outcome(const desktop::InputResult& result) {
    return std::to_string(static_cast<int>(result.outcome)) + "/" + std::to_string(result.taken);
}
std::string Handled(int taken = 0) {
    return Outcome({InputOutcome::kHandled, taken});
}
std::string Refused(InputOutcome outcome) {
    return Outcome({outcome, 0});
}

// The dialog made from template 9000: its size in pixels, its controls and
// their states, and the first tab stop focused.
TEST_F(PosixDialogsTest, SettingsDialogIsMadeFromItsTemplate) {
    Recorder& events = m_settings;
    auto result = Open(kSettingsDialogTemplate, events);
    // Waits up to kWaitMs for a shown dialog made from this template, and gives null if none
    // appears.
    const desktop::Window dialog = desktop::WaitForDialog(kSettingsDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, dialog);
    // 327 x 260 dialog units: 491 x 423 pixels inside a border and a caption.
    EXPECT_EQ((desktop::Rect{0, 0, 493, 444}), desktop::WindowRect(dialog));
    // OnInit ran once, and the dialog already had its full 444-pixel height at that point.
    EXPECT_EQ((std::vector<std::string>{"init 444"}), events.Calls());
    // #32770 is the class name that the window system gives dialog windows.
    EXPECT_EQ("#32770", desktop::ClassName(dialog));
    // Focus starts on the first control that has WS_TABSTOP.
    EXPECT_EQ(Control(dialog, kIdPluginActive), desktop::Focus(dialog));
    EXPECT_EQ((desktop::Rect{123, 338, 123 + 330, 338 + 20}),
              desktop::WindowRect(Control(dialog, kIdContactFingerprint)));
    EXPECT_EQ("Button", desktop::ClassName(Control(dialog, kIdProtectActiveAttacks)));
    EXPECT_EQ("ComboBox", desktop::ClassName(Control(dialog, kIdContactList)));
    // WS_DISABLED in the script leaves this control disabled from the start.
    EXPECT_FALSE(desktop::IsWindowEnabled(Control(dialog, kIdUnsignedMarker)));
    const auto envelope = desktop::DescribeIcon(desktop::Image(Control(dialog, kIdIconPlain)));
    ASSERT_TRUE(envelope);
    EXPECT_EQ("zamkowiec", envelope->owner);
    EXPECT_EQ(9016, envelope->resourceId);

    // Clicking the close box counts as cancel, and the default Recorder ends the dialog with
    // kIdCancel. After that the window is gone and no dialog is listed as shown.
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClose)));
    EXPECT_EQ(kIdCancel, Result(result));
    EXPECT_FALSE(desktop::IsWindow(dialog));
    EXPECT_TRUE(desktop::ShownDialogs().empty());
}

// Input is applied to the control as the window system does and then handed
// to the dialog's code on its thread; what a control refuses never reaches
// the code.
TEST_F(PosixDialogsTest, InputReachesTheDialogsCodeOrIsRefused) {
    Recorder& events = m_settings;
    // onOwnThread stays true only if every command is handled on a thread other than the test's.
    const std::thread::id test = std::this_thread::get_id();
    std::atomic<bool> onOwnThread{true};
    // This handler ends the dialog only on OK. Escape's cancel command is recorded but does not
    // end it, so the Enter that follows still reaches the dialog.
    events.onCommand = [&](DialogWindow& window, int controlId) {
        onOwnThread = onOwnThread && std::this_thread::get_id() != test;
        if (controlId == kIdOk) {
            window.End(kIdOk);
        }
    };
    auto result = Open(kSettingsDialogTemplate, events);
    const desktop::Window dialog = desktop::WaitForDialog(kSettingsDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, dialog);
    const desktop::Window marker = Control(dialog, kIdUnencryptedMarker);
    // With the limit at 5, typing "abcdefg" takes 5 characters, and the "h" that follows takes
    // none because the edit is full.
    ASSERT_TRUE(desktop::LimitText(marker, 5));
    ASSERT_TRUE(desktop::AddListEntry(Control(dialog, kIdContactList), "Ola"));
    ASSERT_TRUE(desktop::AddListEntry(Control(dialog, kIdContactList), "ala"));

    struct Case {
        InputKind kind;
        int control;
        const char* text;
        std::string outcome;
    };
    const Case cases[] = {
        {InputKind::kClick, kIdPluginActive, "", Handled()},
        {InputKind::kClick, kIdAbout, "", Handled()},
        {InputKind::kType, kIdUnencryptedMarker, "abcdefg", Handled(5)},
        {InputKind::kType, kIdUnencryptedMarker, "h", Handled(0)},  // full: no change
        {InputKind::kClear, kIdUnencryptedMarker, "", Handled()},
        {InputKind::kChoose, kIdContactList, "Ola", Handled()},
        {InputKind::kChoose, kIdContactList, "Ewa", Refused(InputOutcome::kNoEntry)},
        {InputKind::kType, kIdContactFingerprint, "x", Refused(InputOutcome::kReadOnly)},
        {InputKind::kType, kIdUnsignedMarker, "x", Refused(InputOutcome::kControlDisabled)},
        {InputKind::kClick, kIdStatic, "", Refused(InputOutcome::kNotApplicable)},
        {InputKind::kClick, 4242, "", Refused(InputOutcome::kNoControl)},
        {InputKind::kEscape, 0, "", Handled()},
        {InputKind::kEnter, 0, "", Handled()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.control));
        EXPECT_EQ(c.outcome, Outcome(Send(dialog, c.kind, c.control, c.text)));
    }
    EXPECT_EQ(kIdOk, Result(result));
    EXPECT_TRUE(onOwnThread);
    // Refused inputs add nothing here. Typing "h" into the full edit also adds nothing: only the
    // typing that took 5 characters and the clear produce the two "9016 other" entries. Escape
    // arrives as command 2 and Enter as command 1.
    EXPECT_EQ((std::vector<std::string>{"init 444", "9008 clicked", "9010 clicked", "9016 other",
                                        "9016 other", "9014 selchange", "2 clicked", "1 clicked"}),
              events.Calls());
    // Once the dialog has ended, input to it is refused as kNoDialog.
    EXPECT_EQ(Refused(InputOutcome::kNoDialog), Outcome(Send(dialog, InputKind::kEnter)));
}

TEST_F(PosixDialogsTest, ControlsHoldTheirState) {
    Recorder& events = m_settings;
    auto result = Open(kSettingsDialogTemplate, events);
    const desktop::Window dialog = desktop::WaitForDialog(kSettingsDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, dialog);
    const desktop::Window check = Control(dialog, kIdProtectActiveAttacks);
    EXPECT_FALSE(desktop::IsChecked(check));
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClick, kIdProtectActiveAttacks)));
    EXPECT_TRUE(desktop::IsChecked(check)) << "an automatic check box ticks itself";

    // A sorted list sorts without regard to case; the chosen entry stays
    // chosen when another is put before it.
    const desktop::Window list = Control(dialog, kIdContactList);
    // The list sorts with no regard to case. Choosing an entry and then adding one that sorts
    // before it must keep the same entry chosen.
    for (const char* entry : {"ola", "Ewa", "ala", "Bartek"}) {
        ASSERT_TRUE(desktop::AddListEntry(list, entry));
    }
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kChoose, kIdContactList, "Ewa")));
    ASSERT_TRUE(desktop::AddListEntry(list, "Adam"));
    EXPECT_EQ((std::vector<std::string>{"Adam", "ala", "Bartek", "Ewa", "ola"}),
              desktop::ListEntries(list));
    EXPECT_EQ("Ewa", desktop::ChosenListEntry(list));
    // Choosing an entry that is not in the list fails and also clears the current choice.
    EXPECT_FALSE(desktop::ChooseListEntry(list, "nobody"));
    EXPECT_EQ(std::nullopt, desktop::ChosenListEntry(list));

    // Pictures and the dialog's icons; moving the window.
    const desktop::Icon padlock = desktop::CreateIcon("zamkowiec", 9013);
    EXPECT_TRUE(desktop::SetImage(Control(dialog, kIdIconEncrypted), padlock));
    // Only picture controls accept an image, so the list refuses it.
    EXPECT_FALSE(desktop::SetImage(list, padlock));
    EXPECT_EQ(padlock, desktop::Image(Control(dialog, kIdIconEncrypted)));
    // MoveWindow takes left, top, right and bottom, and WindowRect returns the same four values.
    EXPECT_TRUE(desktop::MoveWindow(dialog, {5, 6, 100, 200}));
    EXPECT_EQ((desktop::Rect{5, 6, 100, 200}), desktop::WindowRect(dialog));

    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kEscape)));
    EXPECT_EQ(kIdCancel, Result(result));
}

// The About box opened from a handler is modal over the settings dialog: the
// click that opened it returns once it is shown, the settings dialog refuses
// input until it closes, and the box has no close box.
TEST_F(PosixDialogsTest, NestedDialogIsModalOverItsOwner) {
    Recorder& about = m_about;
    // Ends the box with whichever command arrives, so Enter (command 1) gives kIdOk.
    about.onCommand = [](DialogWindow& window, int controlId) { window.End(controlId); };
    Recorder& settings = m_settings;
    std::promise<int> aboutResult;
    std::future<int> aboutFuture = aboutResult.get_future();
    // The nested RunModal runs inside OnCommand on the settings dialog's thread. Send for the
    // click still returns once the box is shown, well before this handler returns.
    settings.onCommand = [&](DialogWindow& window, int controlId) {
        if (controlId == kIdAbout) {
            aboutResult.set_value(CurrentPlatform().dialogs->RunModal(kAboutDialogTemplate, about));
        } else if (controlId == kIdCancel) {
            window.End(kIdCancel);
        }
    };
    auto result = Open(kSettingsDialogTemplate, settings);
    const desktop::Window dialog = desktop::WaitForDialog(kSettingsDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, dialog);

    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClick, kIdAbout)));
    // A timeout of 0: the box must already be shown when the click's Send returns.
    const desktop::Window box = desktop::WaitForDialog(kAboutDialogTemplate, 0);
    ASSERT_NE(nullptr, box) << "shown by the time the click returned";
    // 121 x 89 dialog units: 182 x 145 pixels inside a border, no caption.
    EXPECT_EQ((desktop::Rect{0, 0, 184, 147}), desktop::WindowRect(box));
    const auto shown = desktop::ShownDialogs();
    ASSERT_EQ(2u, shown.size());
    // The owner is listed first and stays disabled while the box runs. The box names the settings
    // dialog as its owner.
    EXPECT_FALSE(shown[0].enabled);
    EXPECT_EQ(dialog, shown[1].owner);
    EXPECT_EQ(Refused(InputOutcome::kDialogDisabled),
              Outcome(Send(dialog, InputKind::kClick, kIdPluginActive)));
    EXPECT_EQ(Refused(InputOutcome::kNoCloseBox), Outcome(Send(box, InputKind::kClose)));

    EXPECT_EQ(Handled(), Outcome(Send(box, InputKind::kEnter)));
    // The nested RunModal has returned kIdOk, so the settings dialog is enabled again and takes
    // the close that follows.
    EXPECT_EQ(kIdOk, Result(aboutFuture));
    EXPECT_TRUE(desktop::IsWindowEnabled(dialog));
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClose)));
    EXPECT_EQ(kIdCancel, Result(result));
    EXPECT_EQ((std::vector<std::string>{"init 147", "1 clicked"}), about.Calls());
}

// A box shown through the message-box port on a dialog's thread (the settings
// thread's boxes) is owned by the innermost dialog there; one shown on any
// other thread has none.
TEST_F(PosixDialogsTest, BoxesOnADialogsThreadAreOwnedByIt) {
    Recorder& about = m_about;
    Recorder& settings = m_settings;
    about.onCommand = [](DialogWindow& window, int controlId) {
        // Shown on the thread where the About box runs nested, so this box is owned by the About
        // box, the innermost dialog there.
        CurrentPlatform().messageBoxes->Show("from the About box");
        window.End(controlId);
    };
    settings.onCommand = [&](DialogWindow& window, int controlId) {
        if (controlId == kIdAbout) {
            CurrentPlatform().messageBoxes->Show("from the settings dialog");
            static_cast<void>(CurrentPlatform().dialogs->RunModal(kAboutDialogTemplate, about));
        } else if (controlId == kIdCancel) {
            window.End(kIdCancel);
        }
    };
    auto result = Open(kSettingsDialogTemplate, settings);
    const desktop::Window dialog = desktop::WaitForDialog(kSettingsDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClick, kIdAbout)));
    const desktop::Window box = desktop::WaitForDialog(kAboutDialogTemplate, 0);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(Handled(), Outcome(Send(box, InputKind::kEnter)));
    // Shown from the test's own thread, which runs no dialog, so this box has no owner.
    CurrentPlatform().messageBoxes->Show("from elsewhere");
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClose)));
    EXPECT_EQ(kIdCancel, Result(result));

    const auto boxes = desktop::ShownMessageBoxes();
    // The boxes are recorded in the order they were shown: from settings, from the About box, then
    // from the test.
    ASSERT_EQ(3u, boxes.size());
    EXPECT_EQ(dialog, boxes[0].owner);
    EXPECT_EQ(box, boxes[1].owner);
    EXPECT_EQ(nullptr, boxes[2].owner);
}

// EndAll (at unload, from another thread) ends every running dialog, nested
// ones too, without calling their code again.
TEST_F(PosixDialogsTest, EndAllEndsEveryDialog) {
    Recorder& about = m_about;
    Recorder& settings = m_settings;
    std::promise<int> aboutResult;
    std::future<int> aboutFuture = aboutResult.get_future();
    // Any command opens the About box, so this handler never ends the settings dialog itself. Only
    // EndAll can end it.
    settings.onCommand = [&](DialogWindow&, int) {
        aboutResult.set_value(CurrentPlatform().dialogs->RunModal(kAboutDialogTemplate, about));
    };
    auto result = Open(kSettingsDialogTemplate, settings);
    const desktop::Window dialog = desktop::WaitForDialog(kSettingsDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(Handled(), Outcome(Send(dialog, InputKind::kClick, kIdAbout)));
    ASSERT_NE(nullptr, desktop::WaitForDialog(kAboutDialogTemplate, kWaitMs));

    // Called from the test thread, EndAll makes both RunModal calls return kIdCancel. The settings
    // Recorder gets no command for it, so its calls stay at the two made before.
    CurrentPlatform().dialogs->EndAll();
    EXPECT_EQ(kIdCancel, Result(aboutFuture));
    EXPECT_EQ(kIdCancel, Result(result));
    EXPECT_TRUE(desktop::ShownDialogs().empty());
    EXPECT_EQ((std::vector<std::string>{"init 444", "9010 clicked"}), settings.Calls());
}

// A dialog that ends while it is initialised is never shown; an input that
// its thread does not handle in time is given up.
TEST_F(PosixDialogsTest, DialogEndedAtInitIsNeverShownAndSlowInputTimesOut) {
    // Ends the dialog inside OnInit. RunModal then returns kIdCancel on the calling thread, and
    // the dialog is never shown.
    struct EndsAtInit : DialogEvents {
        bool OnInit(DialogWindow& window) override {
            window.End(kIdCancel);
            return false;
        }
        void OnCommand(DialogWindow&, int, ControlNotification) override {}
    } endsAtInit;
    EXPECT_EQ(kIdCancel, CurrentPlatform().dialogs->RunModal(kAboutDialogTemplate, endsAtInit));
    EXPECT_EQ(nullptr, desktop::WaitForDialog(kAboutDialogTemplate, 0));
    // A template id with no template makes RunModal return -1.
    EXPECT_EQ(-1, CurrentPlatform().dialogs->RunModal(1234, endsAtInit));

    Recorder& slow = m_about;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks until release is set. The shared_future is copied into the lambda so it
    // can wait on it.
    slow.onCommand = [released](DialogWindow& window, int controlId) {
        released.wait();
        window.End(controlId);
    };
    auto result = Open(kAboutDialogTemplate, slow);
    const desktop::Window box = desktop::WaitForDialog(kAboutDialogTemplate, kWaitMs);
    ASSERT_NE(nullptr, box);
    // The 50 ms wait runs out while the handler is blocked, so the input is reported as kTimedOut.
    // The Enter is still delivered, though: after release, the handler ends the box with command
    // 1, and the result is kIdOk.
    EXPECT_EQ(Refused(InputOutcome::kTimedOut), Outcome(Send(box, InputKind::kEnter, 0, {}, 50)));
    release.set_value();
    EXPECT_EQ(kIdOk, Result(result));
}

}  // namespace
}  // namespace zk
