// The dialog layer on a fake dialog port: data exchange in both directions,
// the length validation that stops an exchange at its field, standard OK and
// cancel, the message map's routing, control bindings, and dialogs refused
// while the layer closes them.

#include "settings/DialogBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeDialogs.h"

namespace zk {
namespace {

using test::FakeDialogWindow;

// These are arbitrary ids that only need to be distinct from each other. kTemplate is the key
// under which Run queues scripts in the fake port.
constexpr int kTemplate = 77;
constexpr int kList = 10;
constexpr int kPicture = 11;
constexpr int kCheck = 20;
constexpr int kShort = 30;  // at most 5 characters
constexpr int kAfter = 40;
constexpr int kButton = 50;

// A made-up handle value that is never drawn. It is only compared after passing through
// CStatic::SetIcon into the fake control.
IconHandle SomeIcon() {
    return reinterpret_cast<IconHandle>(std::uintptr_t{0x4242});
}

// Covers each binding kind: two control bindings, a check box, a validated edit followed by an
// unvalidated one, and a combo box string. calls records, in order, which overrides and handlers
// ran.
class TestDialog : public CDialog {
  public:
    TestDialog() : CDialog(kTemplate) {}

    CComboBox m_list;
    CStatic m_picture;
    int m_check = 3;  // any value but 0 shows checked
    std::string m_short = "abc";
    std::string m_after = "after";
    std::string m_entry = "b";
    std::vector<std::string> calls;

    // Reachable for the tests.
    using CDialog::OnCancel;
    using CDialog::OnOK;

  protected:
    // The list is filled before UpdateData(false), so DDX_CBString can find "b" among the entries
    // and select it (chosen 1). The true returned here is what the fake stores as initResult.
    bool OnInitDialog() override {
        calls.push_back("init");
        (void)CDialog::OnInitDialog();  // binds the controls
        m_list.AddString("a");
        m_list.AddString("b");
        m_picture.SetIcon(SomeIcon());
        (void)UpdateData(false);
        return true;
    }
    // Order matters here. DDV_MaxChars follows kShort's DDX_Text, so a failure there stops the
    // exchange before kAfter and kList are taken over, which the too-long test relies on.
    void DoDataExchange(CDataExchange& dx) override {
        DDX_Control(dx, kList, m_list);
        DDX_Control(dx, kPicture, m_picture);
        DDX_Check(dx, kCheck, m_check);
        DDX_Text(dx, kShort, m_short);
        DDV_MaxChars(dx, m_short, 5);
        DDX_Text(dx, kAfter, m_after);
        DDX_CBString(dx, kList, m_entry);
    }
    // Entries match on control and notification together. The cast lets a TestDialog member
    // function sit in the base's table of DialogHandler.
    std::span<const MessageMapEntry> GetMessageMap() const override {
        static constexpr MessageMapEntry kMap[] = {
            {kButton, ControlNotification::kClicked,
             static_cast<DialogHandler>(&TestDialog::OnButton)},
            {kList, ControlNotification::kSelectionChanged,
             static_cast<DialogHandler>(&TestDialog::OnPick)},
        };
        return kMap;
    }

  private:
    void OnButton() { calls.push_back("button"); }
    void OnPick() { calls.push_back("pick"); }
};

class DialogBaseTest : public testing::Test {
  protected:
    // AllowDialogs is a static call, so it undoes a CloseAllDialogs left by another test; TearDown
    // repeats it so the next test also starts open. onCreate marks kCheck as a check box so that
    // Click toggles it.
    void SetUp() override {
        CDialog::AllowDialogs();
        m_fake.dialogs.onCreate = [](FakeDialogWindow& window) {
            window.controls[kCheck].checkBox = true;
        };
    }
    void TearDown() override { CDialog::AllowDialogs(); }

    // Runs the dialog with these steps; the window it ran in.
    FakeDialogWindow& Run(std::vector<test::DialogStep> steps, int* result = nullptr) {
        // The script is queued under the template and taken by the next RunModal, which DoModal
        // reaches through the port that m_fake installed.
        m_fake.dialogs.Script(kTemplate, std::move(steps));
        const int ended = m_dialog.DoModal();
        if (result != nullptr) {
            *result = ended;
        }
        // Last is the window just made. The fake keeps owning it, so the returned reference stays
        // valid for the rest of the test.
        return *m_fake.dialogs.Last();
    }

    // Declared before m_dialog, so the fake port is installed for the dialog's whole life and is
    // removed only after the dialog is destroyed.
    test::FakeDialogsInstalled m_fake;
    TestDialog m_dialog;
};

TEST_F(DialogBaseTest, InitialisationPutsTheMembersIntoTheControls) {
    const FakeDialogWindow& window = Run({});
    EXPECT_TRUE(window.initResult) << "the focus goes to the first control";
    EXPECT_EQ((std::vector<std::string>{"init"}), m_dialog.calls);
    const auto& controls = window.controls;
    EXPECT_TRUE(controls.at(kCheck).checked);
    EXPECT_EQ("abc", controls.at(kShort).text);
    EXPECT_EQ(5, controls.at(kShort).limit) << "the length validation limits typing";
    EXPECT_EQ(-1, controls.at(kAfter).limit);
    EXPECT_EQ("after", controls.at(kAfter).text);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), controls.at(kList).entries);
    EXPECT_EQ(1, controls.at(kList).chosen) << "the entry equal to the member";
    EXPECT_EQ(SomeIcon(), controls.at(kPicture).icon);
    EXPECT_EQ(nullptr, m_dialog.GetWindow()) << "no window outside a run";
}

TEST_F(DialogBaseTest, OkTakesTheControlsOverAndEnds) {
    int result = 0;
    // Typing "defgh" after "abc" hits the limit of 5 set at initialisation, so the fake keeps
    // "abcde". Clicking kCheck toggles it from checked to unchecked, which the exchange turns into
    // m_check 0.
    Run({
            [](FakeDialogWindow& w, DialogEvents& e) { w.Type(e, kShort, "defgh"); },
            [](FakeDialogWindow& w, DialogEvents& e) { w.Type(e, kAfter, "!"); },
            [](FakeDialogWindow& w, DialogEvents& e) { w.Click(e, kCheck); },
            [](FakeDialogWindow& w, DialogEvents& e) { w.Choose(e, kList, "a"); },
            [](FakeDialogWindow& w, DialogEvents& e) { w.Click(e, kIdOk); },
        },
        &result);
    EXPECT_EQ(kIdOk, result);
    EXPECT_EQ(0, m_dialog.m_check);
    EXPECT_EQ("abcde", m_dialog.m_short) << "typing stopped at the limit";
    EXPECT_EQ("after!", m_dialog.m_after);
    EXPECT_EQ("a", m_dialog.m_entry);
}

// A text longer than its limit (put there by the program, not typed) fails:
// the standard message, the focus on the field, the fields after it not taken
// over, and OK keeps the dialog open until it is shortened.
TEST_F(DialogBaseTest, TooLongTextFailsAndStopsTheExchangeAtItsField) {
    // Set before the run, so the text already exceeds the limit at initialisation. The fake's Type
    // refuses to grow such a text but never shortens it.
    m_dialog.m_short = "1234567";
    int result = 0;
    const FakeDialogWindow& window =
        Run({
                [](FakeDialogWindow& w, DialogEvents& e) {
                    w.Type(e, kShort, "8");  // full: refused
                    w.Type(e, kAfter, "!");
                    // OK runs the exchange, which fails at kShort, shows the message and leaves
                    // the dialog running.
                    w.Click(e, kIdOk);
                    EXPECT_FALSE(w.endResult);
                },
                [this](FakeDialogWindow& w, DialogEvents&) {
                    EXPECT_EQ("1234567", m_dialog.m_short) << "taken as it is";
                    EXPECT_EQ("after", m_dialog.m_after) << "behind the failed field";
                    EXPECT_EQ(kShort, w.focus);
                    // The test's own failing exchange adds the second copy of the message.
                    EXPECT_FALSE(m_dialog.UpdateData(true));
                    // Shortened directly in the fake, bypassing Type, so the next OK passes
                    // validation.
                    w.controls[kShort].text = "12345";
                },
                [](FakeDialogWindow& w, DialogEvents& e) { w.Click(e, kIdOk); },
            },
            &result);
    EXPECT_EQ(kIdOk, result);
    EXPECT_EQ((std::vector<std::string>{"Please enter no more than 5 characters.",
                                        "Please enter no more than 5 characters."}),
              window.messages);
    EXPECT_EQ("12345", m_dialog.m_short);
    EXPECT_EQ("after!", m_dialog.m_after);
}

TEST_F(DialogBaseTest, CancelEndsWithoutTakingAnythingOver) {
    int result = 0;
    Run({
            [](FakeDialogWindow& w, DialogEvents& e) { w.Type(e, kAfter, "!"); },
            [](FakeDialogWindow& w, DialogEvents& e) { w.Click(e, kCheck); },
            [](FakeDialogWindow& w, DialogEvents& e) { w.Click(e, kIdCancel); },
        },
        &result);
    EXPECT_EQ(kIdCancel, result);
    EXPECT_EQ("after", m_dialog.m_after);
    // 3 rather than 0 shows that Cancel did no exchange: an exchange after the toggle would have
    // written 0.
    EXPECT_EQ(3, m_dialog.m_check);
}

TEST_F(DialogBaseTest, MessageMapRoutesByControlAndNotification) {
    struct Case {
        int control;
        ControlNotification notification;
        const char* reached;  // null: nothing
    };
    // Each pair that shares only the control or only the notification with a map entry must reach
    // no handler. kIdOk and kIdCancel with a notification other than a click must not end the
    // dialog.
    const Case cases[] = {
        {kButton, ControlNotification::kClicked, "button"},
        {kButton, ControlNotification::kSelectionChanged, nullptr},
        {kList, ControlNotification::kSelectionChanged, "pick"},
        {kList, ControlNotification::kClicked, nullptr},
        {kAfter, ControlNotification::kOther, nullptr},  // an edit's change
        {kIdOk, ControlNotification::kOther, nullptr},
        {kIdCancel, ControlNotification::kSelectionChanged, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        m_dialog.calls.clear();
        // The command is sent directly rather than through Click, so no check box toggles and the
        // notification is exactly the one chosen.
        const FakeDialogWindow& window = Run({[&c](FakeDialogWindow& w, DialogEvents& e) {
            e.OnCommand(w, c.control, c.notification);
        }});
        std::vector<std::string> expected = {"init"};
        if (c.reached != nullptr) {
            expected.emplace_back(c.reached);
        }
        EXPECT_EQ(expected, m_dialog.calls);
        EXPECT_FALSE(window.endResult);
    }
}

TEST_F(DialogBaseTest, NothingRunsWithoutThePortOrOutsideARun) {
    // Outside a run there is no window, so the exchange fails, and AddString and EndDialog have
    // nothing to act on.
    EXPECT_FALSE(m_dialog.UpdateData(true));
    m_dialog.m_list.AddString("x");  // never bound: does nothing
    m_dialog.EndDialog(kIdOk);
    Platform& platform = CurrentPlatform();
    Dialogs* installed = platform.dialogs;
    // With no port installed, DoModal returns -1 without initialising. The port is put back right
    // away so the fixture's FakeDialogsInstalled restores the state it saved.
    platform.dialogs = nullptr;
    EXPECT_EQ(-1, m_dialog.DoModal());
    platform.dialogs = installed;
    EXPECT_TRUE(m_dialog.calls.empty());
}

// At unload the layer ends every dialog: the port's EndAll for the running
// ones, no new one afterwards, and one being opened at that moment ends at
// its initialisation without running the dialog's own.
TEST_F(DialogBaseTest, ClosingEndsDialogsBeingOpenedAndRefusesNewOnes) {
    // CloseAllDialogs runs after the fake window exists but before OnInit. The window ends with
    // kIdCancel and initResult false, and EndAll is called exactly once.
    m_fake.dialogs.beforeInit = [] { CDialog::CloseAllDialogs(); };
    const FakeDialogWindow& window = Run({});
    EXPECT_EQ(kIdCancel, window.endResult);
    EXPECT_FALSE(window.initResult);
    EXPECT_TRUE(m_dialog.calls.empty());
    EXPECT_EQ(1, m_fake.dialogs.EndAllCalls());

    m_fake.dialogs.beforeInit = nullptr;
    // Still closed: DoModal returns -1 before reaching RunModal, so no second window is made.
    EXPECT_EQ(-1, m_dialog.DoModal());
    EXPECT_EQ(1u, m_fake.dialogs.Windows().size()) << "the port was not asked";

    CDialog::AllowDialogs();
    Run({});
    EXPECT_EQ((std::vector<std::string>{"init"}), m_dialog.calls);
}

}  // namespace
}  // namespace zk
