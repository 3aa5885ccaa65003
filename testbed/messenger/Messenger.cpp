#include "messenger/Messenger.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

// LeakSanitizer runs with AddressSanitizer (gcc announces it with
// __SANITIZE_ADDRESS__, clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define ZK_LEAK_CHECK_BEFORE_UNLOAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_LEAK_CHECK_BEFORE_UNLOAD 1
#endif
#endif
#if defined(ZK_LEAK_CHECK_BEFORE_UNLOAD)
#include <sanitizer/lsan_interface.h>
#endif

#include "AddressBookWriter.h"
#include "common/Cp1250.h"
#include "contacts/AddressBook.h"
#include "intercept/MessagePacket.h"
#include "messenger/CommandWords.h"
#include "messenger/Console.h"
#include "messenger/ImportTable.h"
#include "messenger/LineProtocol.h"
#include "platform/FileSystem.h"
#include "relay/ServerProtocol.h"

namespace zk::testbed::messenger {
namespace {

// The chat window as the plugin finds it.
constexpr const char* kChatClass = "#32770";
constexpr const char* kHistoryClass = "RICHEDIT";
constexpr const char* kInputClass = "Edit";
constexpr int kHistoryControlId = 1021;
constexpr int kInputControlId = 1022;

// The messenger's own icons, as resources of the module "messenger": the small
// one is what a chat window shows before any plugin changes it.
constexpr const char* kOwnModule = "messenger";
constexpr int kChatSmallIconId = 128;
constexpr int kChatBigIconId = 129;

// The chat history's context menu (Windows-1250 texts).
constexpr int kCommandCopy = 57634;       // "Kopiuj": copy
constexpr int kCommandSelectAll = 57642;  // "Zaznacz wszystko": select all
// Where the pointer is when the user right-clicks, in screen coordinates.
constexpr int kClickX = 200;
constexpr int kClickY = 150;

constexpr const char* kAddressBookFile = "smseab.dat";

// How long a dialog command waits: for a dialog to open, and for the
// dialog's thread to handle an input.
constexpr int kDialogWaitMs = 10000;

// Messages: the class of a chat message, the longest text the messenger sends
// from a chat window, and what it shows (Windows-1250 texts).
constexpr std::uint32_t kChatMessageClass = 8;
constexpr std::size_t kMaxChatText = 2000;
// "Wiadomość może mieć najwyżej 2000 znaków": a message has at most 2000 characters.
constexpr const char* kTooLongWarning =
    "Wiadomo\x9c\xe6 mo\xbf"
    "e mie\xe6 najwy\xbf"
    "ej 2000 znak\xf3w";
constexpr const char* kWarningCaption = "Gadu-Gadu";
// "Ja": how the history labels the user's own messages ("me").
constexpr const char* kOwnLabel = "Ja";

desktop::Window ParseWindow(const std::string& word) {
    long long value = 0;
    if (!ParseInt(word, 1, INT64_MAX, value)) {
        return nullptr;
    }
    return reinterpret_cast<desktop::Window>(static_cast<std::uintptr_t>(value));
}

std::string DescribeIconText(desktop::Icon icon) {
    if (icon == nullptr) {
        return "none";
    }
    const auto info = desktop::DescribeIcon(icon);
    if (!info) {
        return "destroyed";
    }
    if (info->owner == kOwnModule) {
        return info->resourceId == kChatSmallIconId
                   ? "neutral"
                   : "messenger:" + std::to_string(info->resourceId);
    }
    return std::to_string(info->resourceId);
}

std::string ItemState(const desktop::MenuItem& item) {
    if (item.IsSeparator()) {
        return "separator";
    }
    std::string state;
    if (item.IsChecked()) {
        state = "checked";
    }
    if (item.IsGrayed()) {
        state += state.empty() ? "grayed" : ",grayed";
    }
    return state.empty() ? "-" : state;
}

bool ParseButton(const std::string& word, int& button) {
    static const std::map<std::string, int> kNames = {
        {"ok", desktop::kIdOk},
        {"cancel", desktop::kIdCancel},
        {"abort", desktop::kIdAbort},
        {"retry", desktop::kIdRetry},
        {"ignore", desktop::kIdIgnore},
        {"yes", desktop::kIdYes},
        {"no", desktop::kIdNo},
        {"tryagain", desktop::kIdTryAgain},
        {"continue", desktop::kIdContinue},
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

}  // namespace

Messenger::Messenger()
    : m_connection(
          [this](std::uint32_t type, std::span<const std::uint8_t> body) { OnPacket(type, body); },
          [this](const std::string& reason) { OnConnectionEnd(reason); }) {}

Messenger::~Messenger() {
    Shutdown();
}

bool Messenger::Start(const Options& options, std::string& error) {
    m_smallIcon = desktop::CreateIcon(kOwnModule, kChatSmallIconId);
    m_bigIcon = desktop::CreateIcon(kOwnModule, kChatBigIconId);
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
        if (!WriteAddressBook(error)) {
            return false;
        }
    } else if (!options.contacts.empty()) {
        error = "contacts need a profile (--profile)";
        return false;
    }
    if (!options.withoutHost) {
        void* library = dlopen(options.hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            error = "cannot load the host: " + std::string(why != nullptr ? why : "");
            return false;
        }
        // The host stays loaded until the process ends, as the real one does.
        auto accessor = reinterpret_cast<HostControlAccessor>(dlsym(library, kHostControlExport));
        m_host = accessor != nullptr ? accessor() : nullptr;
        if (m_host == nullptr) {
            error = options.hostPath + " is not the testbed's host";
            return false;
        }
        m_host->Attach(Imports(), kImportCount, options.commandLine);
    }
    if (options.pluginsDir) {
        if (m_host != nullptr) {
            m_host->LoadPlugins(*options.pluginsDir);
            for (const auto& why : m_host->PluginErrors()) {
                (void)std::fprintf(stderr, "zk-messenger: plugin not loaded: %s\n", why.c_str());
            }
        } else {
            LoadPluginsWithoutHost(*options.pluginsDir);
        }
    }
    if (m_profileDir && m_host != nullptr) {
        m_host->ReportProfile(ProfileDirText());
    }
    // Logged in last, with the plugins in place, as a user logs in once the
    // messenger has started.
    m_connection.WaitForReadiness(options.waitForReadiness);
    if (options.server && !ConnectTo(*options.server, options.number, error)) {
        return false;
    }
    return true;
}

void Messenger::LoadPluginsWithoutHost(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".so") {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); handle != nullptr) {
            m_directPlugins.push_back(handle);
        } else {
            const char* why = dlerror();
            (void)std::fprintf(stderr, "zk-messenger: plugin not loaded: %s\n",
                               why != nullptr ? why : file.c_str());
        }
    }
}

void Messenger::Shutdown() {
    // The reader thread runs through the plugin's hooks: it ends before the
    // plugins are unloaded.
    m_connection.Disconnect();
    const std::lock_guard lock(m_mutex);
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
#if defined(ZK_LEAK_CHECK_BEFORE_UNLOAD)
    // The leak check runs now, while the plugins are still loaded, and not at
    // the end of the process. A plugin may keep memory for the life of the
    // process through its globals; once the library is unmapped nothing points
    // at that memory any more and the end-of-process check would call it a
    // leak. Checked here, it is reachable, real leaks are still found (and
    // their frames in the plugin still have names), and a leak fails the run
    // with LeakSanitizer's exit status.
    __lsan_do_leak_check();
#endif
    if (m_host != nullptr) {
        m_host->UnloadPlugins();
    }
    while (!m_directPlugins.empty()) {
        dlclose(m_directPlugins.back());
        m_directPlugins.pop_back();
    }
}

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
        {"notifier", &Messenger::Notifier},
        {"send", &Messenger::SendChat},
        {"sendto", &Messenger::SendTo},
        {"sendraw", &Messenger::SendRaw},
    };
    // These open or close the connection, or wait for a plugin's dialog, so
    // they run without m_mutex.
    static const std::map<std::string, Handler> kConnectionCommands = {
        {"connect", &Messenger::Connect},
        {"disconnect", &Messenger::Disconnect},
        {"connection", &Messenger::ConnectionState},
        {"dialogs", &Messenger::Dialogs},
        {"dialog", &Messenger::Dialog},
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
        std::string names = "quit help";
        for (const auto* table : {&kCommands, &kConnectionCommands}) {
            for (const auto& [name, handler] : *table) {
                names += " " + name;
            }
        }
        return Ok(names);
    }
    if (const auto it = kConnectionCommands.find(words[0]); it != kConnectionCommands.end()) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_shutDown) {
                return Error("the plugins are unloaded");
            }
        }
        return (this->*(it->second))(words);
    }
    const auto it = kCommands.find(words[0]);
    if (it == kCommands.end()) {
        return Error("unknown command '" + words[0] + "'");
    }
    const std::lock_guard lock(m_mutex);
    if (m_shutDown) {
        return Error("the plugins are unloaded");
    }
    return (this->*(it->second))(words);
}

// ---- Chat windows -------------------------------------------------------------

std::string Messenger::TitleFor(std::int32_t number) const {
    const auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                                 [number](const Contact& c) { return c.number == number; });
    const std::string digits = std::to_string(number);
    // A contact on the list is shown by name and number, anyone else by number.
    if (it == m_contacts.end() || it->name.empty()) {
        return digits;
    }
    return it->name + " (" + digits + ")";
}

const Chat* Messenger::ChatFor(const std::string& word, std::string& error,
                               std::int32_t* number) const {
    const desktop::Window window = ParseWindow(word);
    for (const auto& [contact, chat] : m_chats) {
        if (chat.dialog == window && desktop::IsWindow(window)) {
            if (number != nullptr) {
                *number = contact;
            }
            return &chat;
        }
    }
    error = "no chat window " + word;
    return nullptr;
}

std::string Messenger::Open(const Words& words) {
    std::int32_t number = 0;
    if (words.size() != 2 || !ParseNumber(words[1], number)) {
        return Error("usage: open NUMBER");
    }
    const Chat& chat = OpenChat(number);
    return Ok(HandleText(chat.dialog) + " " + HandleText(chat.history) + " " +
              HandleText(chat.input));
}

const Chat& Messenger::OpenChat(std::int32_t number) {
    auto it = m_chats.find(number);
    if (it == m_chats.end() || !desktop::IsWindow(it->second.dialog)) {
        // The window is complete, with its icons and controls, before the
        // messenger titles it; the title goes through the import table.
        Chat chat;
        chat.dialog = desktop::CreateWindow(kChatClass, "");
        desktop::SetIcon(chat.dialog, desktop::IconSize::kSmall, m_smallIcon);
        desktop::SetIcon(chat.dialog, desktop::IconSize::kBig, m_bigIcon);
        chat.history = desktop::CreateWindow(kHistoryClass, "", chat.dialog, kHistoryControlId);
        chat.input = desktop::CreateWindow(kInputClass, "", chat.dialog, kInputControlId);
        const std::string title = TitleFor(number);
        CallSetWindowText(chat.dialog, title.c_str());
        it = m_chats.insert_or_assign(number, chat).first;
    }
    return it->second;
}

std::string Messenger::Close(const Words& words) {
    std::string error;
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: close WINDOW");
    }
    desktop::DestroyWindow(chat->dialog);
    std::erase_if(m_chats, [dialog = chat->dialog](const auto& entry) {
        return entry.second.dialog == dialog;
    });
    return Ok();
}

std::string Messenger::Title(const Words& words) {
    const desktop::Window window = words.size() == 2 ? ParseWindow(words[1]) : nullptr;
    if (!desktop::IsWindow(window)) {
        return Error("usage: title WINDOW (an existing window)");
    }
    return Ok(QuoteCp1250(desktop::WindowText(window)));
}

std::string Messenger::SetTitle(const Words& words) {
    std::string text;
    std::string error;
    const desktop::Window window = words.size() == 3 ? ParseWindow(words[1]) : nullptr;
    if (!desktop::IsWindow(window)) {
        return Error("usage: settitle WINDOW TEXT (an existing window)");
    }
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    return Ok(std::to_string(CallSetWindowText(window, text.c_str())));
}

std::string Messenger::IconOf(const Words& words) {
    const desktop::Window window = words.size() >= 2 ? ParseWindow(words[1]) : nullptr;
    const bool big = words.size() == 3 && words[2] == "big";
    if (!desktop::IsWindow(window) || words.size() > 3 || (words.size() == 3 && !big)) {
        return Error("usage: icon WINDOW [big] (an existing window)");
    }
    return Ok(DescribeIconText(
        desktop::GetIcon(window, big ? desktop::IconSize::kBig : desktop::IconSize::kSmall)));
}

std::string Messenger::Limit(const Words& words) {
    std::string error;
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: limit WINDOW");
    }
    return Ok(std::to_string(desktop::TextLimit(chat->input)));
}

std::string Messenger::Type(const Words& words) {
    std::string error;
    std::string text;
    const Chat* chat = words.size() == 3 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 3 ? error : "usage: type WINDOW TEXT");
    }
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    return Ok(std::to_string(desktop::TypeText(chat->input, text)));
}

std::string Messenger::Input(const Words& words) {
    std::string error;
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: input WINDOW");
    }
    return Ok(QuoteCp1250(desktop::WindowText(chat->input)));
}

std::string Messenger::History(const Words& words) {
    std::string error;
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: history WINDOW");
    }
    return Ok(QuoteCp1250(desktop::WindowText(chat->history)));
}

// ---- Context menu, message boxes, clipboard -----------------------------------------

std::string Messenger::RightClick(const Words& words) {
    const std::string part = words.size() == 3 ? words[2] : "history";
    if (words.size() < 2 || words.size() > 3 || (part != "history" && part != "input")) {
        return Error("usage: rightclick WINDOW [history|input]");
    }
    std::string error;
    const Chat* chat = ChatFor(words[1], error);
    if (chat == nullptr) {
        return Error(error);
    }
    desktop::MoveCursor(part == "history" ? chat->history : chat->input);
    const desktop::Menu menu = desktop::CreatePopupMenu();
    desktop::AppendMenu(menu, desktop::kMfString, kCommandCopy, "Kopiuj");
    desktop::AppendMenu(menu, desktop::kMfString, kCommandSelectAll, "Zaznacz wszystko");
    // The messenger asks for the chosen command to be returned.
    const int chosen = CallTrackPopupMenu(menu, desktop::kTpmReturnCmd | desktop::kTpmRightButton,
                                          kClickX, kClickY, 0, chat->dialog, nullptr);
    desktop::DestroyMenu(menu);
    if (chosen == kCommandCopy) {
        desktop::SetClipboardText(desktop::WindowText(chat->history));
    }
    return Ok(std::to_string(chosen));
}

std::string Messenger::LastMenu(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: lastmenu");
    }
    const auto popups = desktop::ShownPopups();
    if (popups.empty()) {
        return Error("no menu has been shown");
    }
    const auto& popup = popups.back();
    std::string answer = std::to_string(popup.chosen) + " " + std::to_string(popup.items.size());
    for (const auto& item : popup.items) {
        answer +=
            " " + std::to_string(item.id) + " " + QuoteCp1250(item.label) + " " + ItemState(item);
    }
    return Ok(answer);
}

std::string Messenger::Answer(const Words& words) {
    if (words.size() == 3 && words[1] == "menu") {
        long long command = 0;
        if (words[2] == "cancel") {
            desktop::ScriptPopupChoice(0);
            return Ok();
        }
        if (ParseInt(words[2], 1, 0xFFFF, command)) {
            desktop::ScriptPopupChoice(static_cast<int>(command));
            return Ok();
        }
    }
    int button = 0;
    if (words.size() == 3 && words[1] == "box" && ParseButton(words[2], button)) {
        desktop::ScriptMessageBoxAnswer(button);
        return Ok();
    }
    return Error("usage: answer menu COMMAND|cancel, or answer box BUTTON");
}

std::string Messenger::ShowBox(const Words& words) {
    std::string text;
    std::string caption;
    std::string error;
    long long type = 0;
    if (words.size() < 2 || words.size() > 4 ||
        (words.size() == 4 && !ParseInt(words[3], 0, 0xFFFFFFFF, type))) {
        return Error("usage: messagebox TEXT [CAPTION [TYPE]]");
    }
    if (!ToCp1250(words[1], text, error) ||
        (words.size() >= 3 && !ToCp1250(words[2], caption, error))) {
        return Error(error);
    }
    const int button =
        CallMessageBox(nullptr, text.c_str(), words.size() >= 3 ? caption.c_str() : nullptr,
                       static_cast<unsigned>(type));
    return Ok(std::to_string(button));
}

std::string Messenger::Boxes(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: boxes");
    }
    const auto boxes = desktop::ShownMessageBoxes();
    std::string answer = std::to_string(boxes.size());
    for (const auto& box : boxes) {
        answer += " " + QuoteCp1250(box.text) + " " + QuoteCp1250(box.caption) + " " +
                  std::to_string(box.type) + " " + std::to_string(box.answer);
    }
    return Ok(answer);
}

std::string Messenger::ClipboardCommand(const Words& words) {
    if (words.size() == 1) {
        std::string text;
        return Ok(desktop::GetClipboardText(text) ? QuoteCp1250(text) : "none");
    }
    if (words.size() == 3 && words[1] == "set") {
        std::string text;
        std::string error;
        if (!ToCp1250(words[2], text, error)) {
            return Error(error);
        }
        return desktop::SetClipboardText(text) ? Ok() : Error("the clipboard is held");
    }
    if (words.size() == 2 && words[1] == "clear") {
        desktop::ClearClipboard();
        return Ok();
    }
    if (words.size() == 2 && (words[1] == "hold" || words[1] == "release")) {
        desktop::HoldClipboard(words[1] == "hold");
        return Ok();
    }
    return Error("usage: clipboard [set TEXT | clear | hold | release]");
}

// ---- The host: plugin menu, hooks, plugins ----------------------------------------

std::string Messenger::Menu(const Words& words) {
    if (m_host == nullptr) {
        return Error("no host");
    }
    if (words.size() == 1) {
        const auto items = m_host->MenuItems();
        std::string answer = std::to_string(items.size());
        for (const auto& item : items) {
            answer += " " + QuoteCp1250(item.label) + " " +
                      ((item.flags & host::kMenuChecked) != 0 ? "checked" : "unchecked");
        }
        return Ok(answer);
    }
    std::string label;
    std::string error;
    if (words.size() >= 3 && !ToCp1250(words[2], label, error)) {
        return Error(error);
    }
    long long value = 0;
    if (words[1] == "choose" && (words.size() == 3 || words.size() == 4)) {
        if (words.size() == 4 && !ParseInt(words[3], INT32_MIN, INT32_MAX, value)) {
            return Error("VALUE is a 32-bit number");
        }
        int result = 0;
        if (!m_host->ChooseMenuItem(label, static_cast<int>(value), result)) {
            return Error("no menu item " + words[2]);
        }
        return Ok(std::to_string(result));
    }
    if (words[1] == "check" && words.size() == 3) {
        for (const auto& item : m_host->MenuItems()) {
            if (item.label == label) {
                return Ok((item.flags & host::kMenuChecked) != 0 ? "checked" : "unchecked");
            }
        }
        return Error("no menu item " + words[2]);
    }
    return Error("usage: menu | menu choose LABEL [VALUE] | menu check LABEL");
}

std::string Messenger::Hooks(const Words& words) {
    if (m_host == nullptr) {
        return Error("no host");
    }
    if (words.size() != 1) {
        return Error("usage: hooks");
    }
    const auto hooks = m_host->Hooks();
    std::string answer = std::to_string(hooks.size());
    for (const auto& hook : hooks) {
        answer += " " + hook.module + " " + hook.function;
    }
    return Ok(answer);
}

std::string Messenger::Plugins(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: plugins");
    }
    if (m_host == nullptr) {
        return Ok(std::to_string(m_directPlugins.size()));
    }
    const auto plugins = m_host->Plugins();
    std::string answer = std::to_string(plugins.size());
    for (const auto& plugin : plugins) {
        answer += " " + Quote(plugin);
    }
    return Ok(answer);
}

std::string Messenger::Notifier(const Words& words) {
    if (words.size() != 3 || (words[1] != "load" && words[1] != "unload") ||
        !m_notifierPaths.contains(words[2])) {
        return Error("usage: notifier load|unload Notifier|activitychecker");
    }
    std::string error;
    if (words[1] == "load") {
        return LoadNotifier(words[2], error) ? Ok() : Error(error);
    }
    const auto it = m_notifiers.find(words[2]);
    if (it == m_notifiers.end()) {
        return Error(words[2] + " is not loaded");
    }
    dlclose(it->second);
    m_notifiers.erase(it);
    return Ok();
}

bool Messenger::LoadNotifier(const std::string& which, std::string& error) {
    if (m_notifiers.contains(which)) {
        return true;
    }
    void* library = dlopen(m_notifierPaths.at(which).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + which + ": " + (why != nullptr ? why : "");
        return false;
    }
    m_notifiers.emplace(which, library);
    return true;
}

std::string Messenger::Notices(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: notices");
    }
    const auto notices = desktop::ShownNotices();
    std::string answer = std::to_string(notices.size());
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

// ---- The plugins' dialogs ---------------------------------------------------------------

namespace {

// A dialog that a word names: a shown dialog of the desktop.
desktop::Window ParseDialog(const std::string& word) {
    const desktop::Window window = ParseWindow(word);
    return desktop::DialogTemplateId(window) != 0 ? window : nullptr;
}

// A control of `dialog` that a word names (its identifier); null when the
// dialog has none such.
desktop::Window ParseControl(desktop::Window dialog, const std::string& word) {
    long long id = 0;
    if (!ParseInt(word, INT32_MIN, INT32_MAX, id)) {
        return nullptr;
    }
    const desktop::Window control = desktop::Child(dialog, static_cast<int>(id));
    return desktop::KindOf(control) ? control : nullptr;
}

std::string InputError(const desktop::InputResult& result, const std::string& control) {
    switch (result.outcome) {
        case desktop::InputOutcome::kHandled:
            break;
        case desktop::InputOutcome::kNoDialog:
            return "the dialog is not open";
        case desktop::InputOutcome::kDialogDisabled:
            return "the dialog is disabled";
        case desktop::InputOutcome::kNoControl:
            return "the dialog has no control " + control;
        case desktop::InputOutcome::kControlDisabled:
            return "control " + control + " is disabled";
        case desktop::InputOutcome::kReadOnly:
            return "control " + control + " is read-only";
        case desktop::InputOutcome::kNotApplicable:
            return "control " + control + " does not take that input";
        case desktop::InputOutcome::kNoEntry:
            return "control " + control + " has no such entry";
        case desktop::InputOutcome::kNoCloseBox:
            return "the dialog has no close box";
        case desktop::InputOutcome::kTimedOut:
            return "the dialog did not handle the input within " +
                   std::to_string(kDialogWaitMs / 1000) + " s";
    }
    return "";
}

std::string RectText(const desktop::Rect& rect) {
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
           std::to_string(rect.right) + " " + std::to_string(rect.bottom);
}

}  // namespace

std::string Messenger::Dialogs(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: dialogs");
    }
    const auto dialogs = desktop::ShownDialogs();
    std::string answer = std::to_string(dialogs.size());
    for (const auto& dialog : dialogs) {
        answer += " " + HandleText(dialog.window) + " " + std::to_string(dialog.templateId) + " " +
                  (dialog.enabled ? "enabled" : "disabled");
    }
    return Ok(answer);
}

std::string Messenger::Dialog(const Words& words) {
    static const char* const kUsage =
        "usage: dialog wait TEMPLATE [MS] | dialog text|enabled|rect D [ID] | "
        "dialog checked|list|chosen|limit|image D ID | dialog focus D | "
        "dialog click|clear D ID | dialog type|choose D ID TEXT | dialog key D enter|escape | "
        "dialog close D";
    if (words.size() < 3) {
        return Error(kUsage);
    }
    const std::string& what = words[1];
    if (what == "wait") {
        long long templateId = 0;
        long long timeoutMs = kDialogWaitMs;
        if (words.size() > 4 || !ParseInt(words[2], 1, 0xFFFF, templateId) ||
            (words.size() == 4 && !ParseInt(words[3], 0, 600000, timeoutMs))) {
            return Error(kUsage);
        }
        const desktop::Window dialog =
            desktop::WaitForDialog(static_cast<int>(templateId), static_cast<int>(timeoutMs));
        return dialog != nullptr ? Ok(HandleText(dialog))
                                 : Error("no dialog " + words[2] + " opened");
    }
    const desktop::Window dialog = ParseDialog(words[2]);
    if (dialog == nullptr) {
        return Error("no dialog " + words[2]);
    }

    // Input, handled on the dialog's thread.
    const auto send = [&](desktop::InputKind kind, const std::string& control,
                          const std::string& utf8Text) -> std::string {
        desktop::DialogInput input;
        input.kind = kind;
        long long id = 0;
        if (!control.empty() && !ParseInt(control, INT32_MIN, INT32_MAX, id)) {
            return Error(kUsage);
        }
        input.controlId = static_cast<int>(id);
        std::string error;
        if (!ToCp1250(utf8Text, input.text, error)) {
            return Error(error);
        }
        const desktop::InputResult result = desktop::SendDialogInput(dialog, input, kDialogWaitMs);
        if (result.outcome != desktop::InputOutcome::kHandled) {
            return Error(InputError(result, control));
        }
        return kind == desktop::InputKind::kType ? Ok(std::to_string(result.taken)) : Ok();
    };
    if ((what == "click" || what == "clear") && words.size() == 4) {
        return send(what == "click" ? desktop::InputKind::kClick : desktop::InputKind::kClear,
                    words[3], "");
    }
    if ((what == "type" || what == "choose") && words.size() == 5) {
        return send(what == "type" ? desktop::InputKind::kType : desktop::InputKind::kChoose,
                    words[3], words[4]);
    }
    if (what == "key" && words.size() == 4 && (words[3] == "enter" || words[3] == "escape")) {
        return send(words[3] == "enter" ? desktop::InputKind::kEnter : desktop::InputKind::kEscape,
                    "", "");
    }
    if (what == "close" && words.size() == 3) {
        return send(desktop::InputKind::kClose, "", "");
    }

    // Reading: the dialog itself, or one of its controls.
    if (what == "focus" && words.size() == 3) {
        const desktop::Window focus = desktop::Focus(dialog);
        return Ok(focus == nullptr ? "none" : std::to_string(desktop::ControlId(focus)));
    }
    if ((what == "text" || what == "enabled" || what == "rect") && words.size() == 3) {
        if (what == "text") {
            return Ok(QuoteCp1250(desktop::WindowText(dialog)));
        }
        if (what == "enabled") {
            return Ok(desktop::IsWindowEnabled(dialog) ? "enabled" : "disabled");
        }
        return Ok(RectText(desktop::WindowRect(dialog).value_or(desktop::Rect{})));
    }
    if (words.size() != 4) {
        return Error(kUsage);
    }
    const desktop::Window control = ParseControl(dialog, words[3]);
    if (control == nullptr) {
        return Error("the dialog has no control " + words[3]);
    }
    if (what == "text") {
        return Ok(QuoteCp1250(desktop::WindowText(control)));
    }
    if (what == "enabled") {
        return Ok(desktop::IsWindowEnabled(control) ? "enabled" : "disabled");
    }
    if (what == "rect") {
        return Ok(RectText(desktop::WindowRect(control).value_or(desktop::Rect{})));
    }
    if (what == "checked") {
        return Ok(desktop::IsChecked(control) ? "checked" : "unchecked");
    }
    if (what == "list") {
        const auto entries = desktop::ListEntries(control);
        std::string answer = std::to_string(entries.size());
        for (const auto& entry : entries) {
            answer += " " + QuoteCp1250(entry);
        }
        return Ok(answer);
    }
    if (what == "chosen") {
        const auto chosen = desktop::ChosenListEntry(control);
        return Ok(chosen ? QuoteCp1250(*chosen) : "none");
    }
    if (what == "limit") {
        return Ok(std::to_string(desktop::TextLimit(control)));
    }
    if (what == "image") {
        return Ok(DescribeIconText(desktop::Image(control)));
    }
    return Error(kUsage);
}

// ---- Profile and contact list ------------------------------------------------------

std::string Messenger::ProfileDirText() const {
    return m_profileDir ? m_profileDir->string() + "/" : std::string();
}

bool Messenger::SwitchProfile(const std::filesystem::path& dir, std::string& error) {
    std::error_code failure;
    const std::filesystem::path absolute =
        std::filesystem::absolute(dir, failure).lexically_normal();
    if (failure || absolute.empty()) {
        error = "cannot use " + dir.string() + " as profile";
        return false;
    }
    std::filesystem::path clean = absolute;
    if (!clean.has_filename()) {
        clean = clean.parent_path();  // "/a/b/" names the directory "/a/b"
    }
    std::filesystem::create_directories(clean, failure);
    if (failure) {
        error = "cannot create " + clean.string() + ": " + failure.message();
        return false;
    }
    std::vector<Contact> contacts;
    const std::string bookPath = (clean / kAddressBookFile).string();
    if (PathExists(bookPath)) {
        AddressBook book;
        const AddressBookReadResult read = book.Read(bookPath);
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
        desktop::DestroyWindow(chat.dialog);
    }
    m_chats.clear();
    m_profileDir = clean;
    m_contacts = std::move(contacts);
    return PathExists(bookPath) || WriteAddressBook(error);
}

bool Messenger::WriteAddressBook(std::string& error) const {
    std::vector<AddressBookRecord> records;
    for (const auto& contact : m_contacts) {
        records.push_back(ContactRecord(contact.name, std::to_string(contact.number)));
    }
    const std::string path = (*m_profileDir / kAddressBookFile).string();
    if (!WriteFileAtomically(path, BuildAddressBook(records).bytes, FileAccess::kNormal)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void Messenger::RetitleChats(std::int32_t number) {
    const auto it = m_chats.find(number);
    if (it != m_chats.end() && desktop::IsWindow(it->second.dialog)) {
        const std::string title = TitleFor(number);
        CallSetWindowText(it->second.dialog, title.c_str());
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
    if (m_host != nullptr) {
        m_host->ReportProfile(ProfileDirText());
    }
    return Ok(Quote(ProfileDirText()));
}

std::string Messenger::ContactCommand(const Words& words) {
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
    if (m_host != nullptr) {
        m_host->ReportBuddyListChange();
    }
    if (edit.renamed) {
        RetitleChats(edit.number);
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
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        error = "the server is HOST:PORT, not '" + address + "'";
        return false;
    }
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

void Messenger::OnPacket(std::uint32_t type, std::span<const std::uint8_t> body) {
    const std::lock_guard lock(m_mutex);
    ReceiveMessageBody message;
    const BodyStatus status = type == kReceiveMessageType ? ParseReceiveMessageBody(body, message)
                                                          : BodyStatus::kTooShort;
    if (status == BodyStatus::kTooShort) {
        WriteLine("packet " + std::to_string(type) + " " + std::to_string(body.size()));
        return;
    }
    std::string text(message.text);
    std::string options = message.options.empty() ? "-" : Hex(message.options);
    if (status == BodyStatus::kTextUnterminated) {
        // No NUL inside the body: the text is what follows the fixed fields.
        const auto rest = body.subspan(kReceiveFixedSize);
        text.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
        options = "unterminated";
    }
    const auto sender = static_cast<std::int32_t>(message.sender);
    // The chat's history shows the message before the line announces it, so a
    // script that reads the line finds the message in the window.
    const Chat& chat = OpenChat(sender);
    desktop::AppendText(chat.history, TitleFor(sender) + ": " + text + "\r\n");
    WriteLine("message " + std::to_string(sender) + " " + QuoteCp1250(text) + " " +
              std::to_string(message.messageClass) + " " + std::to_string(message.sequence) + " " +
              options);
}

void Messenger::OnConnectionEnd(const std::string& reason) {
    WriteLine("disconnected " + reason);
}

std::optional<std::uint32_t> Messenger::SendMessagePacket(std::int32_t recipient,
                                                          const std::string& text,
                                                          std::uint32_t messageClass,
                                                          std::span<const std::uint8_t> options,
                                                          std::string& error) {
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
    if (message.BodySize() > kMaxBodySize) {
        error = "the message does not fit a packet";
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet(kPacketHeaderSize + message.BodySize());
    (void)WriteSendMessagePacket(message, packet);
    // One whole packet in one call, as the messenger always sends.
    const int sent = m_connection.Send(packet);
    if (sent < 0) {
        error = "send failed: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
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
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error, &number) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: send WINDOW");
    }
    const std::string text = desktop::WindowText(chat->input);
    if (text.empty()) {
        return Error("nothing to send");
    }
    if (text.size() > kMaxChatText) {
        // The messenger's length warning; the text stays in the input.
        (void)CallMessageBox(chat->dialog, kTooLongWarning, kWarningCaption,
                             desktop::kMbOk | desktop::kMbIconWarning);
        return Error("the message is longer than 2000 characters");
    }
    const auto sequence = SendMessagePacket(number, text, kChatMessageClass, {}, error);
    if (!sequence) {
        return Error(error);
    }
    desktop::AppendText(chat->history, std::string(kOwnLabel) + ": " + text + "\r\n");
    (void)CallSetWindowText(chat->input, "");
    return Ok(std::to_string(*sequence));
}

std::string Messenger::SendTo(const Words& words) {
    std::int32_t number = 0;
    long long messageClass = kChatMessageClass;
    std::vector<std::uint8_t> options;
    if (words.size() < 3 || words.size() > 5 || !ParseNumber(words[1], number) ||
        (words.size() >= 4 && !ParseInt(words[3], 0, UINT32_MAX, messageClass)) ||
        (words.size() == 5 && words[4] != "-" && !ParseHex(words[4], options))) {
        return Error("usage: sendto NUMBER TEXT [CLASS [OPTIONS-HEX|-]]");
    }
    std::string text;
    std::string error;
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    const auto sequence =
        SendMessagePacket(number, text, static_cast<std::uint32_t>(messageClass), options, error);
    return sequence ? Ok(std::to_string(*sequence)) : Error(error);
}

std::string Messenger::SendRaw(const Words& words) {
    std::vector<std::uint8_t> bytes;
    if (words.size() != 2 || !ParseHex(words[1], bytes) || bytes.empty() ||
        bytes.size() > kPacketHeaderSize + kMaxBodySize) {
        return Error("usage: sendraw HEX (1 byte to one packet's worth)");
    }
    const int sent = m_connection.Send(bytes);
    if (sent < 0) {
        return Error("send failed: " + std::string(std::strerror(errno)));
    }
    return Ok(std::to_string(sent));
}

}  // namespace zk::testbed::messenger
