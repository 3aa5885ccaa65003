// The stand-in messenger as its own process, driven over its line protocol:
// alone, with the test plugin loaded through the host, with the notifier
// stand-ins, and without a host.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MessengerSession.h"
#include "contacts/AddressBook.h"
#include "support/TempDir.h"

namespace zk {
namespace {

using Words = std::vector<std::string>;

const std::string kPluginFolder = std::filesystem::path(ZK_TEST_PLUGIN).parent_path().string();

// Reads the contacts of an address book as "name=number".
std::vector<std::string> ContactsIn(const std::string& path) {
    AddressBook book;
    EXPECT_EQ(book.Read(path).status, AddressBookStatus::kRead) << path;
    std::vector<std::string> contacts;
    for (const auto& slot : book.Slots()) {
        if (slot.number != 0) {
            contacts.push_back(slot.strings[3] + "=" + std::to_string(slot.number));
        }
    }
    return contacts;
}

TEST(Messenger, AloneItKeepsItsProfileAndWindows) {
    test::TempDir profile;
    test::MessengerSession messenger(
        {"--profile", profile.path().string(), "--contact", "Ala=123", "--contact", "=456"});
    ASSERT_TRUE(messenger.Running());

    EXPECT_EQ(messenger.Ask("contacts"), "ok 2 \"Ala\" 123 \"\" 456");
    EXPECT_EQ(messenger.Ask("hooks"), "ok 0");
    EXPECT_EQ(messenger.Ask("menu"), "ok 0");

    const Words opened = messenger.AskWords("open 123");
    ASSERT_EQ(opened.size(), 4u) << messenger.Ask("help");
    const std::string chat = opened[1];
    EXPECT_EQ(messenger.AskWords("open 123"), opened) << "one window per contact";
    EXPECT_EQ(messenger.Ask("title " + chat), "ok \"Ala (123)\"");
    EXPECT_EQ(messenger.Ask("title " + messenger.AskWords("open 456")[1]), "ok \"456\"")
        << "a contact without a name is shown by number";
    EXPECT_EQ(messenger.Ask("icon " + chat), "ok neutral");
    EXPECT_EQ(messenger.Ask("icon " + chat + " big"), "ok messenger:129");
    EXPECT_EQ(messenger.Ask("limit " + chat), "ok 32767");
    EXPECT_EQ(messenger.Ask("type " + chat + " \"cze\xc5\x9b\xc4\x87\""), "ok 5");
    EXPECT_EQ(messenger.Ask("input " + chat), "ok \"cze\xc5\x9b\xc4\x87\"");

    // The context menu over the history, answered by the script.
    EXPECT_EQ(messenger.Ask("answer menu 57634"), "ok");
    EXPECT_EQ(messenger.Ask("rightclick " + chat), "ok 57634");
    EXPECT_EQ(messenger.Ask("lastmenu"),
              "ok 57634 2 57634 \"Kopiuj\" - 57642 \"Zaznacz wszystko\" -");
    EXPECT_EQ(messenger.Ask("clipboard"), "ok \"\"") << "Kopiuj copied the (empty) history";
    EXPECT_EQ(messenger.Ask("rightclick " + chat), "ok 0") << "no answer: the menu is closed";

    // Message boxes through the import table, answered by the script.
    EXPECT_EQ(messenger.Ask("answer box no"), "ok");
    EXPECT_EQ(messenger.Ask("messagebox \"Za d\xc5\x82ugi\" \"GG\" 4"), "ok 7");
    EXPECT_EQ(messenger.Ask("messagebox \"Bez tytu\xc5\x82u\""), "ok 1");
    EXPECT_EQ(messenger.Ask("boxes"),
              "ok 2 \"Za d\xc5\x82ugi\" \"GG\" 4 7 \"Bez tytu\xc5\x82u\" \"Error\" 0 1");

    // The contact list is the address book on disk.
    EXPECT_EQ(messenger.Ask("contact rename 123 \"Ola\""), "ok");
    EXPECT_EQ(messenger.Ask("title " + chat), "ok \"Ola (123)\"") << "the chat is retitled";
    EXPECT_EQ(messenger.Ask("contact add \"\xc5\xbb"
                            "aneta\" 789"),
              "ok");
    EXPECT_EQ(messenger.Ask("contact remove 456"), "ok");
    EXPECT_EQ(ContactsIn(profile.File("smseab.dat")), (std::vector<std::string>{"Ola=123",
                                                                                "\xaf"
                                                                                "aneta=789"}))
        << "names are kept in Windows-1250";

    EXPECT_EQ(messenger.Ask("close " + chat), "ok");
    EXPECT_EQ(messenger.Ask("title " + chat).rfind("error: ", 0), 0u);
    EXPECT_EQ(messenger.Ask("quit"), "ok");
    EXPECT_EQ(messenger.Finish(), 0) << "a clean exit (and no leak reported)";
}

// "later" answers at once and runs its command afterwards; a menu held open
// by it keeps the messenger's loop running, so the next commands are carried
// out inside it, as a real messenger's menu loop dispatches its messages.
TEST(Messenger, AMenuHeldOpenLetsTheNextCommandsRun) {
    test::TempDir profile;
    test::MessengerSession messenger(
        {"--profile", profile.path().string(), "--contact", "Ala=123"});
    ASSERT_TRUE(messenger.Running());
    const std::string chat = messenger.AskWords("open 123")[1];

    EXPECT_EQ(messenger.Ask("answer menu"), "ok none");
    EXPECT_EQ(messenger.Ask("answer menu hold"), "ok");
    EXPECT_EQ(messenger.Ask("later rightclick " + chat), "ok");
    std::string held;
    for (int k = 0; k < 500 && held != "ok held"; ++k) {
        held = messenger.Ask("answer menu");
    }
    ASSERT_EQ(held, "ok held");
    EXPECT_EQ(messenger.Ask("title " + chat), "ok \"Ala (123)\"") << "run inside the menu's loop";
    EXPECT_EQ(messenger.Ask("answer menu release 57642"), "ok");
    EXPECT_EQ(messenger.WaitForLine("later "), "later ok 57642");
    EXPECT_EQ(messenger.Ask("answer menu"), "ok none");
    EXPECT_EQ(messenger.Ask("answer menu release cancel"), "error: no menu is held open");
    EXPECT_EQ(messenger.Ask("quit"), "ok");
    EXPECT_EQ(messenger.Finish(), 0);
}

TEST(Messenger, AnswersEveryMistakeWithAnErrorLine) {
    test::TempDir profile;
    test::MessengerSession messenger({"--profile", profile.path().string()});
    ASSERT_TRUE(messenger.Running());
    for (const char* command :
         {"bogus", "", "open", "open abc", "rightclick 1 history extra", "rightclick 1 nowhere",
          "open 0", "open 99999999999", "title 999", "limit 1", "settitle 1 \"unterminated",
          "answer box maybe", "answer menu -3", "contact rename 5 \"Nobody\"",
          "contact add \"Ala\"", "notifier load Other", "clipboard set", "messagebox",
          "quit now"}) {
        const std::string answer = messenger.Ask(command);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << command << " -> " << answer;
    }
    EXPECT_EQ(messenger.Ask("contacts"), "ok 0") << "still running";
    EXPECT_EQ(messenger.Finish(), 0) << "the end of the input quits as well";
}

// The test plugin, loaded by the host, uses every export it needs: the menu,
// both callbacks and the five hooks, and its title hook changes chat windows.
TEST(Messenger, RunsAPluginThroughTheHost) {
    test::TempDir first;
    test::TempDir second;
    const std::string firstDir = first.path().string() + "/";
    const std::string secondDir = second.path().string() + "/";
    test::MessengerSession messenger({"--profile", first.path().string(), "--contact", "Ala=123",
                                      "--plugins", kPluginFolder, "--notifier"});
    ASSERT_TRUE(messenger.Running());

    EXPECT_EQ(messenger.Ask("plugins"), "ok 1 \"libtestplugin.so\"");
    EXPECT_EQ(messenger.Ask("hooks"),
              "ok 5 wsock32.dll recv wsock32.dll send user32.dll SetWindowTextA "
              "user32.dll MessageBoxA user32.dll TrackPopupMenu");
    EXPECT_EQ(messenger.Ask("notices"), "ok 1 Notifier \"profile " + firstDir + "\" 1")
        << "the first profile is reported once the plugins are loaded";

    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ(messenger.Ask("title " + chat), "ok \"[test] Ala (123)\"");
    EXPECT_EQ(messenger.Ask("icon " + chat), "ok 9013");
    EXPECT_EQ(messenger.Ask("icon " + chat + " big"), "ok 9013");
    EXPECT_EQ(messenger.Ask("limit " + chat), "ok 1356");

    EXPECT_EQ(messenger.Ask("menu"), "ok 1 \"Test plugin\" unchecked");
    EXPECT_EQ(messenger.Ask("menu choose \"Test plugin\" 7"), "ok 7");
    EXPECT_EQ(messenger.Ask("menu check \"Test plugin\""), "ok checked");
    EXPECT_EQ(messenger.Ask("menu choose \"Test plugin\""), "ok 0");
    EXPECT_EQ(messenger.Ask("menu check \"Test plugin\""), "ok unchecked");
    EXPECT_EQ(messenger.Ask("menu choose \"Nothing\"").rfind("error: ", 0), 0u);

    // The pass-through hooks leave the messenger's own calls working.
    EXPECT_EQ(messenger.Ask("answer box cancel"), "ok");
    EXPECT_EQ(messenger.Ask("messagebox \"?\" \"GG\" 1"), "ok 2");
    EXPECT_EQ(messenger.Ask("answer menu 57642"), "ok");
    EXPECT_EQ(messenger.Ask("rightclick " + chat), "ok 57642");

    EXPECT_EQ(messenger.Ask("profile " + second.path().string()), "ok \"" + secondDir + "\"");
    EXPECT_EQ(messenger.Ask("title " + chat).rfind("error: ", 0), 0u)
        << "the previous profile's chats closed";
    EXPECT_EQ(messenger.Ask("contact add \"Ola\" 456"), "ok");
    EXPECT_EQ(messenger.Ask("notices"), "ok 2 Notifier \"profile " + firstDir +
                                            "\" 1 Notifier \"profile " + secondDir + "\" 1");
    EXPECT_EQ(messenger.Ask("boxes"),
              "ok 2 \"?\" \"GG\" 1 2 \"buddy list changed\" \"zamkowiec\" 0 1");

    EXPECT_EQ(messenger.Ask("quit"), "ok");
    EXPECT_EQ(messenger.Finish(), 0);
    EXPECT_TRUE(std::filesystem::exists(second.File("test-plugin-stopped")))
        << "quitting unloaded the plugin, so its destructor ran";
}

// Which notifier shows a notice: Notifier when it is loaded, else the
// activity checker, else none (the plugin falls back to a message box).
TEST(Messenger, NoticesGoToWhicheverNotifierIsLoaded) {
    struct Case {
        std::vector<std::string> flags;
        std::string notice;  // "" when no notice is expected
        bool messageBox;
    };
    const Case cases[] = {
        {{"--notifier", "--activitychecker"}, "Notifier", false},
        {{"--activitychecker"}, "activitychecker", false},
        {{}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.empty() ? "no notifier" : c.flags.back());
        test::TempDir profile;
        std::vector<std::string> arguments = {"--profile", profile.path().string(), "--plugins",
                                              kPluginFolder};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        test::MessengerSession messenger(arguments);
        const std::string text = "\"profile " + profile.path().string() + "/\"";
        if (c.notice == "Notifier") {
            EXPECT_EQ(messenger.Ask("notices"), "ok 1 Notifier " + text + " 1");
        } else if (c.notice == "activitychecker") {
            EXPECT_EQ(messenger.Ask("notices"), "ok 1 activitychecker " + text + " 1,0,0,0");
        } else {
            EXPECT_EQ(messenger.Ask("notices"), "ok 0");
        }
        EXPECT_EQ(messenger.Ask("boxes"),
                  c.messageBox ? "ok 1 " + text + " \"zamkowiec\" 0 1" : std::string("ok 0"));
        EXPECT_EQ(messenger.Finish(), 0);
    }
}

TEST(Messenger, NotifiersLoadAndUnloadWhileRunning) {
    test::TempDir profile;
    test::MessengerSession messenger({"--plugins", kPluginFolder});
    EXPECT_EQ(messenger.Ask("notifier load Notifier"), "ok");
    EXPECT_EQ(messenger.Ask("profile " + profile.path().string()).rfind("ok ", 0), 0u);
    EXPECT_EQ(messenger.AskWords("notices").at(2), "Notifier");
    EXPECT_EQ(messenger.Ask("notifier unload Notifier"), "ok");
    EXPECT_EQ(messenger.Ask("notifier unload Notifier").rfind("error: ", 0), 0u);
    EXPECT_EQ(messenger.Ask("profile " + profile.path().string()).rfind("ok ", 0), 0u);
    EXPECT_EQ(messenger.AskWords("notices").at(1), "1") << "no second notice";
    EXPECT_EQ(messenger.AskWords("boxes").at(1), "1") << "a message box instead";
    EXPECT_EQ(messenger.Finish(), 0);
}

// Without the host in the process the plugin starts nothing: no menu item, no
// hooks, chat windows keep their titles.
TEST(Messenger, APluginWithoutItsHostStartsNothing) {
    test::TempDir profile;
    test::MessengerSession messenger({"--without-host", "--plugins", kPluginFolder, "--profile",
                                      profile.path().string(), "--contact", "Ala=123"});
    EXPECT_EQ(messenger.Ask("plugins"), "ok 1");
    EXPECT_EQ(messenger.Ask("hooks"), "error: no host");
    const std::string chat = messenger.AskWords("open 123").at(1);
    EXPECT_EQ(messenger.Ask("title " + chat), "ok \"Ala (123)\"");
    EXPECT_EQ(messenger.Ask("icon " + chat), "ok neutral");
    EXPECT_EQ(messenger.Ask("quit"), "ok");
    EXPECT_EQ(messenger.Finish(), 0);
}

TEST(Messenger, RefusesToStartWithoutWhatItNeeds) {
    test::TempDir profile;
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"--bogus"}, 2},
        {{"--profile"}, 2},
        {{"--host", "/nonexistent/libpowergg.so"}, 1},
        {{"--contact", "Ala=123"}, 1},  // contacts need a profile
        {{"--profile", profile.path().string(), "--contact", "Ala"}, 1},
        {{"--server", "127.0.0.1:1"}, 2},  // a login needs the user's number
        {{"--number", "0", "--server", "127.0.0.1:1"}, 2},
        {{"--server", "127.0.0.1:1", "--number", "5"}, 1},  // nobody listens there
        {{"--server", "nowhere", "--number", "5"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        test::MessengerSession messenger(c.arguments);
        EXPECT_EQ(messenger.Finish(), c.status);
    }
}

}  // namespace
}  // namespace zk
