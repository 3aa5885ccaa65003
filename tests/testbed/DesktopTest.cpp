// The stand-in desktop: windows, icons, edit limits, the clipboard, and the
// popup menus and message boxes whose answers a script gives.

#include "desktop/Desktop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zk::desktop {
namespace {

// The desktop keeps one shared state: windows, clipboard, scripted answers and shown popups and
// boxes. Resetting it before and after each test keeps one test's leftovers out of the next.
class DesktopTest : public testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
};

TEST_F(DesktopTest, WindowsFormATreeAndDestroyingOneTakesItsChildren) {
    const Window dialog = CreateWindow("#32770", "Ala (123)");
    const Window history = CreateWindow("RICHEDIT", "", dialog, 1021);
    const Window input = CreateWindow("Edit", "", dialog, 1022);
    // This control shares id 1022 with input, so Child's lookup by id has to choose the one made
    // first.
    const Window second = CreateWindow("Button", "", dialog, 1022);
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(ClassName(dialog), "#32770");
    EXPECT_EQ(WindowText(dialog), "Ala (123)");
    EXPECT_EQ(Parent(input), dialog);
    EXPECT_EQ(Parent(dialog), nullptr);
    EXPECT_EQ(Child(dialog, 1022), input) << "the first child with the id, in creation order";
    EXPECT_EQ(Child(dialog, 9999), nullptr);
    EXPECT_EQ(ControlId(history), 1021);
    EXPECT_EQ(Children(dialog), (std::vector<Window>{history, input, second}));
    // 999999 names no window, so creating a child under it gives null instead of a window.
    EXPECT_EQ(CreateWindow("Edit", "", reinterpret_cast<Window>(std::uintptr_t{999999}), 1),
              nullptr)
        << "a parent that does not exist";

    EXPECT_TRUE(DestroyWindow(input));
    EXPECT_EQ(Child(dialog, 1022), second);
    // Destroying the dialog also destroys history and second. The loop checks that all three
    // handles are dead: no class, and text cannot be set.
    EXPECT_TRUE(DestroyWindow(dialog));
    for (const Window gone : {dialog, history, second}) {
        EXPECT_FALSE(IsWindow(gone));
        EXPECT_EQ(ClassName(gone), "");
        EXPECT_FALSE(SetWindowText(gone, "x"));
    }
    // A second destroy of the same handle fails.
    EXPECT_FALSE(DestroyWindow(dialog));
    // A destroyed window's handle goes to the next window made, the latest
    // destroyed first: a stale handle may name another window, as on Windows.
    const Window next = CreateWindow("#32770", "");
    EXPECT_EQ(next, second);
    EXPECT_EQ(ClassName(second), "#32770");
    // The reused handle is second's, so dialog's handle stays dead.
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DesktopTest, IconsKeepTheirOriginAndWindowsKeepTheirIcons) {
    const Window dialog = CreateWindow("#32770", "");
    const Icon own = CreateIcon("messenger", 128);
    const Icon padlock = CreateIcon("zamkowiec", 9013);

    EXPECT_EQ(GetIcon(dialog, IconSize::kSmall), nullptr);
    // SetIcon hands back the icon it replaced, which is null the first time.
    EXPECT_EQ(SetIcon(dialog, IconSize::kSmall, own), nullptr);
    EXPECT_EQ(SetIcon(dialog, IconSize::kSmall, padlock), own) << "WM_SETICON returns the old icon";
    EXPECT_EQ(GetIcon(dialog, IconSize::kSmall), padlock);
    EXPECT_EQ(GetIcon(dialog, IconSize::kBig), nullptr) << "the sizes are separate";

    const auto info = DescribeIcon(padlock);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->owner, "zamkowiec");
    EXPECT_EQ(info->resourceId, 9013);

    // Destroying an icon works once, and after that it has no description.
    EXPECT_TRUE(DestroyIcon(padlock));
    EXPECT_FALSE(DestroyIcon(padlock));
    EXPECT_FALSE(DescribeIcon(padlock).has_value());
    EXPECT_EQ(GetIcon(dialog, IconSize::kSmall), padlock) << "the window keeps the stale handle";
    EXPECT_FALSE(DescribeIcon(nullptr).has_value());
}

TEST_F(DesktopTest, EditControlsHonourTheirLimitWhenTyped) {
    const Window dialog = CreateWindow("#32770", "");
    const Window input = CreateWindow("Edit", "", dialog, 1022);
    // A new edit control starts at kDefaultTextLimit until LimitText changes it.
    EXPECT_EQ(TextLimit(input), kDefaultTextLimit);

    ASSERT_TRUE(LimitText(input, 1356));
    EXPECT_EQ(TypeText(input, std::string(1000, 'a')), 1000);
    // 1000 + 356 = 1356, the limit. The second typing takes only the 356 characters that still
    // fit, and the third takes none.
    EXPECT_EQ(TypeText(input, std::string(1000, 'b')), 356) << "the rest is refused";
    EXPECT_EQ(TypeText(input, "c"), 0);
    EXPECT_EQ(WindowText(input).size(), 1356u);

    // Lowering the limit keeps the text; setting it (WM_SETTEXT) is not bound.
    ASSERT_TRUE(LimitText(input, 10));
    EXPECT_EQ(WindowText(input).size(), 1356u);
    EXPECT_TRUE(SetWindowText(input, std::string(20, 'd')));
    EXPECT_EQ(WindowText(input), std::string(20, 'd'));

    // A limit of zero stands for kLargestTextLimit.
    ASSERT_TRUE(LimitText(input, 0));
    EXPECT_EQ(TextLimit(input), kLargestTextLimit);
}

TEST_F(DesktopTest, OnlyEditControlsHaveALimit) {
    struct Case {
        const char* className;
        bool isEdit;
    };
    // Edit controls are recognised by class name regardless of case, and the RichEdit variants
    // count. "Editor" does not count, so a name merely starting with Edit is not enough.
    for (const Case c :
         {Case{"Edit", true}, Case{"EDIT", true}, Case{"RICHEDIT", true}, Case{"RichEdit20A", true},
          Case{"#32770", false}, Case{"Editor", false}, Case{"Button", false}}) {
        SCOPED_TRACE(c.className);
        const Window window = CreateWindow(c.className, "");
        EXPECT_EQ(LimitText(window, 5), c.isEdit);
        // Non-edit windows answer -1 to both TextLimit and TypeText, and false to LimitText and
        // AppendText.
        EXPECT_EQ(TextLimit(window), c.isEdit ? 5 : -1);
        EXPECT_EQ(TypeText(window, "abcdefg"), c.isEdit ? 5 : -1);
        EXPECT_EQ(AppendText(window, "xyz"), c.isEdit);
    }
}

TEST_F(DesktopTest, TheWindowUnderTheCursorGoesWithTheWindow) {
    const Window dialog = CreateWindow("#32770", "");
    const Window history = CreateWindow("RICHEDIT", "", dialog, 1021);
    // No window is under the cursor until MoveCursor puts one there.
    EXPECT_EQ(WindowAtCursor(), nullptr);
    MoveCursor(history);
    EXPECT_EQ(WindowAtCursor(), history);
    DestroyWindow(dialog);
    // Destroying the parent also clears the cursor's window, because its child went with it.
    EXPECT_EQ(WindowAtCursor(), nullptr);
}

TEST_F(DesktopTest, ClipboardHoldsTextUnlessAnotherProgramHoldsIt) {
    std::string text = "unchanged";
    // When the clipboard is empty, reading fails and leaves the out argument unchanged.
    EXPECT_FALSE(GetClipboardText(text));
    EXPECT_EQ(text, "unchanged");

    ASSERT_TRUE(SetClipboardText("first"));
    ASSERT_TRUE(GetClipboardText(text));
    EXPECT_EQ(text, "first");

    // HoldClipboard stands in for another program keeping the clipboard open. Reads and writes
    // both fail, and the earlier text survives until the hold is released.
    HoldClipboard(true);
    EXPECT_FALSE(GetClipboardText(text));
    EXPECT_FALSE(SetClipboardText("second"));
    HoldClipboard(false);
    ASSERT_TRUE(GetClipboardText(text));
    EXPECT_EQ(text, "first");

    // After clearing, reading fails as it did at the start.
    ClearClipboard();
    EXPECT_FALSE(GetClipboardText(text));
}

TEST_F(DesktopTest, PopupMenusAnswerWithTheScriptedChoice) {
    struct Case {
        const char* name;
        std::optional<int> scripted;
        unsigned flags;
        int returned;
        int chosen;
        bool refused;
    };
    // returned is what TrackPopupMenu gives back. chosen is the id recorded for the shown menu. A
    // scripted id naming a grayed or missing item is refused and yields 0. Without kTpmReturnCmd
    // the call returns 1, even on cancel, while the chosen id is still recorded.
    const Case cases[] = {
        {"enabled item", 1333, kTpmReturnCmd, 1333, 1333, false},
        {"checked item", 1334, kTpmReturnCmd, 1334, 1334, false},
        {"cancel", 0, kTpmReturnCmd, 0, 0, false},
        {"no answer scripted", std::nullopt, kTpmReturnCmd, 0, 0, false},
        {"greyed item", 1335, kTpmReturnCmd, 0, 0, true},
        {"no such item", 4242, kTpmReturnCmd, 0, 0, true},
        {"without TPM_RETURNCMD", 1333, 0, 1, 1333, false},
        {"cancel without TPM_RETURNCMD", 0, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, because the fixture resets only once per test and ShownPopups must
        // hold exactly this case's menu.
        Reset();
        const Window owner = CreateWindow("#32770", "");
        const Menu menu = CreatePopupMenu();
        // Five items, in order: 100, a separator at index 1, 1333, checked 1334 at index 3, and
        // grayed 1335 at index 4.
        ASSERT_TRUE(AppendMenu(menu, kMfString, 100, "Kopiuj"));
        ASSERT_TRUE(AppendMenu(menu, kMfSeparator, 0, ""));
        ASSERT_TRUE(AppendMenu(menu, kMfString, 1333, "Send"));
        ASSERT_TRUE(AppendMenu(menu, kMfChecked, 1334, "Off"));
        ASSERT_TRUE(AppendMenu(menu, kMfGrayed, 1335, "Decrypt"));
        if (c.scripted) {
            ScriptPopupChoice(*c.scripted);
        }
        // The cursor position 10, 20 does not take part in choosing.
        EXPECT_EQ(TrackPopupMenu(menu, c.flags, 10, 20, owner), c.returned);
        const auto shown = ShownPopups();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].chosen, c.chosen);
        EXPECT_EQ(shown[0].choiceRefused, c.refused);
        EXPECT_EQ(shown[0].owner, owner);
        ASSERT_EQ(shown[0].items.size(), 5u);
        EXPECT_TRUE(shown[0].items[1].IsSeparator());
        EXPECT_TRUE(shown[0].items[3].IsChecked());
        EXPECT_TRUE(shown[0].items[4].IsGrayed());
    }
}

TEST_F(DesktopTest, PopupAnswersAreTakenInOrderAndOnlyByShownMenus) {
    const Window owner = CreateWindow("#32770", "");
    const Menu menu = CreatePopupMenu();
    AppendMenu(menu, kMfString, 1, "one");
    AppendMenu(menu, kMfString, 2, "two");
    // Submenu items cannot be appended, so the menu keeps its two items.
    EXPECT_FALSE(AppendMenu(menu, kMfPopup, 3, "submenu"));

    // Scripted choices form a queue: 2 is answered first, then 1.
    ScriptPopupChoice(2);
    ScriptPopupChoice(1);
    // Neither this call nor the next shows anything, and neither uses up a scripted choice, since
    // the first shown menu still answers 2.
    EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0, 0, nullptr), 0) << "no owner: not shown";
    EXPECT_EQ(
        TrackPopupMenu(reinterpret_cast<Menu>(std::uintptr_t{999999}), kTpmReturnCmd, 0, 0, owner),
        0);
    EXPECT_TRUE(ShownPopups().empty());
    EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0, 0, owner), 2);
    EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0, 0, owner), 1);
    // With the queue empty, a shown menu answers 0, as if cancelled.
    EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 0, 0, owner), 0);
    EXPECT_TRUE(DestroyMenu(menu));
    // A destroyed menu lists no items and refuses further appends.
    EXPECT_TRUE(MenuItems(menu).empty());
    EXPECT_FALSE(AppendMenu(menu, kMfString, 4, "gone"));
}

TEST_F(DesktopTest, MessageBoxesAnswerWithTheScriptOrTheDefaultButton) {
    struct Case {
        const char* name;
        unsigned type;
        std::optional<int> scripted;
        int answer;
    };
    // The default button counts from the first. kMbDefButton3 on a two-button set falls back to
    // the first button. A scripted answer that is not among the box's buttons gives the default
    // instead, so yes on abort/retry/ignore gives abort.
    const Case cases[] = {
        {"OK box, Enter", kMbOk | kMbIconWarning, std::nullopt, kIdOk},
        {"yes/no, Enter", kMbYesNo, std::nullopt, kIdYes},
        {"yes/no, second default", kMbYesNo | kMbDefButton2, std::nullopt, kIdNo},
        {"OK/cancel, third default is past the end", kMbOkCancel | kMbDefButton3, std::nullopt,
         kIdOk},
        {"yes/no/cancel, third default", kMbYesNoCancel | kMbDefButton3, std::nullopt, kIdCancel},
        {"yes/no answered no", kMbYesNo, kIdNo, kIdNo},
        {"retry/cancel answered cancel", kMbRetryCancel, kIdCancel, kIdCancel},
        {"cancel/try/continue answered continue", kMbCancelTryContinue, kIdContinue, kIdContinue},
        {"OK box cannot be answered no", kMbOk, kIdNo, kIdOk},
        {"abort/retry/ignore answered yes", kMbAbortRetryIgnore, kIdYes, kIdAbort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so exactly one box is recorded per case.
        Reset();
        if (c.scripted) {
            ScriptMessageBoxAnswer(*c.scripted);
        }
        EXPECT_EQ(ShowMessageBox(nullptr, "text", "caption", c.type), c.answer);
        const auto shown = ShownMessageBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "text");
        EXPECT_EQ(shown[0].caption, "caption");
        EXPECT_EQ(shown[0].type, c.type);
        EXPECT_EQ(shown[0].answer, c.answer);
    }
}

TEST_F(DesktopTest, MessageBoxesThatCannotBeShownAnswerZero) {
    const Window gone = CreateWindow("#32770", "");
    DestroyWindow(gone);
    // A box owned by a destroyed window cannot be shown and answers 0.
    EXPECT_EQ(ShowMessageBox(gone, "text", "caption", kMbOk), 0);
    // 0x7 names no button set, so the box is refused with 0.
    EXPECT_EQ(ShowMessageBox(nullptr, "text", "caption", 0x7), 0) << "no such button set";
    // Neither refused box is recorded.
    EXPECT_TRUE(ShownMessageBoxes().empty());
    const Window owner = CreateWindow("#32770", "");
    EXPECT_EQ(ShowMessageBox(owner, "text", "caption", kMbOk), kIdOk);
    // The shown box remembers its owner.
    EXPECT_EQ(ShownMessageBoxes().at(0).owner, owner);
}

// Several threads at once, as the messenger's threads and a plugin's dialog
// thread reach the desktop (run under the tsan preset to check the locking).
TEST_F(DesktopTest, ManyThreadsAtOnceLoseNothing) {
    // 4 threads × 200 rounds = 800 message boxes and 800 notices, which must all be recorded.
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    const Window shared = CreateWindow("#32770", "");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([shared, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each round makes and destroys its own dialog, so the threads share only the
                // global state and the window shared.
                const Window dialog = CreateWindow("#32770", "");
                const Window input = CreateWindow("Edit", "", dialog, 1022);
                SetWindowText(shared, std::to_string(t));
                // The limit grows with the round, 1 + i, so typing "xy" is cut in round 0 only.
                LimitText(input, 1 + i);
                TypeText(input, "xy");
                ShowMessageBox(nullptr, "t", "c", kMbOk);
                ShowNotice({"thread", std::to_string(t), {}});
                DestroyWindow(dialog);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ShownMessageBoxes().size(), std::size_t{kThreads * kRounds});
    EXPECT_EQ(ShownNotices().size(), std::size_t{kThreads * kRounds});
    // The threads only set shared's text, so no window may have ended up under it.
    EXPECT_TRUE(Children(shared).empty());
}

}  // namespace
}  // namespace zk::desktop
