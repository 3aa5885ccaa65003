#include "state/ChatWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "PluginStateFixture.h"
#include "chatui/SetWindowTextHook.h"
#include "crypto/KeyStore.h"
#include "intercept/SendHook.h"
#include "settings/PluginSettings.h"
#include "state/SharedContacts.h"

namespace zk {
namespace {

using test::DesktopCall;
using test::FakeIcons;
using test::ForeignIcon;
using Kind = DesktopCall::Kind;

TEST(ChatKeyFromTitle, CutsAtTheFirstBracketAfterTheFirstCharacter) {
    struct Case {
        const char* title;
        const char* key;
        bool semicolon;
    };
    const Case cases[] = {
        {"Ala (123)", "Ala ", false},  // the blank stays
        {"Ala(123)", "Ala", false},
        {"Ala", "Ala", false},
        {"12345", "12345", false},
        {"A(b(c)", "A", false},
        {"(123) Ala", "(123) Ala", false},  // begins with '(': the whole title
        {" (x)", " ", false},
        {"", "", false},
        {"Ala; Ola (1)", "Ala; Ola ", true},
        {"Ala (1;2)", "Ala ", true},  // a ';' behind the bracket counts too
    };
    for (const Case& c : cases) {
        const ChatKey got = ChatKeyFromTitle(c.title);
        EXPECT_EQ(c.key, got.key) << c.title;
        EXPECT_EQ(c.semicolon, got.hasSemicolon) << c.title;
    }
}

class ChatWindowTest : public test::PluginStateTest {
  protected:
    void SetUp() override {
        PluginStateTest::SetUp();
        g_underlyingSetWindowText = &test::FakeSetWindowTextA;
    }
    void TearDown() override {
        g_underlyingSetWindowText = nullptr;
        PluginStateTest::TearDown();
    }

    test::FakeWindows& Desktop() { return m_platform.windows; }
    test::FakeWindows::Window Window(WindowHandle w) { return Desktop().Get(w); }
    int InputLimit(WindowHandle chat) {
        return Window(Desktop().Child(chat, kMessageInputControlId)).limit;
    }
    std::vector<Kind> CallKinds() {
        std::vector<Kind> kinds;
        for (const DesktopCall& call : Desktop().Calls()) {
            kinds.push_back(call.kind);
        }
        return kinds;
    }
    IconHandle NeutralSlot() {
        const std::lock_guard lock(TheState().mutex);
        return TheState().icons[kIconNeutral];
    }
    bool NeutralCaptured() {
        const std::lock_guard lock(TheState().mutex);
        return TheState().neutralIconCaptured;
    }
};

const IconHandle kPadlock = FakeIcons::HandleFor(kIconEncryptedResource);
const IconHandle kPadlockProhibited = FakeIcons::HandleFor(kIconUnencryptedResource);

// --- UpdateChatIcon ---------------------------------------------------------

TEST_F(ChatWindowTest, ChoosesTheIconAndInputLimitFromTheState) {
    const IconHandle own = ForeignIcon(1);              // the chat windows' own small icon
    const IconHandle neutral = FakeIcons::CopyOf(own);  // the plugin's copy of it
    struct Case {
        int active;
        bool keyHeld;
        bool encrypt;
        IconHandle icon;
        int limit;
    };
    const Case cases[] = {
        {1, true, true, kPadlock, 1356}, {1, true, false, kPadlockProhibited, 2000},
        {1, false, true, neutral, 2000}, {1, false, false, neutral, 2000},
        {0, true, true, neutral, 2000},  {0, true, false, neutral, 2000},
        {0, false, true, neutral, 2000}, {0, false, false, neutral, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "active " << c.active << " key " << c.keyHeld << " switch " << c.encrypt);
        SetActive(c.active);
        const WindowHandle chat = Desktop().AddChatWindow(own);
        ContactEntry record{"Ala", 123, c.keyHeld ? test::TestFingerprint() : "", c.encrypt, chat};
        EXPECT_TRUE(UpdateChatIcon(record));
        EXPECT_EQ(c.icon, Window(chat).smallIcon);
        EXPECT_EQ(c.icon, Window(chat).bigIcon);
        EXPECT_EQ(c.limit, InputLimit(chat));
    }
}

// The plugin keeps its own copy of the first window's icon: the messenger may
// destroy that icon with its window, and the later windows must not get the
// stale handle.
TEST_F(ChatWindowTest, CapturesTheNeutralIconOnceFromTheFirstChatWindow) {
    const WindowHandle first = Desktop().AddChatWindow(ForeignIcon(1));
    const WindowHandle second = Desktop().AddChatWindow(ForeignIcon(2));
    UpdateChatIcon({"Ala", 123, "", false, first});
    Desktop().Close(first);
    UpdateChatIcon({"Ola", 456, "", false, second});
    const WindowHandle third = Desktop().AddChatWindow(ForeignIcon(3));
    UpdateChatIcon({"Ewa", 789, "", false, third});
    const IconHandle copy = FakeIcons::CopyOf(ForeignIcon(1));
    EXPECT_EQ(copy, Window(second).smallIcon);  // the captured one, not its own
    EXPECT_EQ(copy, Window(third).smallIcon);
    EXPECT_EQ(copy, NeutralSlot());
    EXPECT_TRUE(NeutralCaptured());
    {
        const std::lock_guard lock(TheState().mutex);
        EXPECT_EQ(FakeIcons::HandleFor(kIconNeutralResource), TheState().replacedNeutralIcon);
    }
    const std::vector<Kind> kinds = CallKinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(Kind::kSmallIcon, kinds.front());  // asked before any icon is set
    EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), Kind::kSmallIcon));
}

TEST_F(ChatWindowTest, SkipsAClosedOrAbsentWindow) {
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
    Desktop().Close(chat);
    EXPECT_TRUE(UpdateChatIcon({"Ala", 123, test::TestFingerprint(), true, chat}));
    EXPECT_TRUE(UpdateChatIcon({"Ala", 123, test::TestFingerprint(), true, nullptr}));
    EXPECT_TRUE(Desktop().Calls().empty());
    EXPECT_FALSE(NeutralCaptured());  // a closed window gives no neutral icon
}

TEST_F(ChatWindowTest, SetsTheIconOfAWindowWithoutInputControl) {
    SetActive(1);
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1), false);
    UpdateChatIcon({"Ala", 123, test::TestFingerprint(), true, chat});
    EXPECT_EQ(kPadlock, Window(chat).smallIcon);
    EXPECT_EQ((std::vector<Kind>{Kind::kSmallIcon, Kind::kSetIcons}), CallKinds());
}

// --- SetWindowTextHook ------------------------------------------------------

TEST_F(ChatWindowTest, HookRecordsTheWindowAndSetsTheIconBeforeTheTitle) {
    struct Case {
        int active;
        IconHandle icon;
        int limit;
    };
    // Inactive, the window is still recorded, with the neutral icon.
    for (const Case& c :
         {Case{1, kPadlock, 1356}, Case{0, FakeIcons::CopyOf(ForeignIcon(1)), 2000}}) {
        SCOPED_TRACE(c.active);
        Desktop().ClearCalls();
        SetActive(c.active);
        WriteAddressBook({{"Ala ", "123"}});
        const ContactEntry withBlank{"Ala ", 123, test::TestFingerprint(), true, nullptr};
        const ContactEntry bare{"Ala", 123, test::TestFingerprint(), true, nullptr};
        Put("Ala ", withBlank);
        Put("Ala", bare);
        const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));

        EXPECT_EQ(1, SetWindowTextHook(chat, "Ala (123)"));

        EXPECT_EQ(chat, Record("Ala ")->chatWindow);
        EXPECT_EQ(bare, Record("Ala"));  // an exact record wins over the bare name
        EXPECT_EQ(c.icon, Window(chat).smallIcon);
        EXPECT_EQ(c.limit, InputLimit(chat));
        EXPECT_EQ("Ala (123)", Window(chat).title);
        const std::vector<Kind> kinds = CallKinds();
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(Kind::kSetTitle, kinds.back());  // after the icon and the limit
        EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), Kind::kSetTitle));
    }
}

// The messenger titles a chat "Name (number)": the contact kept under its
// display name alone gets the window, its padlock and its input limit.
TEST_F(ChatWindowTest, HookMatchesTheDisplayNameWithoutTheBlankBeforeTheNumber) {
    SetActive(1);
    WriteAddressBook({{"Ala", "123"}});
    const ContactEntry ala{"Ala", 123, test::TestFingerprint(), true, nullptr};
    Put("Ala", ala);
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));

    EXPECT_EQ(1, SetWindowTextHook(chat, "Ala (123)"));

    EXPECT_EQ(chat, Record("Ala")->chatWindow);
    EXPECT_FALSE(Record("Ala "));  // no empty record left under the title's key
    EXPECT_EQ(kPadlock, Window(chat).smallIcon);
    EXPECT_EQ(1356, InputLimit(chat));
}

TEST_F(ChatWindowTest, HookLeavesOtherWindowsAndSemicolonTitlesAlone) {
    SetActive(1);
    const ContactEntry ala{"Ala ", 123, test::TestFingerprint(), true, nullptr};
    Put("Ala ", ala);
    struct Case {
        const char* className;
        const char* title;
    };
    const Case cases[] = {
        {"RichEdit20A", "Ala (123)"}, {"#32771", "Ala (123)"},  {"#32770 ", "Ala (123)"},
        {"#3277", "Ala (123)"},       {"#32770", "Ala; (123)"}, {"#32770", "Ala (12;3)"},
        {"#32770", "777;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.className << " " << c.title);
        Desktop().ClearCalls();
        const WindowHandle w = Desktop().Add(c.className, {}, nullptr, 0, ForeignIcon(1));
        Desktop().Add("RICHEDIT", {}, w, kMessageInputControlId);
        EXPECT_EQ(1, SetWindowTextHook(w, c.title));
        EXPECT_EQ(c.title, Window(w).title);
        EXPECT_EQ((std::vector<Kind>{Kind::kSetTitle}), CallKinds());
        EXPECT_EQ((std::map<std::string, ContactEntry>{{"Ala ", ala}}), Records());
    }
}

TEST_F(ChatWindowTest, HookAddsTheContactOfABareNumber) {
    SetActive(1);
    WriteAddressBook({{"Ewa", "555"}});
    InstallKey(777);
    const WindowHandle unnamed = Desktop().AddChatWindow(ForeignIcon(1));
    const WindowHandle named = Desktop().AddChatWindow(ForeignIcon(1));

    SetWindowTextHook(unnamed, "777");
    SetWindowTextHook(named, "555");

    // 777 has no display name: its record is keyed by the title itself. 555 is
    // keyed "Ewa", and that record holds the window: no empty record under
    // the title's key.
    const std::map<std::string, ContactEntry> expected{
        {"777", {"777", 777, test::TestFingerprint(), false, unnamed}},
        {"Ewa", {"Ewa", 555, "", false, named}},
    };
    EXPECT_EQ(expected, Records());
    EXPECT_EQ(kPadlockProhibited, Window(unnamed).smallIcon);  // key held, switch off
    EXPECT_EQ(2000, InputLimit(unnamed));
    EXPECT_EQ(FakeIcons::CopyOf(ForeignIcon(1)), Window(named).smallIcon);  // no key held: neutral
}

// A bare-number title of a named contact whose switch the user set keeps
// that switch: the record is not made afresh.
TEST_F(ChatWindowTest, BareNumberTitleKeepsTheNamedContactsSwitch) {
    SetActive(1);
    WriteAddressBook({{"Ewa", "555"}});
    InstallKey(555);
    Put("Ewa", {"Ewa", 555, test::TestFingerprint(), true, nullptr});
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));

    SetWindowTextHook(chat, "555");

    EXPECT_EQ((std::map<std::string, ContactEntry>{
                  {"Ewa", {"Ewa", 555, test::TestFingerprint(), true, chat}}}),
              Records());
    EXPECT_EQ(kPadlock, Window(chat).smallIcon);
    EXPECT_EQ(1356, InputLimit(chat));
}

// A chat titled before its contact's record exists leaves no empty record
// behind; when the record appears (here: a contact-list change), the window
// is tied to it and shows its state.
TEST_F(ChatWindowTest, WindowTitledBeforeItsRecordFindsItLater) {
    SetActive(1);
    WriteAddressBook({}, false);
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
    SetWindowTextHook(chat, "Ala (1001)");
    EXPECT_TRUE(Records().empty());

    WriteAddressBook({{"Ala", "1001"}}, false);
    InstallKey(1001);
    BuddyListChangeHandler();

    const std::optional<ContactEntry> ala = Record("Ala");
    ASSERT_TRUE(ala);
    EXPECT_EQ(chat, ala->chatWindow);
    EXPECT_FALSE(Record("Ala "));
    EXPECT_EQ(kPadlockProhibited, Window(chat).smallIcon);  // key held, switch off
}

// A contact's chat closed and opened again: the closed window's title stays
// remembered (nothing tells the plugin of a close), and its handle may sort
// after the new window's, as reused handles do. The record goes to the window
// titled last, and the open window shows the record's state.
TEST_F(ChatWindowTest, RecordGoesToTheChatTitledLastNotAClosedOne) {
    SetActive(1);
    WriteAddressBook({}, false);
    const WindowHandle reopened = Desktop().AddChatWindow(ForeignIcon(1));
    const WindowHandle closed = Desktop().AddChatWindow(ForeignIcon(1));
    ASSERT_LT(reopened, closed);
    SetWindowTextHook(closed, "Ala (1001)");
    Desktop().Close(closed);
    SetWindowTextHook(reopened, "Ala (1001)");

    WriteAddressBook({{"Ala", "1001"}}, false);
    InstallKey(1001);
    BuddyListChangeHandler();

    ASSERT_TRUE(Record("Ala"));
    EXPECT_EQ(reopened, Record("Ala")->chatWindow);
    EXPECT_EQ(kPadlockProhibited, Window(reopened).smallIcon);
    // A later change of the record (here the switch turned on) is painted
    // into the window the record holds: the open one.
    ContactEntry ala = *Record("Ala");
    ala.encrypt = true;
    Put("Ala", ala);
    UpdateChatIcon(ala);
    EXPECT_EQ(kPadlock, Window(reopened).smallIcon);
    EXPECT_EQ(1356, InputLimit(reopened));
}

// --- The padlock agrees with what a text typed in the chat gets -------------
//
// The send decides by the record the address book's name for the number
// names now; the padlock must show that record, not the one the window's
// title named once (or the one that holds the window), or a text typed under
// the closed padlock goes out in clear.

// Whether a text to `uin` goes out encrypted now.
bool TextToGoesOutEncrypted(std::uint32_t uin) {
    const OutgoingText sent = RewriteOutgoingText("tajne", uin, TextLimits{});
    return sent.changed && sent.text != "tajne";
}

// The contact is removed from the messenger's list while its chat is open
// under the closed padlock. The record under the old name stays (records of
// contacts that left the address book do), and so does the padlock; but the
// send decides by the name the address book gives the number now (none: the
// number itself), whose record is fresh, with its switch off. A text typed
// under the padlock goes out in clear.
TEST_F(ChatWindowTest, ChatOfAContactRemovedFromTheListShowsNoPadlockOverAClearText) {
    SetActive(1);
    WriteAddressBook({{"Ala", "1001"}});
    InstallKey(1001);
    Put("Ala", ContactEntry{"Ala", 1001, test::TestFingerprint(), true, nullptr});
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
    SetWindowTextHook(chat, "Ala (1001)");
    ASSERT_EQ(kPadlock, Window(chat).smallIcon);
    ASSERT_TRUE(TextToGoesOutEncrypted(1001));

    WriteAddressBook({}, false);
    BuddyListChangeHandler();

    const bool padlock = Window(chat).smallIcon == kPadlock;
    EXPECT_FALSE(padlock && !TextToGoesOutEncrypted(1001))
        << "the chat shows the closed padlock and its text goes out in clear";
}

// A chat's window handle comes back for another chat (the messenger closed
// the chat and Windows reused the handle; to the plugin that is one window
// titled anew): a conference, whose texts are never encrypted, or a chat
// whose title names no record. The window must not go on showing, or be
// painted later with, the first contact's padlock.
TEST_F(ChatWindowTest, AWindowTitledForAnotherChatLosesTheFirstContactsPadlock) {
    for (const char* retitle : {"Ala; Bartek (konferencja)", "Zenek (2002)"}) {
        SCOPED_TRACE(retitle);
        SetActive(1);
        WriteAddressBook({{"Ala", "1001"}});
        Put("Ala", ContactEntry{"Ala", 1001, test::TestFingerprint(), true, nullptr});
        const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
        SetWindowTextHook(chat, "Ala (1001)");
        ASSERT_EQ(kPadlock, Window(chat).smallIcon);

        SetWindowTextHook(chat, retitle);
        EXPECT_NE(kPadlock, Window(chat).smallIcon) << "left on after the new title";
        // Ala's record changes later (a key, 1334, a switch, the settings):
        // her state is painted into the window her record still holds.
        UpdateChatIcon(*Record("Ala"));
        EXPECT_NE(kPadlock, Window(chat).smallIcon) << "painted in by Ala's record";
        EXPECT_NE(1356, InputLimit(chat));
    }
}

// A chat open all day while more chats than the remembered titles' room are
// opened (and closed) after it. A profile switch then makes the contact's
// record afresh, without a window, and ties windows to records by the
// remembered titles alone: the open chat's title has been dropped, so the
// switch's repaint never reaches it and it keeps the left profile's padlock,
// here over a profile that holds no key of the contact (texts in clear).
TEST_F(ChatWindowTest, ASwitchRepaintsAnOpenChatAlsoAfterManyChatsSinceItsTitle) {
    for (const std::size_t chatsSince : {std::size_t{0}, kMaxChatTitles}) {
        SCOPED_TRACE(testing::Message() << chatsSince << " chats titled since");
        SetActive(1);
        WriteAddressBook({{"Ala", "1001"}});
        InstallKey(1001);
        Put("Ala", ContactEntry{"Ala", 1001, test::TestFingerprint(), true, nullptr});
        const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
        SetWindowTextHook(chat, "Ala (1001)");
        ASSERT_EQ(kPadlock, Window(chat).smallIcon);
        for (std::size_t n = 0; n < chatsSince; ++n) {
            const WindowHandle other = Desktop().AddChatWindow(ForeignIcon(1));
            SetWindowTextHook(other, ("Gosc" + std::to_string(n) + " (x)").c_str());
            Desktop().Close(other);
        }

        // The switch, as it publishes: fresh records and the new profile's
        // settings, then every record's window repainted.
        std::filesystem::remove(KeyFilePath(1001));
        for (ContactEntry& copy : ApplySettings(true, {FreshContact(1001)})) {
            UpdateChatIcon(std::move(copy));
        }
        ASSERT_FALSE(TextToGoesOutEncrypted(1001));
        EXPECT_NE(kPadlock, Window(chat).smallIcon)
            << "the open chat kept the left profile's padlock over texts in clear";
        Desktop().Close(chat);
    }
}

// A switch to a profile whose address book names the chat's number otherwise
// ("Alicja") and whose settings file has no switch for it. The left profile's
// record "Ala" stays, keeps its switch and key, and still holds the chat the
// messenger titled "Ala (1001)"; the send decides by "Alicja", fresh and off.
TEST_F(ChatWindowTest, ASwitchNamingTheNumberOtherwiseLeavesNoPadlockOverAClearText) {
    SetActive(1);
    WriteAddressBook({{"Ala", "1001"}});
    InstallKey(1001);
    Put("Ala", ContactEntry{"Ala", 1001, test::TestFingerprint(), true, nullptr});
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
    SetWindowTextHook(chat, "Ala (1001)");
    ASSERT_EQ(kPadlock, Window(chat).smallIcon);

    WriteAddressBook({{"Alicja", "1001"}});
    for (ContactEntry& copy : ApplySettings(true, {FreshContact(1001)})) {
        UpdateChatIcon(std::move(copy));
    }

    const bool padlock = Window(chat).smallIcon == kPadlock;
    EXPECT_FALSE(padlock && !TextToGoesOutEncrypted(1001))
        << "the chat shows the closed padlock and its text goes out in clear";
}

// The chat stays the chat with its number while its title stays: the
// address book may meanwhile give its name to nobody (the contact renamed,
// the messenger not retitling the open chat) or to another number (a switch
// to a profile whose "Ala" is someone else, encrypted to). Whatever the
// records say of the name, the padlock and the limit show what a text typed
// in the chat gets.
TEST_F(ChatWindowTest, AnOpenChatKeepsShowingWhatItsOwnNumbersTextsGet) {
    struct Case {
        const char* what;
        std::vector<test::BookContact> book;
        bool asSwitch;  // published by a profile switch, else a contact-list change
    };
    const Case cases[] = {
        {"renamed, not retitled", {{"Ola", "1001"}}, false},
        {"the name given to another number by the next profile", {{"Ala", "2002"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetActive(1);
        WriteAddressBook({{"Ala", "1001"}});
        InstallKey(1001);
        InstallKey(2002);
        Put("Ala", ContactEntry{"Ala", 1001, test::TestFingerprint(), true, nullptr});
        WriteProfileFile("Zamkowiec.cfg", "[1001]\r\nActive = true\r\n[2002]\r\nActive = true\r\n");
        const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
        SetWindowTextHook(chat, "Ala (1001)");
        ASSERT_EQ(kPadlock, Window(chat).smallIcon);

        if (c.asSwitch) {
            WriteAddressBook(c.book);
            std::filesystem::remove(KeyFilePath(1001));
            for (ContactEntry& copy : ApplySettings(true, {FreshContact(2002)})) {
                UpdateChatIcon(std::move(copy));
            }
        } else {
            WriteAddressBook(c.book, false);
            BuddyListChangeHandler();
        }

        const bool encrypted = TextToGoesOutEncrypted(1001);
        EXPECT_EQ(encrypted, Window(chat).smallIcon == kPadlock)
            << (encrypted ? "encrypted" : "in clear");
        EXPECT_EQ(encrypted ? 1356 : 2000, InputLimit(chat));
        Desktop().Close(chat);
        ResetPluginState();
        PluginStateTest::SetUp();
    }
}

// Two contacts of one display name: the table keeps one record under the
// name, and both chats' titles name it. The send to the one whose key is not
// held reads that record's switch and goes out in clear, while its chat shows
// the padlock of the other's key. Disabled: the record under a name cannot
// tell the two numbers apart, and the title's key stops before the number.
TEST_F(ChatWindowTest, DISABLED_TwoContactsOfOneNameShowNoPadlockOverAClearText) {
    SetActive(1);
    WriteAddressBook({{"Ala", "1001"}, {"Ala", "2002"}});
    InstallKey(1001);
    Put("Ala", ContactEntry{"Ala", 1001, test::TestFingerprint(), true, nullptr});
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
    SetWindowTextHook(chat, "Ala (2002)");

    const bool padlock = Window(chat).smallIcon == kPadlock;
    EXPECT_FALSE(padlock && !TextToGoesOutEncrypted(2002))
        << "the chat shows the closed padlock and its text goes out in clear";
}

TEST_F(ChatWindowTest, HookLeavesNoRecordForATitleNamingNoContact) {
    for (const char* title : {"Nobody (x)", "0 (zero)", "abc123"}) {
        SCOPED_TRACE(title);
        Desktop().ClearCalls();
        const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
        EXPECT_EQ(1, SetWindowTextHook(chat, title));
        EXPECT_FALSE(Record(ChatKeyFromTitle(title).key));
        EXPECT_EQ((std::vector<Kind>{Kind::kSetTitle}), CallKinds());  // no icon
    }
    EXPECT_TRUE(Records().empty());
}

TEST_F(ChatWindowTest, HookPassesANullTitleAndWorksWithoutUnderlyingFunction) {
    const WindowHandle chat = Desktop().AddChatWindow(ForeignIcon(1));
    EXPECT_EQ(1, SetWindowTextHook(chat, nullptr));
    EXPECT_EQ((std::vector<Kind>{Kind::kSetTitle}), CallKinds());
    EXPECT_TRUE(Records().empty());

    g_underlyingSetWindowText = nullptr;
    WriteAddressBook({{"Ala ", "123"}});
    Put("Ala ", {"Ala ", 123, "", false, nullptr});
    EXPECT_EQ(0, SetWindowTextHook(chat, "Ala (123)"));
    EXPECT_EQ(chat, Record("Ala ")->chatWindow);
}

}  // namespace
}  // namespace zk
