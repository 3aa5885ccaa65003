/*
 * Carries out the messenger's line commands and its side of the server connection. Execute splits
 * a line, handles quit and help itself, then dispatches on the first word to one handler method
 * or, failing that, to the front end's own commands. Each handler checks its words, acts through
 * the FrontEnd and answers with Ok or Error. Start must run first: it loads notifiers, sets up the
 * profile and address book, loads the host and plugins, and only then opens the connection, whose
 * packets come back through OnPacket. The handlers share the chat windows, contacts, profile
 * folder and next sequence number.
 */
#include "messenger/Messenger.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "AddressBookWriter.h"
#include "contacts/AddressBook.h"
#include "intercept/MessagePacket.h"
#include "messenger/CommandWords.h"
#include "messenger/Console.h"
#include "messenger/LineProtocol.h"
#include "platform/FileSystem.h"
#include "relay/ServerProtocol.h"

namespace zk::testbed {
namespace {

// The address book's file name inside the profile folder; SwitchProfile reads it and
// WriteAddressBook rewrites it whole.
constexpr const char* kAddressBookFile = "smseab.dat";

// Messages: the class of a chat message, the longest text the messenger sends
// from a chat window, and what it shows (Windows-1250 texts).
constexpr std::uint32_t kChatMessageClass = 8;
// Compared with the input text's size in bytes, which for Windows-1250 text is one byte per
// character.
constexpr std::size_t kMaxChatText = 2000;
// "Wiadomość może mieć najwyżej 2000 znaków": a message has at most 2000 characters.
constexpr const char* kTooLongWarning =
    "Wiadomo\x9c\xe6 mo\xbf"
    "e mie\xe6 najwy\xbf"
    "ej 2000 znak\xf3w";
constexpr const char* kWarningCaption = "Gadu-Gadu";
// "Ja": how the history labels the user's own messages ("me").
constexpr const char* kOwnLabel = "Ja";

// The input control of a chat window, whose limit `limit` reads by default.
constexpr int kInputControlId = 1022;
// How long `heldbox` waits for a box by default, and how often it looks.
constexpr long long kHeldBoxWaitMs = 10000;
// AnswerLine asks again at this interval, so the default 10000 ms wait can post the command about
// 500 times.
constexpr auto kHeldBoxPoll = std::chrono::milliseconds(20);

// Handles are decimal numbers from 1 up. A word ParseInt refuses becomes 0, which OpenChat never
// stores as a dialog.
WindowId ParseWindow(const std::string& word) {
    long long value = 0;
    return ParseInt(word, 1, INT64_MAX, value) ? static_cast<WindowId>(value) : 0;
}

// The decimal form of a handle, the same form ParseWindow reads back. This is not the front end's
// WindowText, which reads a window's text.
std::string WindowText(WindowId window) {
    return std::to_string(window);
}

// Accepts the MessageBox button names or their numbers 1 to 11 directly, so "yes" and "6" both
// give 6. Anything else returns false with `button` unchanged.
bool ParseButton(const std::string& word, int& button) {
    static const std::map<std::string, int> kNames = {
        {"ok", 1},  {"cancel", 2}, {"abort", 3},     {"retry", 4},     {"ignore", 5},
        {"yes", 6}, {"no", 7},     {"tryagain", 10}, {"continue", 11},
    };
    if (const auto it = kNames.find(word); it != kNames.end()) {
        button = it->second;
        return true;
    }
    long long value = 0;
    if (!ParseInt(word, 1, 11, value)) {
        return false;
    }
    button = static_cast<int>(value);
    return true;
}

// Text and caption as two quoted words, shared by heldbox and boxes so both list a box the same
// way.
std::string BoxText(const ShownBox& box) {
    return QuoteCp1250(box.text) + " " + QuoteCp1250(box.caption);
}

}  // namespace

// Flags without a value are matched before the value check, so a value flag given as the last
// argument is reported as missing its value. Each value flag takes the next argument even if that
// argument looks like a flag.
bool ParseOptions(int argc, char** argv, const char* eventMode, Options& options,
                  std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--without-host") {
            options.withoutHost = true;
        } else if (flag == "--peek") {
            options.peekFirst = true;
        } else if (flag == "--notifier") {
            options.loadNotifier = true;
        } else if (flag == "--activitychecker") {
            options.loadActivityChecker = true;
        } else if (!hasValue) {
            problem = "unknown option or missing value: " + flag;
            return false;
        } else if (flag == "--profile") {
            options.profileDir = argv[++i];
        } else if (flag == "--contact") {
            options.contacts.emplace_back(argv[++i]);
        } else if (flag == "--plugins") {
            options.pluginsDir = argv[++i];
        } else if (flag == "--host") {
            options.hostPath = argv[++i];
        } else if (flag == "--notifier-path") {
            options.notifierPath = argv[++i];
        } else if (flag == "--activitychecker-path") {
            options.activityCheckerPath = argv[++i];
        } else if (flag == "--reading") {
            const std::string mode = argv[++i];
            // `eventMode` is the platform's name for the other reading mode; any other word is
            // refused.
            if (mode != "thread" && mode != eventMode) {
                problem = std::string("--reading is thread or ") + eventMode;
                return false;
            }
            options.reading = mode == "thread" ? ReadingMode::kThread : ReadingMode::kEvents;
        } else if (flag == "--send-buffer") {
            const std::string word = argv[++i];
            const char* end = word.data() + word.size();
            const auto [next, status] = std::from_chars(word.data(), end, options.sendBuffer);
            // from_chars must consume the whole word and the size must be positive, so "4k" and
            // "0" are both refused.
            if (status != std::errc() || next != end || options.sendBuffer <= 0) {
                problem = "--send-buffer takes a number of bytes";
                return false;
            }
        } else if (flag == "--server") {
            options.server = argv[++i];
        } else if (flag == "--number") {
            const std::string word = argv[++i];
            const char* end = word.data() + word.size();
            const auto [next, status] = std::from_chars(word.data(), end, options.number);
            // 0 is refused because it marks "no number" in the pairing check below.
            if (status != std::errc() || next != end || options.number == 0) {
                problem = "NUMBER is a nonzero 32-bit number";
                return false;
            }
        } else {
            problem = "unknown option: " + flag;
            return false;
        }
    }
    // Both or neither: --server without --number, or the reverse, fails here once every flag has
    // been read.
    if (options.server.has_value() != (options.number != 0)) {
        problem = "--server and --number go together";
        return false;
    }
    return true;
}

// Only a well-formed heldbox line is handled here. Every other line, and a heldbox with bad words,
// goes to `post` unchanged, so the handler gives the answer or the usage error. For heldbox, plain
// "heldbox" is posted again and again until its answer starts with ok or the deadline passes, and
// the last answer is returned; "heldbox 0" asks exactly once.
std::string AnswerLine(const std::string& line,
                       const std::function<std::string(const std::string&)>& post) {
    std::vector<std::string> words;
    std::string error;
    long long timeoutMs = kHeldBoxWaitMs;
    if (!SplitWords(line, words, error) || words.empty() || words[0] != "heldbox" ||
        words.size() > 2 || (words.size() == 2 && !ParseInt(words[1], 0, 600000, timeoutMs))) {
        return post(line);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string answer = post("heldbox");
        if (answer.starts_with("ok") || std::chrono::steady_clock::now() >= deadline) {
            return answer;
        }
        std::this_thread::sleep_for(kHeldBoxPoll);
    }
}

// The connection gets the socket, the front end and two callbacks: each packet it reads goes to
// OnPacket, and a lost connection is written as a disconnected line with its reason.
Messenger::Messenger(FrontEnd& frontEnd, SocketPort& socket)
    : m_frontEnd(frontEnd),
      m_connection(
          socket, frontEnd,
          [this](std::uint32_t type, std::span<const std::uint8_t> body) { OnPacket(type, body); },
          [](const std::string& reason) { WriteLine("disconnected " + reason); }) {}

// Shutdown may already have run through quit; a second call only disconnects again.
Messenger::~Messenger() {
    Shutdown();
}

// The steps run in a fixed order and stop at the first failure, leaving the earlier steps in
// effect: notifiers, profile and its contacts, host, plugins, profile report, reading mode, then
// the optional login.
bool Messenger::Start(const Options& options, std::string& error) {
    // Kept for the notifier command, which accepts only these two keys.
    m_notifierPaths = {{"Notifier", options.notifierPath},
                       {"activitychecker", options.activityCheckerPath}};
    if ((options.loadNotifier && !LoadNotifier("Notifier", error)) ||
        (options.loadActivityChecker && !LoadNotifier("activitychecker", error))) {
        return false;
    }
    if (options.profileDir) {
        if (!SwitchProfile(*options.profileDir, error)) {
            return false;
        }
        for (const auto& entry : options.contacts) {
            // The entry is split at the last '=', so "A=B=5" gives name "A=B" and number 5. A
            // number given twice keeps only its last entry, which goes at the end of the list.
            const auto equals = entry.rfind('=');
            std::int32_t number = 0;
            std::string name;
            if (equals == std::string::npos || !ParseNumber(entry.substr(equals + 1), number) ||
                !ToCp1250(entry.substr(0, equals), name, error)) {
                error = "contact '" + entry + "' is not NAME=NUMBER";
                return false;
            }
            std::erase_if(m_contacts, [number](const Contact& c) { return c.number == number; });
            m_contacts.push_back(Contact{name, number});
        }
        // The book is rewritten with the added contacts even when the profile already had one.
        if (!WriteAddressBook(error)) {
            return false;
        }
    } else if (!options.contacts.empty()) {
        error = "contacts need a profile (--profile)";
        return false;
    }
    // The host stays loaded until the process ends, as the real one does.
    if (!options.withoutHost && !m_frontEnd.LoadHost(options.hostPath, error)) {
        return false;
    }
    m_pluginsDir = options.pluginsDir;
    // Called whether or not a host was loaded; without one the front end loads the plugins itself.
    m_frontEnd.LoadPlugins(m_pluginsDir);
    if (m_profileDir) {
        // The plugins receive the folder with its trailing separator, as ProfileDirText gives it.
        m_frontEnd.ReportProfile(ProfileDirText());
    }
    // Logged in last, with the plugins in place, as a user logs in once the
    // messenger has started.
    m_connection.SetReading(options.reading, options.bodyAtOnce, options.peekFirst);
    // Without --server the start succeeds here; ParseOptions has already ensured that a number
    // comes with a server.
    return !options.server || ConnectTo(*options.server, options.number, error);
}

void Messenger::Shutdown() {
    // The connection runs through the plugins' hooks: it ends before the
    // plugins are unloaded.
    m_connection.Disconnect();
    // Disconnect runs on every call, but the plugins are unloaded only the first time, so the
    // destructor after quit does not unload them twice.
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_frontEnd.UnloadPlugins();
}

// quit and help work even after shutdown, while every other command is refused once the plugins
// are unloaded. The table is searched first and the front end's own commands only for names it
// lacks, so a platform command cannot replace a core one.
std::string Messenger::Execute(const std::string& line) {
    using Handler = std::string (Messenger::*)(const Words&);
    static const std::map<std::string, Handler> kCommands = {
        {"open", &Messenger::Open},
        {"close", &Messenger::Close},
        {"title", &Messenger::Title},
        {"settitle", &Messenger::SetTitle},
        {"icon", &Messenger::IconOf},
        {"limit", &Messenger::Limit},
        {"type", &Messenger::Type},
        {"input", &Messenger::Input},
        {"history", &Messenger::History},
        {"rightclick", &Messenger::RightClick},
        {"lastmenu", &Messenger::LastMenu},
        {"answer", &Messenger::Answer},
        {"heldbox", &Messenger::HeldBox},
        {"messagebox", &Messenger::ShowBox},
        {"boxes", &Messenger::Boxes},
        {"clipboard", &Messenger::ClipboardCommand},
        {"menu", &Messenger::Menu},
        {"profile", &Messenger::Profile},
        {"contact", &Messenger::ContactCommand},
        {"contacts", &Messenger::Contacts},
        {"notices", &Messenger::Notices},
        {"hooks", &Messenger::Hooks},
        {"plugins", &Messenger::Plugins},
        {"pluginerrors", &Messenger::PluginErrors},
        {"notifier", &Messenger::Notifier},
        {"connect", &Messenger::Connect},
        {"disconnect", &Messenger::Disconnect},
        {"connection", &Messenger::ConnectionState},
        {"send", &Messenger::SendChat},
        {"sendto", &Messenger::SendTo},
        {"sendraw", &Messenger::SendRaw},
    };
    Words words;
    std::string error;
    if (!SplitWords(line, words, error)) {
        return Error(error);
    }
    if (words.empty()) {
        return Error("empty command");
    }
    if (words[0] == "quit") {
        if (words.size() != 1) {
            return Error("usage: quit");
        }
        Shutdown();
        m_quit = true;
        return Ok();
    }
    if (words[0] == "help") {
        // Lists quit and help, then the table's names in the map's alphabetical order, then the
        // platform's own names, joined by single spaces.
        std::vector<std::string> names = {"quit", "help"};
        for (const auto& [name, handler] : kCommands) {
            names.push_back(name);
        }
        const auto own = m_frontEnd.OwnCommandNames();
        names.insert(names.end(), own.begin(), own.end());
        std::string answer;
        for (const auto& name : names) {
            answer += (answer.empty() ? "" : " ") + name;
        }
        return Ok(answer);
    }
    if (m_shutDown) {
        return Error("the plugins are unloaded");
    }
    if (const auto it = kCommands.find(words[0]); it != kCommands.end()) {
        return (this->*(it->second))(words);
    }
    if (auto answer = m_frontEnd.ExecuteOwn(words)) {
        return *answer;
    }
    return Error("unknown command '" + words[0] + "'");
}

// ---- Chat windows -------------------------------------------------------------

std::string Messenger::TitleFor(std::int32_t number) const {
    // A contact Ann with number 123 gives "Ann (123)". A number not on the list, or a contact with
    // an empty name, gives "123".
    const auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                                 [number](const Contact& c) { return c.number == number; });
    const std::string digits = std::to_string(number);
    // A contact on the list is shown by name and number, anyone else by number.
    if (it == m_contacts.end() || it->name.empty()) {
        return digits;
    }
    return it->name + " (" + digits + ")";
}

// Compares dialogs only; it does not check that the window still exists.
bool Messenger::IsChatWindow(WindowId window) const {
    return std::any_of(m_chats.begin(), m_chats.end(),
                       [window](const auto& entry) { return entry.second.dialog == window; });
}

// m_chats is keyed by contact number, so finding a window takes a linear scan. An entry whose
// window was destroyed elsewhere is not found, even though the entry remains. When `number` is
// given, it receives the contact's number.
const ChatWindows* Messenger::ChatFor(const std::string& word, std::string& error,
                                      std::int32_t* number) const {
    const WindowId window = ParseWindow(word);
    for (const auto& [contact, chat] : m_chats) {
        if (chat.dialog == window && m_frontEnd.IsWindow(window)) {
            if (number != nullptr) {
                *number = contact;
            }
            return &chat;
        }
    }
    error = "no chat window " + word;
    return nullptr;
}

// An entry whose window has been destroyed is replaced by a new window rather than reused. The
// returned pointer points into m_chats and stays valid until that entry is erased.
const ChatWindows* Messenger::OpenChat(std::int32_t number) {
    auto it = m_chats.find(number);
    if (it == m_chats.end() || !m_frontEnd.IsWindow(it->second.dialog)) {
        const ChatWindows chat = m_frontEnd.OpenChatWindow(TitleFor(number));
        // A failed window leaves any stale entry in place and gives nullptr.
        if (chat.dialog == 0) {
            return nullptr;
        }
        it = m_chats.insert_or_assign(number, chat).first;
    }
    return &it->second;
}

std::string Messenger::Open(const Words& words) {
    std::int32_t number = 0;
    if (words.size() != 2 || !ParseNumber(words[1], number)) {
        return Error("usage: open NUMBER");
    }
    const ChatWindows* chat = OpenChat(number);
    if (chat == nullptr) {
        return Error("cannot open a chat window");
    }
    // Answers with the dialog, history and input handles, in that order.
    return Ok(WindowText(chat->dialog) + " " + WindowText(chat->history) + " " +
              WindowText(chat->input));
}

std::string Messenger::Close(const Words& words) {
    std::string error;
    const ChatWindows* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: close WINDOW");
    }
    const WindowId dialog = chat->dialog;
    m_frontEnd.DestroyWindow(dialog);
    // The entry is removed by dialog, after its window is destroyed, because the map's key is the
    // contact number.
    std::erase_if(m_chats, [dialog](const auto& entry) { return entry.second.dialog == dialog; });
    return Ok();
}

std::string Messenger::Title(const Words& words) {
    // Works on any existing window, not only a chat's dialog.
    const WindowId window = words.size() == 2 ? ParseWindow(words[1]) : 0;
    if (!m_frontEnd.IsWindow(window)) {
        return Error("usage: title WINDOW (an existing window)");
    }
    return Ok(QuoteCp1250(m_frontEnd.WindowText(window)));
}

std::string Messenger::SetTitle(const Words& words) {
    std::string text;
    std::string error;
    const WindowId window = words.size() == 3 ? ParseWindow(words[1]) : 0;
    if (!m_frontEnd.IsWindow(window)) {
        return Error("usage: settitle WINDOW TEXT (an existing window)");
    }
    // A word that ToCp1250 refuses is an error, and the title is left unchanged.
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    return Ok(std::to_string(m_frontEnd.SetWindowTextThroughImports(window, text)));
}

std::string Messenger::IconOf(const Words& words) {
    const WindowId window = words.size() >= 2 ? ParseWindow(words[1]) : 0;
    // The only optional word is "big"; any other third word is a usage error, and two words ask
    // for the small icon.
    const bool big = words.size() == 3 && words[2] == "big";
    if (!m_frontEnd.IsWindow(window) || words.size() > 3 || (words.size() == 3 && !big)) {
        return Error("usage: icon WINDOW [big] (an existing window)");
    }
    std::string error;
    const auto icon = m_frontEnd.DescribeIcon(window, big, error);
    return icon ? Ok(*icon) : Error(error);
}

std::string Messenger::Limit(const Words& words) {
    const WindowId window = words.size() >= 2 ? ParseWindow(words[1]) : 0;
    // Defaults to the input control, so "limit W" is the same as "limit W 1022".
    long long id = kInputControlId;
    if (!m_frontEnd.IsWindow(window) || words.size() > 3 ||
        (words.size() == 3 && !ParseInt(words[2], 0, 0xFFFF, id))) {
        return Error("usage: limit WINDOW [CONTROL] (control 1022 unless given)");
    }
    std::string error;
    const auto limit = m_frontEnd.TextLimit(window, static_cast<int>(id), error);
    return limit ? Ok(std::to_string(*limit)) : Error(error);
}

std::string Messenger::Type(const Words& words) {
    std::string error;
    std::string text;
    const ChatWindows* chat = words.size() == 3 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 3 ? error : "usage: type WINDOW TEXT");
    }
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    // Answers the count TypeText reports, which is less than the text's length when the control's
    // limit stops it.
    return Ok(std::to_string(m_frontEnd.TypeText(chat->input, text)));
}

std::string Messenger::Input(const Words& words) {
    std::string error;
    const ChatWindows* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: input WINDOW");
    }
    return Ok(QuoteCp1250(m_frontEnd.WindowText(chat->input)));
}

std::string Messenger::History(const Words& words) {
    std::string error;
    const ChatWindows* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: history WINDOW");
    }
    return Ok(QuoteCp1250(m_frontEnd.WindowText(chat->history)));
}

// ---- Context menu, message boxes, clipboard -----------------------------------------

std::string Messenger::RightClick(const Words& words) {
    // The part defaults to the history; only "history" and "input" are accepted.
    const std::string part = words.size() == 3 ? words[2] : "history";
    if (words.size() < 2 || words.size() > 3 || (part != "history" && part != "input")) {
        return Error("usage: rightclick WINDOW [history|input]");
    }
    std::string error;
    const ChatWindows* chat = ChatFor(words[1], error);
    if (chat == nullptr) {
        return Error(error);
    }
    // A copy: the menu's loop may run commands that close the chat.
    const ChatWindows copy = *chat;
    return Ok(std::to_string(m_frontEnd.ShowHistoryMenu(copy, part == "input")));
}

std::string Messenger::LastMenu(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: lastmenu");
    }
    const auto menu = m_frontEnd.LastMenu();
    if (!menu) {
        return Error("no menu has been shown");
    }
    // Layout: the chosen command, the item count, then for each item its id, quoted label and
    // state. The state is "separator", "checked", "grayed", "checked,grayed" or "-".
    std::string answer = std::to_string(menu->chosen) + " " + std::to_string(menu->items.size());
    for (const auto& item : menu->items) {
        std::string state;
        // A separator's checked and grayed flags are not shown.
        if (item.separator) {
            state = "separator";
        } else {
            if (item.checked) {
                state = "checked";
            }
            if (item.grayed) {
                state += state.empty() ? "grayed" : ",grayed";
            }
        }
        answer += " " + std::to_string(item.id) + " " + QuoteCp1250(item.label) + " " +
                  (state.empty() ? "-" : state);
    }
    return Ok(answer);
}

// Forms are tried in order, so "cancel" and "hold" are read as keywords before any number. A menu
// COMMAND must be 1 to 65535, because 0 is reserved for closing without a choice.
std::string Messenger::Answer(const Words& words) {
    if (words.size() == 3 && words[1] == "menu") {
        long long command = 0;
        if (words[2] == "cancel") {
            m_frontEnd.QueueMenuChoice(0);
            return Ok();
        }
        if (words[2] == "hold") {
            return m_frontEnd.HoldNextMenu() ? Ok() : Error("menus are not held open here");
        }
        if (ParseInt(words[2], 1, 0xFFFF, command)) {
            m_frontEnd.QueueMenuChoice(static_cast<int>(command));
            return Ok();
        }
    }
    int button = 0;
    long long choice = 0;
    // "release cancel" leaves `choice` at 0, which releases the held menu with no command.
    if (words.size() == 4 && words[1] == "menu" && words[2] == "release" &&
        (words[3] == "cancel" || ParseInt(words[3], 1, 0xFFFF, choice))) {
        return m_frontEnd.ReleaseHeldMenu(static_cast<int>(choice)) ? Ok()
                                                                    : Error("no menu is held open");
    }
    if (words.size() == 2 && words[1] == "menu") {
        return Ok(m_frontEnd.MenuHeld() ? "held" : "none");
    }
    if (words.size() == 3 && words[1] == "box" && words[2] == "hold") {
        m_frontEnd.HoldNextBox();
        return Ok();
    }
    if (words.size() == 4 && words[1] == "box" && words[2] == "release" &&
        ParseButton(words[3], button)) {
        return m_frontEnd.ReleaseHeldBox(button) ? Ok() : Error("no box is held open");
    }
    // A queued answer is for a box yet to come; a box already held open is answered through
    // release instead.
    if (words.size() == 3 && words[1] == "box" && ParseButton(words[2], button)) {
        m_frontEnd.QueueBoxAnswer(button);
        return Ok();
    }
    return Error(
        "usage: answer menu COMMAND|cancel|hold | answer menu release COMMAND|cancel | "
        "answer menu | answer box BUTTON | answer box hold | "
        "answer box release BUTTON");
}

std::string Messenger::HeldBox(const Words& words) {
    long long timeoutMs = 0;
    // MS is only validated here; the value read is never used by this handler.
    if (words.size() > 2 || (words.size() == 2 && !ParseInt(words[1], 0, 600000, timeoutMs))) {
        return Error("usage: heldbox [MS]");
    }
    // Asked again by AnswerLine until the wait is over.
    const auto box = m_frontEnd.HeldBox();
    return box ? Ok(BoxText(*box)) : Error("no box is held open");
}

std::string Messenger::ShowBox(const Words& words) {
    std::string text;
    std::string caption;
    std::string error;
    long long type = 0;
    // TYPE must fit in 32 bits and defaults to 0. Without a CAPTION, the caption is passed as null
    // rather than empty.
    if (words.size() < 2 || words.size() > 4 ||
        (words.size() == 4 && !ParseInt(words[3], 0, 0xFFFFFFFF, type))) {
        return Error("usage: messagebox TEXT [CAPTION [TYPE]]");
    }
    if (!ToCp1250(words[1], text, error) ||
        (words.size() >= 3 && !ToCp1250(words[2], caption, error))) {
        return Error(error);
    }
    // Owner 0: the box belongs to no window.
    const int button = m_frontEnd.MessageBoxThroughImports(
        0, text, words.size() >= 3 ? std::optional(caption) : std::nullopt,
        static_cast<unsigned>(type));
    return Ok(std::to_string(button));
}

std::string Messenger::Boxes(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: boxes");
    }
    const auto boxes = m_frontEnd.Boxes();
    // Layout: the count, then for each box its text, caption, MB_ type flags and the button that
    // answered it.
    std::string answer = std::to_string(boxes.size());
    for (const auto& box : boxes) {
        answer +=
            " " + BoxText(box) + " " + std::to_string(box.type) + " " + std::to_string(box.answer);
    }
    return Ok(answer);
}

std::string Messenger::ClipboardCommand(const Words& words) {
    if (words.size() == 1) {
        std::string text;
        // "none" is answered whenever GetClipboardText fails.
        return Ok(m_frontEnd.GetClipboardText(text) ? QuoteCp1250(text) : "none");
    }
    if (words.size() == 3 && words[1] == "set") {
        std::string text;
        std::string error;
        if (!ToCp1250(words[2], text, error)) {
            return Error(error);
        }
        // Any failure is reported as a held clipboard, the case that HoldClipboard sets up.
        return m_frontEnd.SetClipboardText(text) ? Ok() : Error("the clipboard is held");
    }
    if (words.size() == 2 && words[1] == "clear") {
        return m_frontEnd.ClearClipboard() ? Ok() : Error("the clipboard cannot be opened");
    }
    if (words.size() == 2 && (words[1] == "hold" || words[1] == "release")) {
        return m_frontEnd.HoldClipboard(words[1] == "hold")
                   ? Ok()
                   : Error("another program cannot hold the clipboard here");
    }
    return Error("usage: clipboard [set TEXT | clear | hold | release]");
}

// ---- The host: plugin menu, hooks, plugins, notifiers ------------------------------

std::string Messenger::Menu(const Words& words) {
    // Every form needs a host, and the item list is fetched before the words are checked.
    if (!m_frontEnd.HasHost()) {
        return Error("no host");
    }
    const auto items = m_frontEnd.PluginMenu();
    if (words.size() == 1) {
        std::string answer = std::to_string(items.size());
        for (const auto& item : items) {
            answer +=
                " " + QuoteCp1250(item.label) + " " + (item.checked ? "checked" : "unchecked");
        }
        return Ok(answer);
    }
    std::string label;
    std::string error;
    // LABEL is converted before the subcommand is known, so a LABEL that cannot be converted is
    // reported instead of a usage error.
    if (words.size() >= 3 && !ToCp1250(words[2], label, error)) {
        return Error(error);
    }
    long long value = 0;
    // VALUE defaults to 0; the result the item's handler gives is the answer.
    if (words[1] == "choose" && (words.size() == 3 || words.size() == 4)) {
        if (words.size() == 4 && !ParseInt(words[3], INT32_MIN, INT32_MAX, value)) {
            return Error("VALUE is a 32-bit number");
        }
        int result = 0;
        if (!m_frontEnd.ChoosePluginMenuItem(label, static_cast<int>(value), result, error)) {
            // When the front end leaves `error` empty, the label as typed names the failure.
            return Error(error.empty() ? "no menu item " + words[2] : error);
        }
        return Ok(std::to_string(result));
    }
    // The converted label must match exactly, and the first matching item answers.
    if (words[1] == "check" && words.size() == 3) {
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&label](const auto& i) { return i.label == label; });
        if (item == items.end()) {
            return Error("no menu item " + words[2]);
        }
        return Ok(item->checked ? "checked" : "unchecked");
    }
    return Error("usage: menu | menu choose LABEL [VALUE] | menu check LABEL");
}

std::string Messenger::Hooks(const Words& words) {
    if (!m_frontEnd.HasHost()) {
        return Error("no host");
    }
    if (words.size() != 1) {
        return Error("usage: hooks");
    }
    const auto hooks = m_frontEnd.Hooks();
    // Layout: the count, then the module and function of each hook, both unquoted.
    std::string answer = std::to_string(hooks.size());
    for (const auto& hook : hooks) {
        answer += " " + hook.module + " " + hook.function;
    }
    return Ok(answer);
}

std::string Messenger::Plugins(const Words& words) {
    if (words.size() == 2 && words[1] == "reload") {
        // The folder the plugins were loaded from at start is used again.
        if (!m_frontEnd.ReloadPlugins(m_pluginsDir)) {
            return Error("no host to reload the plugins");
        }
        // The host reports the profile to the plugins it has loaded.
        if (m_profileDir) {
            m_frontEnd.ReportProfile(ProfileDirText());
        }
        return Ok();
    }
    if (words.size() != 1) {
        return Error("usage: plugins [reload]");
    }
    const auto plugins = m_frontEnd.Plugins();
    std::string answer = std::to_string(plugins.size());
    // Without a host only the count is given.
    if (m_frontEnd.HasHost()) {
        for (const auto& plugin : plugins) {
            answer += " " + Quote(plugin);
        }
    }
    return Ok(answer);
}

std::string Messenger::PluginErrors(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: pluginerrors");
    }
    const auto failures = m_frontEnd.PluginErrors();
    std::string answer = std::to_string(failures.size());
    for (const auto& failure : failures) {
        // `why` is written unquoted, as the system gave it.
        answer += " " + Quote(failure.file) + " " + failure.why;
    }
    return Ok(answer);
}

std::string Messenger::Notifier(const Words& words) {
    // Only the two keys of m_notifierPaths are accepted; the library paths come from Start.
    if (words.size() != 3 || (words[1] != "load" && words[1] != "unload") ||
        !m_notifierPaths.contains(words[2])) {
        return Error("usage: notifier load|unload Notifier|activitychecker");
    }
    std::string error;
    if (words[1] == "load") {
        // Loading one that is already loaded succeeds without loading it again.
        return LoadNotifier(words[2], error) ? Ok() : Error(error);
    }
    const auto it = m_notifiers.find(words[2]);
    if (it == m_notifiers.end()) {
        return Error(words[2] + " is not loaded");
    }
    // The library is freed and its name forgotten, so a later load opens it afresh.
    m_frontEnd.FreeLibrary(it->second);
    m_notifiers.erase(it);
    return Ok();
}

// Each name holds at most one library handle. On failure, the name is put in front of the front
// end's message in `error`.
bool Messenger::LoadNotifier(const std::string& which, std::string& error) {
    if (m_notifiers.contains(which)) {
        return true;
    }
    // at() throws for a name without a path; both callers pass only the two keys that Start
    // stored.
    void* library = m_frontEnd.LoadLibrary(m_notifierPaths.at(which), error);
    if (library == nullptr) {
        error = "cannot load " + which + ": " + error;
        return false;
    }
    m_notifiers.emplace(which, library);
    return true;
}

std::string Messenger::Notices(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: notices");
    }
    const auto notices = m_frontEnd.Notices();
    std::string answer = std::to_string(notices.size());
    // Layout for each notice: source, quoted text, then its arguments joined by commas (e.g.
    // 1,2,3), or "-" when there are none.
    for (const auto& notice : notices) {
        std::string arguments;
        for (const long long argument : notice.arguments) {
            arguments += (arguments.empty() ? "" : ",") + std::to_string(argument);
        }
        answer += " " + notice.source + " " + QuoteCp1250(notice.text) + " " +
                  (arguments.empty() ? "-" : arguments);
    }
    return Ok(answer);
}

// ---- Profile and contact list ------------------------------------------------------

std::string Messenger::ProfileDirText() const {
    // Ends with the separator, e.g. folder /p gives /p/; empty text means there is no profile.
    return m_profileDir ? *m_profileDir + m_frontEnd.PathSeparator() : std::string();
}

// Everything that can fail is read before anything changes, so a failure to make the folder or
// read its book leaves the current profile, contacts and chats as they were. Slots with number 0
// are skipped, and each contact's name comes from the slot's fourth string.
bool Messenger::SwitchProfile(const std::string& word, std::string& error) {
    std::string folder;
    if (!m_frontEnd.MakeProfileFolder(word, folder, error)) {
        return false;
    }
    std::vector<Contact> contacts;
    const std::string bookPath = folder + m_frontEnd.PathSeparator() + kAddressBookFile;
    const bool hasBook = PathExists(bookPath);
    if (hasBook) {
        AddressBook book;
        const AddressBookReadResult read = book.Read(bookPath);
        // Any read status other than kRead fails the switch.
        if (read.status != AddressBookStatus::kRead) {
            error = bookPath + " is not a readable address book";
            return false;
        }
        for (const auto& slot : book.Slots()) {
            if (slot.number != 0) {
                contacts.push_back(Contact{slot.strings[3], slot.number});
            }
        }
    }
    // A new login: the previous profile's chats close.
    for (const auto& [number, chat] : m_chats) {
        m_frontEnd.DestroyWindow(chat.dialog);
    }
    m_chats.clear();
    // The folder is stored without a trailing separator, as MakeProfileFolder gives it;
    // ProfileDirText adds one.
    m_profileDir = folder;
    m_contacts = std::move(contacts);
    // A folder without a book gets a new, empty one written; an existing book is left as it was
    // read.
    return hasBook || WriteAddressBook(error);
}

// Rebuilds the whole file from m_contacts in list order and replaces it atomically. It needs
// m_profileDir, which every caller has set by the time it calls.
bool Messenger::WriteAddressBook(std::string& error) const {
    std::vector<AddressBookRecord> records;
    for (const auto& contact : m_contacts) {
        records.push_back(ContactRecord(contact.name, std::to_string(contact.number)));
    }
    const std::string path = *m_profileDir + m_frontEnd.PathSeparator() + kAddressBookFile;
    if (!WriteFileAtomically(path, BuildAddressBook(records).bytes, FileAccess::kNormal)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Does nothing when the contact has no chat or its window is gone. The title is rebuilt with
// TitleFor, so a renamed contact shows the new name.
void Messenger::RetitleChat(std::int32_t number) {
    const auto it = m_chats.find(number);
    if (it != m_chats.end() && m_frontEnd.IsWindow(it->second.dialog)) {
        (void)m_frontEnd.SetWindowTextThroughImports(it->second.dialog, TitleFor(number));
    }
}

std::string Messenger::Profile(const Words& words) {
    if (words.size() != 2) {
        return Error("usage: profile DIR");
    }
    std::string error;
    if (!SwitchProfile(words[1], error)) {
        return Error(error);
    }
    // The plugins hear of the new folder before the answer, which gives the path with its trailing
    // separator in the platform's quoted form.
    m_frontEnd.ReportProfile(ProfileDirText());
    return Ok(m_frontEnd.QuotePath(ProfileDirText()));
}

std::string Messenger::ContactCommand(const Words& words) {
    // A profile is required because each change is written to its address book.
    if (!m_profileDir) {
        return Error("no profile");
    }
    ContactEdit edit;
    std::string error;
    if (!EditContacts(words, m_contacts, edit, error)) {
        return Error(error);
    }
    // The book is on disk before the plugins hear of the change; an open chat
    // with a renamed contact is titled afresh after that.
    if (!WriteAddressBook(error)) {
        return Error(error);
    }
    m_frontEnd.ReportBuddyListChange();
    if (edit.renamed) {
        RetitleChat(edit.number);
    }
    return Ok();
}

std::string Messenger::Contacts(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: contacts");
    }
    return Ok(DescribeContacts(m_contacts));
}

// ---- The server connection ------------------------------------------------------------

bool Messenger::ConnectTo(const std::string& address, std::int32_t number, std::string& error) {
    // Split at the last colon, so "h:80" gives host h and port 80. An empty host or port, as in
    // ":80" or "h:", is refused.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        error = "the server is HOST:PORT, not '" + address + "'";
        return false;
    }
    // The connect command passes whatever ParseNumber accepted, so 0 is checked here as well.
    if (number == 0) {
        error = "logging in needs the user's own number";
        return false;
    }
    return m_connection.Connect(address.substr(0, colon), address.substr(colon + 1), number, error);
}

std::string Messenger::Connect(const Words& words) {
    std::int32_t number = 0;
    if (words.size() != 3 || !ParseNumber(words[2], number)) {
        return Error("usage: connect HOST:PORT NUMBER");
    }
    std::string error;
    return ConnectTo(words[1], number, error) ? Ok() : Error(error);
}

std::string Messenger::Disconnect(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: disconnect");
    }
    // Disconnecting leaves the plugins loaded, unlike quit.
    m_connection.Disconnect();
    return Ok();
}

std::string Messenger::ConnectionState(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: connection");
    }
    return m_connection.Connected() ? Ok("connected " + std::to_string(m_connection.Number()))
                                    : Ok("disconnected");
}

// Only receive-message packets whose body parses are shown as messages. Any other type, or a body
// the parser finds too short, is written as "packet TYPE SIZE". An incoming message opens its
// sender's chat if none is open.
void Messenger::OnPacket(std::uint32_t type, std::span<const std::uint8_t> body) {
    ReceiveMessageBody message;
    const BodyStatus status = type == kReceiveMessageType ? ParseReceiveMessageBody(body, message)
                                                          : BodyStatus::kTooShort;
    if (status == BodyStatus::kTooShort) {
        WriteLine("packet " + std::to_string(type) + " " + std::to_string(body.size()));
        return;
    }
    std::string text(message.text);
    // Options are written in hex, or as "-" when the message has none.
    std::string options = message.options.empty() ? "-" : Hex(message.options);
    if (status == BodyStatus::kTextUnterminated) {
        // No NUL inside the body: the text is what follows the fixed fields.
        const auto rest = body.subspan(kReceiveFixedSize);
        text.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
        options = "unterminated";
    }
    // The sender arrives unsigned and is used as the signed contact number that m_chats and the
    // contacts share.
    const auto sender = static_cast<std::int32_t>(message.sender);
    // The chat's history shows the message before the line announces it, so a
    // script that has read the line finds the message in the window. The
    // history shows text up to its first NUL, as the control does.
    if (const ChatWindows* chat = OpenChat(sender)) {
        m_frontEnd.AppendText(chat->history, TitleFor(sender) + ": " + text.c_str() + "\r\n");
    }
    WriteLine("message " + std::to_string(sender) + " " + QuoteCp1250(text) + " " +
              std::to_string(message.messageClass) + " " + std::to_string(message.sequence) + " " +
              options);
}

// The sequence number is used and advanced only when the whole packet went out. With
// m_nextSequence at 5, a full send returns 5 and leaves 6, while a refused, failed or partial send
// returns nothing, and the next try uses 5 again.
std::optional<std::uint32_t> Messenger::SendMessagePacket(std::int32_t recipient,
                                                          const std::string& text,
                                                          std::uint32_t messageClass,
                                                          std::span<const std::uint8_t> options,
                                                          std::string& error) {
    // Checked first, so nothing is sent and no sequence number is used.
    if (text.find('\0') != std::string::npos) {
        error = "a text cannot hold a NUL";
        return std::nullopt;
    }
    SendMessageBody message;
    message.recipient = static_cast<std::uint32_t>(recipient);
    message.sequence = m_nextSequence;
    message.messageClass = messageClass;
    message.text = text;
    message.options = options;
    // The size is checked before the buffer is allocated, so a text too big for one packet never
    // reaches the connection.
    if (message.BodySize() > kMaxBodySize) {
        error = "the message does not fit a packet";
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet(kPacketHeaderSize + message.BodySize());
    (void)WriteSendMessagePacket(message, packet);
    // One whole packet in one call, as the messenger always sends.
    const int sent = m_connection.SendPacket(packet, error);
    if (sent < 0) {
        error = "send failed: " + error;
        return std::nullopt;
    }
    // A short send is an error, not a retry: the rest of the packet is never sent.
    if (static_cast<std::size_t>(sent) != packet.size()) {
        error =
            "send took " + std::to_string(sent) + " of " + std::to_string(packet.size()) + " bytes";
        return std::nullopt;
    }
    return m_nextSequence++;
}

std::string Messenger::SendChat(const Words& words) {
    std::string error;
    std::int32_t number = 0;
    // The recipient is the contact the chat window belongs to.
    const ChatWindows* found = words.size() == 2 ? ChatFor(words[1], error, &number) : nullptr;
    if (found == nullptr) {
        return Error(words.size() == 2 ? error : "usage: send WINDOW");
    }
    // A copy: a box's loop may run commands that close the chat.
    const ChatWindows chat = *found;
    const std::string text = m_frontEnd.WindowText(chat.input);
    if (text.empty()) {
        return Error("nothing to send");
    }
    // For example, 2001 bytes in the input bring up the warning box, owned by the chat's dialog,
    // and an error answer, with no packet sent and no sequence number used.
    if (text.size() > kMaxChatText) {
        // The messenger's length warning; the text stays in the input.
        (void)m_frontEnd.MessageBoxThroughImports(chat.dialog, kTooLongWarning, kWarningCaption,
                                                  kMbOk | kMbIconWarning);
        return Error("the message is longer than 2000 characters");
    }
    const auto sequence = SendMessagePacket(number, text, kChatMessageClass, {}, error);
    if (!sequence) {
        return Error(error);
    }
    // Only after a full send does the history get the user's line and the input get cleared; on
    // any failure the text stays in the input for another try.
    m_frontEnd.AppendText(chat.history, std::string(kOwnLabel) + ": " + text + "\r\n");
    (void)m_frontEnd.SetWindowTextThroughImports(chat.input, "");
    return Ok(std::to_string(*sequence));
}

std::string Messenger::SendTo(const Words& words) {
    std::int32_t number = 0;
    // CLASS defaults to the chat class 8 and OPTIONS to none; "-" also means none.
    long long messageClass = kChatMessageClass;
    std::vector<std::uint8_t> options;
    if (words.size() < 3 || words.size() > 5 || !ParseNumber(words[1], number) ||
        (words.size() >= 4 && !ParseInt(words[3], 0, UINT32_MAX, messageClass)) ||
        (words.size() == 5 && words[4] != "-" && !ParseHex(words[4], options))) {
        return Error("usage: sendto NUMBER TEXT [CLASS [OPTIONS-HEX|-]]");
    }
    std::string text;
    std::string error;
    // Unlike send, this applies no 2000-character limit; only the packet size bounds the text.
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    const auto sequence =
        SendMessagePacket(number, text, static_cast<std::uint32_t>(messageClass), options, error);
    return sequence ? Ok(std::to_string(*sequence)) : Error(error);
}

std::string Messenger::SendRaw(const Words& words) {
    std::vector<std::uint8_t> bytes;
    // The bytes go out as given, with no header added, and may be anything from 1 byte up to a
    // whole packet's size. The answer is the count sent, which may be less than the count given.
    if (words.size() != 2 || !ParseHex(words[1], bytes) || bytes.empty() ||
        bytes.size() > kPacketHeaderSize + kMaxBodySize) {
        return Error("usage: sendraw HEX (1 byte to one packet's worth)");
    }
    std::string error;
    const int sent = m_connection.SendRaw(bytes, error);
    return sent < 0 ? Error("send failed: " + error) : Ok(std::to_string(sent));
}

}  // namespace zk::testbed
