// The chat window's context menu: which menus get the plugin's commands, how
// the items look, and what each command does, with the messenger's menu, the
// clipboard, the socket and the notifier plugin faked.

#include "chatui/ContextMenu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PluginFakes.h"
#include "PluginStateFixture.h"
#include "chatui/ChatUiTexts.h"
#include "common/ByteOrder.h"
#include "crypto/CryptoTexts.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/SendHook.h"
#include "intercept/SocketHooks.h"
#include "plugin/ZamkowiecApp.h"
#include "settings/PluginSettings.h"
#include "state/ChatWindow.h"
#include "state/SharedContacts.h"
#include "support/Files.h"

namespace zk {
namespace {

using test::FakeIcons;
using test::FakeMenus;
using test::ForeignIcon;
using Box = test::FakeMessageBoxes::Box;

constexpr std::uint32_t kAlaUin = 123;
constexpr unsigned kMessengerFlags = kTpmReturnCmd | 0x2;  // TPM_RIGHTBUTTON
constexpr int kMessengerCopy = 57634;                      // the messenger's "Kopiuj"
constexpr SocketHandle kSocket = 77;
const IconHandle kOwnChatIcon = ForeignIcon(1);

// ---- The underlying functions -------------------------------------------------

struct PopupCall {
    MenuHandle menu = nullptr;
    unsigned flags = 0;
    int x = 0;
    int y = 0;
    int reserved = 0;
    WindowHandle owner = nullptr;
    const host::PopupRect* rect = nullptr;
    std::vector<FakeMenus::Item> items;  // the menu as it was shown
};

// Shared with the fake TrackPopupMenu, which the hook calls on the test's own
// thread.
struct Underlying {
    test::FakeMenus* menus = nullptr;
    int answer = 0;
    std::function<void()> whileOpen;  // runs while the menu is shown
    std::vector<PopupCall> popups;
    int sendResult = 0;                // 0: take every byte
    std::vector<std::string> packets;  // what reached the socket
    std::vector<SocketHandle> sockets;
};
Underlying g_underlying;

int ZK_STDCALL FakeTrackPopupMenu(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect) {
    g_underlying.popups.push_back(
        {menu, flags, x, y, reserved, owner, rect, g_underlying.menus->Items(menu)});
    if (g_underlying.whileOpen) {
        g_underlying.whileOpen();
    }
    return g_underlying.answer;
}

int ZK_STDCALL FakeSend(SocketHandle socket, const char* buffer, int length, int /*flags*/) {
    g_underlying.sockets.push_back(socket);
    if (g_underlying.sendResult != 0) {
        return g_underlying.sendResult;
    }
    g_underlying.packets.emplace_back(buffer, static_cast<std::size_t>(length));
    return length;
}

// The user's own key pair, made once per run.
struct OwnKeys {
    std::string publicPem;
    std::string privatePem;
};
const OwnKeys& TestOwnKeys() {
    static const OwnKeys keys = [] {
        OwnKeys made;
        const UniquePkey key = GenerateRsaKey();
        if (!key || !EncodePublicKeyPem(key.get(), made.publicPem) ||
            !EncodePrivateKeyPem(key.get(), made.privatePem)) {
            ADD_FAILURE() << "cannot make the own key pair";
        }
        return made;
    }();
    return keys;
}

class ContextMenuTest : public test::PluginStateTest {
  protected:
    void SetUp() override {
        PluginStateTest::SetUp();
        g_underlying = Underlying{};
        g_underlying.menus = &m_platform.menus;
        g_underlyingTrackPopupMenu = &FakeTrackPopupMenu;
        g_underlyingSend = &FakeSend;
        SetActive(1);
        {
            const std::lock_guard lock(TheState().mutex);
            TheState().socket = kSocket;
        }
        test::Log().Clear();
        test::LoadNotifier(m_ports.modules);
        (void)TheApp().FindNotifiers();
        // Boxes and notices in one log, to see their order.
        m_platform.messageBoxes.OnShow(
            [](const Box& box) { test::Log().Add("MessageBox " + box.text); });
    }
    void TearDown() override {
        m_platform.messageBoxes.OnShow(nullptr);
        m_ports.modules.Unload(host::kNotifierModule);
        (void)TheApp().FindNotifiers();
        g_underlyingTrackPopupMenu = nullptr;
        g_underlyingSend = nullptr;
        g_underlying = Underlying{};
        PluginStateTest::TearDown();
    }

    // A chat window titled `title` whose text control of `controlClass` sits
    // `depth` levels below it; the control is made the window at the menu's
    // point. Returns the chat window.
    WindowHandle OpenChat(const std::string& title, const std::string& controlClass = "RICHEDIT",
                          int depth = 1) {
        test::FakeWindows& windows = m_platform.windows;
        const WindowHandle chat = windows.AddChatWindow(kOwnChatIcon);
        (void)windows.SetTitle(chat, title.c_str());
        WindowHandle parent = chat;
        for (int level = 1; level < depth; ++level) {
            parent = windows.Add("Shell DocObject View", {}, parent);
        }
        windows.SetWindowAtPoint(windows.Add(controlClass, {}, parent, 1021));
        return chat;
    }

    // Ala's record under `key`, with her chat window; the address book
    // names her number so (a key that is her number: no name).
    void PutAla(bool encrypt, bool keyHeld, WindowHandle chat, const std::string& key = "Ala") {
        if (key == SignedDecimal(kAlaUin)) {
            WriteAddressBook({});
        } else {
            WriteAddressBook({{key, SignedDecimal(kAlaUin)}});
        }
        Put(key, ContactEntry{key, kAlaUin, keyHeld ? test::TestFingerprint() : std::string(),
                              encrypt, chat});
        if (keyHeld) {
            InstallKey(kAlaUin);
        }
    }

    void InstallOwnKeys() {
        test::WriteFileBytes(KeyFilePath(kOwnKeyUin), TestOwnKeys().publicPem);
        test::WriteFileBytes(PrivateKeyPath(), TestOwnKeys().privatePem);
        FreeSessionCache();  // the cipher reads the new private key
        ASSERT_EQ(0, InitSessionCache());
    }

    // The user right-clicks and chooses `answer` (0: closes the menu), in a
    // new menu of the messenger's.
    int RightClick(int answer, unsigned flags = kMessengerFlags) {
        g_underlying.answer = answer;
        m_menu = FakeMenus::SomeMenu(++m_menus);
        return TrackPopupMenuHook(m_menu, flags, 310, 420, 0, m_owner, nullptr);
    }

    std::vector<FakeMenus::Item> ShownItems() const {
        return g_underlying.popups.empty() ? std::vector<FakeMenus::Item>{}
                                           : g_underlying.popups.back().items;
    }
    const FakeMenus::Item& ItemOf(int command) const {
        static const FakeMenus::Item none;
        for (const FakeMenus::Item& item : g_underlying.popups.back().items) {
            if (item.command == command) {
                return item;
            }
        }
        ADD_FAILURE() << "no item " << command;
        return none;
    }
    // The boxes and notices shown, in order.
    static std::vector<std::string> Warnings() {
        std::vector<std::string> shown;
        for (const std::string& event : test::Log().Events()) {
            if (event.starts_with("MessageBox ") || event.starts_with("Notifier ")) {
                shown.push_back(event);
            }
        }
        return shown;
    }
    std::string SettingsFile() const { return test::ReadFileBytes(m_profile + "Zamkowiec.cfg"); }

    test::ShellPorts m_ports;
    const WindowHandle m_owner = test::SomeWindow(7);
    int m_menus = 0;
    MenuHandle m_menu = nullptr;  // the menu of the latest right-click
};

// ---- Which menus get the commands -------------------------------------------------

TEST_F(ContextMenuTest, ChatControlsOfEachClassGetTheCommands) {
    struct Case {
        const char* controlClass;
        int depth;
    };
    const Case cases[] = {
        {"RICHEDIT", 1},
        {"RichEdit", 1},
        {"AfxWnd42s", 1},
        {"AFXWND42S", 1},
        {"Internet Explorer_Server", 5},
        {"internet explorer_server", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controlClass);
        g_underlying.popups.clear();
        const WindowHandle chat = OpenChat("Ala (123)", c.controlClass, c.depth);
        PutAla(false, true, chat);

        EXPECT_EQ(0, RightClick(0));

        ASSERT_EQ(1u, g_underlying.popups.size());
        const PopupCall& call = g_underlying.popups.front();
        // The messenger's arguments reach the underlying function unchanged.
        EXPECT_EQ(m_menu, call.menu);
        EXPECT_EQ(kMessengerFlags, call.flags);
        EXPECT_EQ(310, call.x);
        EXPECT_EQ(420, call.y);
        EXPECT_EQ(m_owner, call.owner);
        // The control is the window at the menu's point.
        EXPECT_EQ((std::pair{310, 420}), m_platform.windows.PointsAsked().back());
        // A separator, then the three commands, appended to the messenger's menu.
        ASSERT_EQ(4u, call.items.size());
        EXPECT_TRUE(call.items[0].separator);
        EXPECT_EQ(ID_SEND_MY_KEY, call.items[1].command);
        EXPECT_EQ(texts::kSendMyKeyLabel, call.items[1].label);
        EXPECT_FALSE(call.items[1].state.checked);
        EXPECT_FALSE(call.items[1].state.grayed);
        EXPECT_EQ(ID_DONT_ENCRYPT, call.items[2].command);
        EXPECT_EQ("Nie szyfruj do Ala", call.items[2].label);
        EXPECT_EQ(ID_DECRYPT_CLIPBOARD, call.items[3].command);
        EXPECT_EQ(texts::kDecryptClipboardLabel, call.items[3].label);
    }
}

// Whatever the underlying function returns reaches the messenger unchanged
// when no command was appended, even a number that the plugin's items use.
TEST_F(ContextMenuTest, OtherMenusAreLeftUntouched) {
    struct Case {
        const char* name;
        const char* title;
        const char* controlClass;
        int depth;
        int active;
        unsigned flags;
        bool record;
    };
    const Case cases[] = {
        {"plugin inactive", "Ala (123)", "RICHEDIT", 1, 0, kMessengerFlags, true},
        {"edit control", "Ala (123)", "Edit", 1, 1, kMessengerFlags, true},
        {"contact list", "Ala (123)", "SysListView32", 1, 1, kMessengerFlags, true},
        {"button", "Ala (123)", "Button", 1, 1, kMessengerFlags, true},
        {"longer class name", "Ala (123)", "RICHEDIT20A", 1, 1, kMessengerFlags, true},
        {"browser without a fifth ancestor", "Ala (123)", "Internet Explorer_Server", 4, 1,
         kMessengerFlags, true},
        {"semicolon in the title", "Ala (123;4)", "RICHEDIT", 1, 1, kMessengerFlags, true},
        {"no record", "Ola (456)", "RICHEDIT", 1, 1, kMessengerFlags, true},
        {"empty table", "Ala (123)", "RICHEDIT", 1, 1, kMessengerFlags, false},
        {"choice not returned", "Ala (123)", "RICHEDIT", 1, 1, 0x2, true},
    };
    for (const Case& c : cases) {
        for (const int answer : {0, kMessengerCopy, ID_SEND_MY_KEY, ID_DONT_ENCRYPT}) {
            SCOPED_TRACE(std::string(c.name) + ", answer " + std::to_string(answer));
            ResetPluginState();
            SetActive(c.active);
            g_underlying.popups.clear();
            g_underlying.packets.clear();
            const WindowHandle chat = OpenChat(c.title, c.controlClass, c.depth);
            if (c.record) {
                PutAla(false, true, chat);
            }
            const auto before = Records();
            g_underlying.answer = answer;

            EXPECT_EQ(answer, RightClick(answer, c.flags));
            ASSERT_EQ(1u, g_underlying.popups.size());
            EXPECT_EQ(c.flags, g_underlying.popups[0].flags);
            EXPECT_TRUE(g_underlying.popups[0].items.empty());
            EXPECT_EQ(before, Records());
            EXPECT_TRUE(g_underlying.packets.empty());
        }
    }
    EXPECT_TRUE(m_platform.messageBoxes.Boxes().empty());
}

TEST_F(ContextMenuTest, NoWindowAtThePointPassesThrough) {
    m_platform.windows.SetWindowAtPoint(nullptr);
    EXPECT_EQ(kMessengerCopy, RightClick(kMessengerCopy));
    EXPECT_TRUE(ShownItems().empty());
}

TEST_F(ContextMenuTest, WithoutUnderlyingFunctionNothingIsShown) {
    PutAla(false, true, OpenChat("Ala (123)"));
    g_underlyingTrackPopupMenu = nullptr;
    EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));
    EXPECT_TRUE(m_platform.menus.Items(m_menu).empty());
}

// The title "Name (number)" finds the record kept under the name, and also one
// kept under the title's exact key.
TEST_F(ContextMenuTest, TitleKeyFindsTheRecord) {
    struct Case {
        const char* title;
        const char* recordKey;
        const char* label;
    };
    const Case cases[] = {
        {"Ala (123)", "Ala", "Nie szyfruj do Ala"},
        {"Ala (123)", "Ala ", "Nie szyfruj do Ala "},
        {"123", "123", "Nie szyfruj do 123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ResetPluginState();
        SetActive(1);
        PutAla(false, false, OpenChat(c.title), c.recordKey);
        RightClick(0);
        EXPECT_EQ(c.label, ItemOf(ID_DONT_ENCRYPT).label);
    }
}

// A failed append leaves that command to the messenger.
TEST_F(ContextMenuTest, OnlyAppendedCommandsAreCarriedOut) {
    PutAla(false, true, OpenChat("Ala (123)"));
    m_platform.menus.SetRefusing(true);
    EXPECT_EQ(ID_DONT_ENCRYPT, RightClick(ID_DONT_ENCRYPT));
    EXPECT_FALSE(Record("Ala")->encrypt);
}

// ---- How the items look ------------------------------------------------------------

TEST_F(ContextMenuTest, ClipboardLengthGreysTheDecryptCommand) {
    struct Case {
        const char* name;
        std::optional<std::string> clipboard;
        bool held;
        bool grayed;
    };
    const std::string withNul = std::string(100, 'a') + '\0' + std::string(199, 'b');
    const Case cases[] = {
        {"no text", std::nullopt, false, true},
        {"held by another program", std::string(300, 'x'), true, true},
        {"empty", std::string(), false, true},
        {"192 characters", std::string(192, 'x'), false, true},
        {"193 characters", std::string(193, 'x'), false, false},
        {"1999 characters", std::string(1999, 'x'), false, false},
        {"5000 characters", std::string(5000, 'x'), false, false},
        {"ends at its NUL", withNul, false, true},
    };
    PutAla(false, true, OpenChat("Ala (123)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_platform.clipboard.Hold(false);
        m_platform.clipboard.Clear();
        if (c.clipboard) {
            m_platform.clipboard.SetText(*c.clipboard);
        }
        m_platform.clipboard.Hold(c.held);
        RightClick(0);
        EXPECT_EQ(c.grayed, ItemOf(ID_DECRYPT_CLIPBOARD).state.grayed);
        EXPECT_FALSE(ItemOf(ID_DECRYPT_CLIPBOARD).state.checked);
    }
    m_platform.clipboard.Hold(false);
}

TEST_F(ContextMenuTest, ClipboardCopyIsCutAtItsNulAnd1999Characters) {
    EXPECT_EQ("", ClipboardCopy());
    m_platform.clipboard.SetText(std::string(1999, 'x') + "yz");
    EXPECT_EQ(std::string(1999, 'x'), ClipboardCopy());
    m_platform.clipboard.SetText(std::string("ab\0cd", 5));
    EXPECT_EQ("ab", ClipboardCopy());
    m_platform.clipboard.Hold(true);
    EXPECT_EQ("", ClipboardCopy());
    m_platform.clipboard.Hold(false);
}

TEST_F(ContextMenuTest, DontEncryptIsCheckedUnlessMessagesAreEncrypted) {
    struct Case {
        bool encrypt;
        bool keyHeld;
        bool checked;
    };
    const Case cases[] = {
        {true, true, false},
        {false, true, true},
        {true, false, true},  // the switch is on, but without the key nothing is encrypted
        {false, false, true},
    };
    const WindowHandle chat = OpenChat("Ala (123)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("switch ") + (c.encrypt ? "on" : "off") + ", key " +
                     (c.keyHeld ? "held" : "missing"));
        PutAla(c.encrypt, c.keyHeld, chat);
        RightClick(0);
        EXPECT_EQ(c.checked, ItemOf(ID_DONT_ENCRYPT).state.checked);
        EXPECT_FALSE(ItemOf(ID_DONT_ENCRYPT).state.grayed);
    }
}

TEST(DontEncryptLabel, FitsNinetyNineCharacters) {
    const std::string prefix = "Nie szyfruj do ";
    EXPECT_EQ(prefix + "Ala", DontEncryptLabel("Ala"));
    const std::string fits(84, 'k');
    EXPECT_EQ(prefix + fits, DontEncryptLabel(fits));
    EXPECT_EQ(99u, DontEncryptLabel(fits).size());
    for (const std::size_t length : {85u, 200u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string label = DontEncryptLabel(std::string(length, 'k'));
        EXPECT_EQ(prefix + std::string(81, 'k') + "...", label);
    }
    EXPECT_EQ(prefix + "\xA3ucja", DontEncryptLabel("\xA3ucja"));  // Windows-1250 kept
}

// ---- Command 1334: switching encryption ----------------------------------------

TEST_F(ContextMenuTest, ChoosingDontEncryptTogglesTheSwitch) {
    const IconHandle kPadlock = FakeIcons::HandleFor(kIconEncryptedResource);
    const IconHandle kCrossed = FakeIcons::HandleFor(kIconUnencryptedResource);
    struct Case {
        bool encrypt;
        bool keyHeld;
        bool after;
        IconHandle icon;
        int limit;
        bool warned;
    };
    const Case cases[] = {
        {false, true, true, kPadlock, 1356, false},
        {true, true, false, kCrossed, 2000, false},
        // The neutral icon: the plugin's copy of the chat's own.
        {false, false, false, FakeIcons::CopyOf(kOwnChatIcon), 2000, true},
        {true, false, false, FakeIcons::CopyOf(kOwnChatIcon), 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("switch ") + (c.encrypt ? "on" : "off") + ", key " +
                     (c.keyHeld ? "held" : "missing"));
        test::Log().Clear();
        const WindowHandle chat = OpenChat("Ala (123)");
        PutAla(c.encrypt, c.keyHeld, chat);
        if (!c.keyHeld) {
            std::filesystem::remove(KeyFilePath(kAlaUin));
        }

        EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));

        const std::optional<ContactEntry> record = Record("Ala");
        ASSERT_TRUE(record);
        EXPECT_EQ(c.after, record->encrypt);
        EXPECT_EQ(kAlaUin, record->uin);
        EXPECT_EQ(chat, record->chatWindow);
        const test::FakeWindows::Window window = m_platform.windows.Get(chat);
        EXPECT_EQ(c.icon, window.smallIcon);
        EXPECT_EQ(c.icon, window.bigIcon);
        EXPECT_EQ(
            c.limit,
            m_platform.windows.Get(m_platform.windows.Child(chat, kMessageInputControlId)).limit);
        // Saved at once.
        EXPECT_NE(std::string::npos, SettingsFile().find(std::string("[123]\r\nActive = ") +
                                                         (c.after ? "true" : "false") + "\r\n"));
        // Without the key: the box first, then the notice.
        const std::vector<std::string> warnings = {
            std::string("MessageBox ") + texts::kNoContactKeyText,
            std::string("Notifier ") + texts::kNoContactKeyNotice + " done=1"};
        EXPECT_EQ(c.warned ? warnings : std::vector<std::string>{}, Warnings());
    }
    const Box warning{texts::kNoContactKeyText, std::string(texts::kNoContactKeyCaption)};
    EXPECT_EQ((std::vector<Box>{warning, warning}), m_platform.messageBoxes.Boxes());
}

TEST_F(ContextMenuTest, KeylessWarningWithoutNotifierIsTheBoxAlone) {
    m_ports.modules.Unload(host::kNotifierModule);
    (void)TheApp().FindNotifiers();
    PutAla(false, false, OpenChat("Ala (123)"));
    EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));
    EXPECT_EQ(std::vector<std::string>{std::string("MessageBox ") + texts::kNoContactKeyText},
              Warnings());
    EXPECT_FALSE(Record("Ala")->encrypt);
}

// The menu and the warning are modal: the packet hooks may change the record
// while they are open. What they stored stays; only the switch is the user's.
TEST_F(ContextMenuTest, ToggleKeepsWhatChangedWhileTheMenuWasOpen) {
    const WindowHandle chat = OpenChat("Ala (123)");
    PutAla(false, false, chat);  // shown checked: no key yet
    const WindowHandle newChat = m_platform.windows.AddChatWindow(kOwnChatIcon);
    g_underlying.whileOpen = [&] {
        // Ala's key arrives and her chat is titled anew.
        InstallKey(kAlaUin);
        Put("Ala", ContactEntry{"Ala", kAlaUin, test::TestFingerprint(), true, newChat});
    };
    EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));
    // The user chose to encrypt, and the key is now held: no warning.
    EXPECT_EQ((ContactEntry{"Ala", kAlaUin, test::TestFingerprint(), true, newChat}),
              Record("Ala"));
    EXPECT_TRUE(m_platform.messageBoxes.Boxes().empty());
    EXPECT_EQ(FakeIcons::HandleFor(kIconEncryptedResource),
              m_platform.windows.Get(newChat).smallIcon);
}

TEST_F(ContextMenuTest, ToggleStoresTheRecordAgainWhenItWentMeanwhile) {
    const WindowHandle chat = OpenChat("Ala (123)");
    PutAla(false, true, chat);
    g_underlying.whileOpen = [] {
        const std::lock_guard lock(TheState().mutex);
        TheState().contacts.Clear();
    };
    EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));
    EXPECT_EQ((ContactEntry{"Ala", kAlaUin, test::TestFingerprint(), true, chat}), Record("Ala"));
}

// The contact is renamed in the address book while the menu is open (its
// loop pumps: the contact-list change comes in meanwhile) and the record
// moves to the new name. The user's choice applies to the record the chat's
// texts are sent by now, not to one made again under the old name.
TEST_F(ContextMenuTest, ToggleAppliesToTheRecordRenamedWhileTheMenuWasOpen) {
    const WindowHandle chat = OpenChat("Ala (123)");
    PutAla(false, true, chat);
    g_underlying.whileOpen = [this] {
        WriteAddressBook({{"Ola", SignedDecimal(kAlaUin)}}, false);
        BuddyListChangeHandler();
    };
    EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));

    const OutgoingText sent = RewriteOutgoingText("tajne", kAlaUin, TextLimits{});
    EXPECT_TRUE(sent.changed && sent.text != "tajne") << "the chosen encryption is not in force";
    EXPECT_EQ(FakeIcons::HandleFor(kIconEncryptedResource), m_platform.windows.Get(chat).smallIcon);
    EXPECT_FALSE(Record("Ala")) << "the old name's record made again";
}

// A chat open before the plugin came was never titled through the title
// hook. Once 1334 has turned encryption on there, a later change of whom its
// texts are sent by (the contact leaves the list; a profile switch to one
// whose address book names the number otherwise) must reach its padlock as it
// reaches a titled chat's.
TEST_F(ContextMenuTest, AChatOpenBeforeThePluginFollowsTheSendAfter1334) {
    for (const bool bySwitch : {false, true}) {
        SCOPED_TRACE(bySwitch ? "profile switch" : "contact-list change");
        const WindowHandle chat = OpenChat("Ala (123)");
        PutAla(false, true, nullptr);
        EXPECT_EQ(0, RightClick(ID_DONT_ENCRYPT));
        ASSERT_EQ(FakeIcons::HandleFor(kIconEncryptedResource),
                  m_platform.windows.Get(chat).smallIcon);

        if (bySwitch) {
            WriteAddressBook({{"Alicja", SignedDecimal(kAlaUin)}});
            WriteProfileFile("Zamkowiec.cfg", "");
            for (ContactEntry& copy : ApplySettings(true, {FreshContact(kAlaUin)})) {
                (void)UpdateChatIcon(std::move(copy));
            }
        } else {
            WriteAddressBook({}, false);
            BuddyListChangeHandler();
        }

        const OutgoingText sent = RewriteOutgoingText("tajne", kAlaUin, TextLimits{});
        const bool encrypted = sent.changed && sent.text != "tajne";
        EXPECT_EQ(encrypted, m_platform.windows.Get(chat).smallIcon ==
                                 FakeIcons::HandleFor(kIconEncryptedResource))
            << (encrypted ? "encrypted" : "in clear");
        m_platform.windows.Close(chat);
        ResetPluginState();
        PluginStateTest::SetUp();
        SetActive(1);
    }
}

// ---- Command 1333: sending the own key --------------------------------------------

TEST_F(ContextMenuTest, SendMyKeySendsTheOwnPublicKeyToTheContact) {
    InstallOwnKeys();
    PutAla(false, true, OpenChat("Ala (123)"));

    EXPECT_EQ(0, RightClick(ID_SEND_MY_KEY));

    ASSERT_EQ(1u, g_underlying.packets.size());
    EXPECT_EQ(std::vector<SocketHandle>{kSocket}, g_underlying.sockets);
    const std::string& packet = g_underlying.packets[0];
    const std::string text = PublicKeyMessageText(TestOwnKeys().publicPem);
    ASSERT_EQ(text.size() + 21, packet.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
    EXPECT_EQ(0x0Bu, LoadLe32(bytes));                     // send message
    EXPECT_EQ(12 + text.size() + 1, LoadLe32(bytes + 4));  // body length
    EXPECT_EQ(kAlaUin, LoadLe32(bytes + 8));               // recipient
    EXPECT_EQ(0x28u, LoadLe32(bytes + 16));                // message class
    EXPECT_EQ(text + '\0', packet.substr(20));
    EXPECT_NE(std::string::npos, text.find(PublicKeyMarker));
    // Nothing else changes.
    EXPECT_FALSE(Record("Ala")->encrypt);
    EXPECT_TRUE(m_platform.messageBoxes.Boxes().empty());
}

TEST_F(ContextMenuTest, FailedKeySendIsToldToTheUser) {
    SetKeyStoreHost(KeyStoreHost{
        nullptr, [](const char* text) { CurrentPlatform().messageBoxes->Show(text); }});
    PutAla(false, true, OpenChat("Ala (123)"));
    struct Case {
        const char* name;
        std::optional<std::string> pubPem;  // nullopt: no pub.pem
        int sendResult;
        const char* message;
    };
    const Case cases[] = {
        {"socket fails", TestOwnKeys().publicPem, -1, texts::kSendKeyFailed},
        {"no pub.pem", std::nullopt, 0, texts::kCannotOpenPublicKey},
        {"pub.pem too long", std::string(2100, 'A'), 0, texts::kOwnKeyFileUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(KeyFilePath(kOwnKeyUin));
        if (c.pubPem) {
            test::WriteFileBytes(KeyFilePath(kOwnKeyUin), *c.pubPem);
        }
        g_underlying.sendResult = c.sendResult;
        const std::size_t before = m_platform.messageBoxes.Boxes().size();

        EXPECT_EQ(0, RightClick(ID_SEND_MY_KEY));

        const std::vector<Box> boxes = m_platform.messageBoxes.Boxes();
        ASSERT_EQ(before + 1, boxes.size());
        EXPECT_EQ((Box{c.message, std::nullopt}), boxes.back());
        EXPECT_TRUE(g_underlying.packets.empty());
    }
}

// A record without a number (an empty one, as an unknown title's look-up
// once left) names nobody: the chat gets none of the plugin's commands, and
// the key goes nowhere.
TEST_F(ContextMenuTest, KeyIsNeverSentToNumberZero) {
    InstallOwnKeys();
    const WindowHandle chat = OpenChat("Ala (123)");
    Put("Ala ", {"", 0, "", false, chat});

    EXPECT_EQ(ID_SEND_MY_KEY, RightClick(ID_SEND_MY_KEY));  // the messenger's to handle

    EXPECT_TRUE(ShownItems().empty());
    EXPECT_TRUE(g_underlying.packets.empty());
    EXPECT_TRUE(m_platform.messageBoxes.Boxes().empty());
}

// ---- Command 1335: decrypting the clipboard ------------------------------------------

TEST_F(ContextMenuTest, DecryptClipboardShowsAMessageToTheOwnKey) {
    InstallOwnKeys();
    SetPassThroughPrefix("<niekodowana>");
    PutAla(false, true, OpenChat("Ala (123)"));
    // "Spotkanie o ósmej, przynieś klucz."
    const std::string secret = "Spotkanie o \xF3smej, przynie\x9C klucz.";
    std::array<char, 4000> encrypted{};
    const int length = EncryptMessage(secret, encrypted, kOwnKeyUin);
    ASSERT_GT(length, 192);
    const std::string ciphertext(encrypted.data(), static_cast<std::size_t>(length));
    const std::string plain(200, 'p');
    struct Case {
        const char* name;
        std::string clipboard;
        std::string shown;
    };
    // White space copied along with the text is no part of it.
    const Case cases[] = {
        {"encrypted to the own key", ciphertext, secret},
        {"copied with its line break", ciphertext + "\r\n", secret},
        {"between blanks, tabs and line breaks", " \t\r\n" + ciphertext + " \t \n", secret},
        {"not encrypted", plain, "<niekodowana>" + plain},
        {"not encrypted, with a line break", plain + "\r\n", "<niekodowana>" + plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_platform.clipboard.SetText(c.clipboard);
        EXPECT_EQ(0, RightClick(ID_DECRYPT_CLIPBOARD));

        ASSERT_FALSE(m_platform.messageBoxes.Boxes().empty());
        EXPECT_EQ((Box{c.shown, std::string(texts::kDecryptedClipboardCaption)}),
                  m_platform.messageBoxes.Boxes().back());
    }
    EXPECT_EQ(std::size(cases), m_platform.messageBoxes.Boxes().size());
    EXPECT_FALSE(Record("Ala")->encrypt);
    SetPassThroughPrefix("");
}

}  // namespace
}  // namespace zk
