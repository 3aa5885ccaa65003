/*
 * Runs the messenger: one main window and its thread execute every command and every received
 * packet. The standard-input thread (through Post) and the connection's reader hand work over with
 * SendMessageA and a pointer to a stack struct, so they wait until the window thread has finished
 * with it. Start builds the window, icons, Winsock, notifiers, profile and contacts, then either
 * the host and its plugins or plugins loaded directly, and connects last. Execute maps a command's
 * first word to a handler, and Shutdown disconnects before any plugin is unloaded. Plugins record
 * notices through the exported ZkRecordNotice into a mutex-guarded list.
 */
#include "win32/messenger/Messenger.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "AddressBookWriter.h"
#include "common/Cp1250.h"
#include "contacts/AddressBook.h"
#include "intercept/MessagePacket.h"
#include "messenger/LineProtocol.h"
#include "platform/FileSystem.h"
#include "relay/ServerProtocol.h"
#include "win32/messenger/CommandHelpers.h"
#include "win32/messenger/Console.h"
#include "win32/messenger/Icons.h"
#include "win32/messenger/MessengerResources.h"
#include "win32/messenger/Pump.h"

namespace zk::testbed::win32 {
namespace {

// Messages of the main window: a command to run (from the standard-input
// thread), a packet to show (from the connection's reader), the end of the loop.
constexpr UINT kCommandMessage = WM_APP + 1;
constexpr UINT kPacketMessage = WM_APP + 2;
constexpr UINT kEndLoopMessage = WM_APP + 3;

// The host numbers the plugins' menu items from here.
constexpr UINT kFirstPluginCommand = 40000;

constexpr const char* kMainClass = "ZkTestbedMessenger";
// "Gadu-Gadu", the messenger's name, and "Wtyczki", its plugins menu.
constexpr const char* kMainTitle = "Gadu-Gadu";
constexpr const char* kPluginMenuLabel = "Wtyczki";

constexpr const char* kHistoryClass = "RICHEDIT";

constexpr const char* kAddressBookFile = "smseab.dat";

// Messages: the class of a chat message, the longest text the messenger sends
// from a chat window, and what it shows (Windows-1250 texts).
constexpr std::uint32_t kChatMessageClass = 8;
// Compared with the byte size of the Windows-1250 text, where each character is one byte.
constexpr std::size_t kMaxChatText = 2000;
// "Wiadomość może mieć najwyżej 2000 znaków": a message has at most 2000 characters.
constexpr const char* kTooLongWarning =
    "Wiadomo\x9c\xe6 mo\xbf"
    "e mie\xe6 najwy\xbf"
    "ej 2000 znak\xf3w";
constexpr const char* kWarningCaption = "Gadu-Gadu";
// "Ja": how the history labels the user's own messages ("me").
constexpr const char* kOwnLabel = "Ja";

// `line` points at Post's argument, and the window thread writes `answer`; both stay valid because
// Post waits in SendMessageA.
struct Request {
    const std::string* line;
    std::string answer;
};

// `body` points into the reader's buffer and is valid only while the reader waits in SendMessageA.
struct PacketArrival {
    std::uint32_t type;
    std::span<const std::uint8_t> body;
};

std::mutex g_noticesMutex;
std::vector<RecordedNotice> g_notices;  // guarded by g_noticesMutex
// Limits applied by ZkRecordNotice to each recorded notice.
constexpr std::size_t kMaxNoticeArguments = 16;
constexpr std::size_t kMaxNoticeSourceLength = 64;
constexpr std::size_t kMaxNoticeTextLength = 4096;

// Creates every missing folder of a Windows path.
bool CreateFolders(const std::string& path) {
    // The search starts at index 3, past a drive root such as "C:\". "C:\a\b\c" creates "C:\a",
    // then "C:\a\b", then the whole path. Failures for folders that exist are ignored, and only
    // the final attribute check decides.
    for (std::size_t at = path.find('\\', 3); at != std::string::npos;
         at = path.find('\\', at + 1)) {
        (void)CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    (void)CreateDirectoryA(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string FolderOfExecutable() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means a truncated path, and it becomes an empty folder.
    std::string folder(path, length < MAX_PATH ? length : 0);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace

// Returns a copy made under the lock, so callers iterate without holding it while plugins keep
// recording.
std::vector<RecordedNotice> RecordedNotices() {
    const std::lock_guard lock(g_noticesMutex);
    return g_notices;
}

Messenger::Messenger()
    : m_connection(
          [this](std::uint32_t type, std::span<const std::uint8_t> body) {
              // On the reader thread: the window thread shows the packet.
              PacketArrival arrival{type, body};
              // Blocks the reader until the window thread has run OnPacket, which keeps `arrival`
              // and the body alive; the next packet is not read meanwhile.
              SendMessageA(m_main, kPacketMessage, 0, reinterpret_cast<LPARAM>(&arrival));
          },
          [](const std::string& reason) { WriteLine("disconnected " + reason); }) {}

Messenger::~Messenger() {
    Shutdown();
}

// The order matters. The RICHEDIT class must exist before chat dialogs, and the main window before
// the host attaches to it. Notifier paths must be set before LoadNotifier, the profile before
// contacts are written, plugins before the profile is reported, and the connection comes last. Any
// failure returns false with `error` set.
bool Messenger::Start(const Options& options, std::string& error) {
    m_instance = GetModuleHandleA(nullptr);
    m_user.Start();

    // The chat history's class comes from riched32.dll.
    WNDCLASSA probe{};
    // Loading the library registers the class; GetClassInfoA with a null instance looks among
    // system and global classes. The library is never freed.
    if (LoadLibraryA("riched32.dll") == nullptr || !GetClassInfoA(nullptr, kHistoryClass, &probe)) {
        error = "this system has no RICHEDIT window class (riched32.dll)";
        return false;
    }
    WNDCLASSA mainClass{};
    mainClass.lpfnWndProc = &Messenger::MainProc;
    mainClass.hInstance = m_instance;
    mainClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    mainClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    mainClass.lpszClassName = kMainClass;
    if (RegisterClassA(&mainClass) == 0) {
        error = "cannot register the main window's class";
        return false;
    }
    HMENU bar = CreateMenu();
    m_pluginMenu = CreatePopupMenu();
    AppendMenuA(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(m_pluginMenu),
                kPluginMenuLabel);
    // `this` as the creation parameter reaches MainProc in WM_NCCREATE, which stores it.
    m_main = CreateWindowExA(0, kMainClass, kMainTitle, WS_OVERLAPPEDWINDOW, 1000, 20, 240, 320,
                             nullptr, bar, m_instance, this);
    if (m_main == nullptr) {
        error = "cannot create the main window (is there a display?)";
        return false;
    }
    ShowWindow(m_main, SW_SHOWNOACTIVATE);
    // Chat windows get these two handles, and DescribeIcon recognises them by identity.
    m_smallIcon = MakeChatIcon(16);
    m_bigIcon = MakeChatIcon(32);
    if (!ServerConnection::StartWinsock()) {
        error = "cannot start Winsock";
        return false;
    }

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
            // rfind lets the name contain '=': "a=b=123" gives name "a=b" and number 123.
            const auto equals = entry.rfind('=');
            std::int32_t number = 0;
            std::string name;
            if (equals == std::string::npos || !ParseNumber(entry.substr(equals + 1), number) ||
                !ToCp1250(entry.substr(0, equals), name, error)) {
                error = "contact '" + entry + "' is not NAME=NUMBER";
                return false;
            }
            // A later entry for the same number replaces the earlier one.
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
        // Loaded before the plugins and kept until the process ends, as the
        // real host is.
        HMODULE host = LoadLibraryA(options.hostPath.c_str());
        if (host == nullptr) {
            error = "cannot load the host " + options.hostPath + ": error " +
                    std::to_string(GetLastError());
            return false;
        }
        // GetProcAddress's result goes through a plain function-pointer type on its way to the
        // accessor's type.
        const auto accessor = reinterpret_cast<HostControlAccessor>(
            reinterpret_cast<void (*)()>(GetProcAddress(host, kHostControlExport)));
        m_host = accessor != nullptr ? accessor() : nullptr;
        if (m_host == nullptr) {
            error = options.hostPath + " is not the testbed's host";
            return false;
        }
        m_host->Attach(m_main, m_pluginMenu, kFirstPluginCommand);
        m_host->LoadPlugins(options.pluginsDir.value_or(std::string()));
        for (const auto& failure : m_host->PluginFailures()) {
            (void)std::fprintf(stderr, "messenger: plugin not loaded: %s: error %lu\n",
                               failure.file.c_str(), static_cast<unsigned long>(failure.error));
        }
    } else {
        // Without a folder option, the "plugins" folder beside the executable.
        LoadPluginsWithoutHost(options.pluginsDir.value_or(FolderOfExecutable() + "plugins"));
    }
    // Reported after the plugins are loaded, so they receive it.
    if (m_profileDir && m_host != nullptr) {
        m_host->ReportProfile(ProfileDirText());
    }
    // Logged in last, with the plugins in place, as a user logs in once the
    // messenger has started.
    if (options.server && !ConnectTo(*options.server, options.number, error)) {
        return false;
    }
    return true;
}

// Loads every *.dll file (not folders) of the folder in name order, since FindFirstFileA's order
// is not fixed. It records each failure with its GetLastError code. An empty folder stays empty,
// so the search is relative to the current directory.
void Messenger::LoadPluginsWithoutHost(const std::string& requested) {
    std::string folder = requested;
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    std::vector<std::string> files;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "*.dll").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                files.emplace_back(found.cFileName);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        if (HMODULE module = LoadLibraryA((folder + file).c_str())) {
            m_directPlugins.push_back(module);
        } else {
            const DWORD why = GetLastError();
            m_directFailures.push_back(PluginFailure{file, why});
            (void)std::fprintf(stderr, "messenger: plugin not loaded: %s: error %lu\n",
                               file.c_str(), static_cast<unsigned long>(why));
        }
    }
}

// May be called more than once (quit, then the destructor). Disconnect runs every time, but the
// plugins are unloaded and m_user stopped only on the first call.
void Messenger::Shutdown() {
    // The reader thread runs through the plugins' hooks: it ends before the
    // plugins are unloaded.
    m_connection.Disconnect();
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    if (m_host != nullptr) {
        m_host->UnloadPlugins();
    }
    // Freed from the back, the reverse of load order.
    while (!m_directPlugins.empty()) {
        FreeLibrary(m_directPlugins.back());
        m_directPlugins.pop_back();
    }
    m_user.Stop();
}

// Called from another thread; SendMessageA waits for MainProc, so `request` on this stack is valid
// throughout. Called on the window thread, it runs Execute directly.
std::string Messenger::Post(const std::string& line) {
    Request request{&line, std::string()};
    SendMessageA(m_main, kCommandMessage, 0, reinterpret_cast<LPARAM>(&request));
    return request.answer;
}

void Messenger::EndLoop() {
    // Posted so the caller does not wait; MainProc answers with PostQuitMessage, and GetMessageA
    // in Run then returns 0.
    PostMessageA(m_main, kEndLoopMessage, 0, 0);
}

void Messenger::Run() {
    MSG message;
    // Ends on WM_QUIT (0) and also on an error (-1).
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

LRESULT CALLBACK Messenger::MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_NCCREATE find no pointer and go to DefWindowProcA.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Messenger*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
        case kCommandMessage: {
            auto* request = reinterpret_cast<Request*>(lParam);
            request->answer = self->Execute(*request->line);
            return 0;
        }
        case kPacketMessage: {
            const auto* arrival = reinterpret_cast<const PacketArrival*>(lParam);
            self->OnPacket(arrival->type, arrival->body);
            return 0;
        }
        case kEndLoopMessage:
            PostQuitMessage(0);
            return 0;
        case WM_COMMAND:
            // A plugin's item of the menu bar, as a click or the script chose it.
            if (HIWORD(wParam) == 0 && lParam == 0 && self->m_host != nullptr) {
                int result = 0;
                if (self->m_host->HandleCommand(LOWORD(wParam), self->m_menuValue, result)) {
                    self->m_menuResult = result;
                    self->m_menuHandled = true;
                }
                self->m_menuValue = 0;
                return 0;
            }
            break;
        case WM_CLOSE:
            // Closing the window does nothing; quit or EndLoop ends the loop.
            return 0;  // the messenger ends with its input, not with its window
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

INT_PTR CALLBACK Messenger::ChatProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // CreateDialogParamA's last argument, the Messenger, arrives as lParam.
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        return TRUE;
    }
    auto* self = reinterpret_cast<Messenger*>(GetWindowLongPtrA(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    switch (message) {
        case WM_CLOSE:
            // The m_chats entry stays; ChatFor and OpenChat check IsWindow, and OpenChat makes a
            // new window for that number.
            DestroyWindow(window);
            return TRUE;
        case WM_CONTEXTMENU: {
            // A real right-click over the history opens the same menu as the
            // script's right-click.
            const auto control = reinterpret_cast<HWND>(wParam);
            for (const auto& [number, chat] : self->m_chats) {
                if (chat.dialog == window && chat.history == control) {
                    // Signed shorts, because screen coordinates are negative left of or above the
                    // primary monitor.
                    POINT at{static_cast<short>(LOWORD(lParam)),
                             static_cast<short>(HIWORD(lParam))};
                    (void)self->ShowHistoryMenu(chat, at.x, at.y);
                    return TRUE;
                }
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

std::string Messenger::Execute(const std::string& line) {
    using Handler = std::string (Messenger::*)(const Words&);
    // Built once. std::map keeps the names sorted, which is the order "help" lists them in after
    // "quit help".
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
        {"pluginerrors", &Messenger::PluginErrors},
        {"notifier", &Messenger::Notifier},
        {"connect", &Messenger::Connect},
        {"disconnect", &Messenger::Disconnect},
        {"connection", &Messenger::ConnectionState},
        {"send", &Messenger::SendChat},
        {"sendto", &Messenger::SendTo},
        {"waitwindow", &Messenger::WaitWindow},
        {"windows", &Messenger::WindowsList},
        {"control", &Messenger::Control},
        {"rect", &Messenger::Rect},
        {"click", &Messenger::Click},
        {"listitems", &Messenger::ListItems},
        {"choose", &Messenger::Choose},
        {"typeinto", &Messenger::TypeInto},
        {"closewindow", &Messenger::CloseWindow},
        {"waitgone", &Messenger::WaitGone},
        {"screenshot", &Messenger::Screenshot},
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
        // Unloads the plugins at once and sets m_quit; commands of the table fail afterwards,
        // while quit and help still answer.
        Shutdown();
        m_quit = true;
        return Ok();
    }
    if (words[0] == "help") {
        std::string names = "quit help";
        for (const auto& [name, handler] : kCommands) {
            names += " " + name;
        }
        return Ok(names);
    }
    const auto it = kCommands.find(words[0]);
    if (it == kCommands.end()) {
        return Error("unknown command '" + words[0] + "'");
    }
    // After Shutdown every handler is refused, since the handlers rely on the plugins being
    // loaded.
    if (m_shutDown) {
        return Error("the plugins are unloaded");
    }
    return (this->*(it->second))(words);
}

// ---- Chat windows -------------------------------------------------------------

std::string Messenger::TitleFor(std::int32_t number) const {
    // Number 123 saved as "home" gives "home (123)"; a number not on the list, or saved without a
    // name, gives "123".
    const auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                                 [number](const Contact& c) { return c.number == number; });
    const std::string digits = std::to_string(number);
    // A contact on the list is shown by name and number, anyone else by number.
    if (it == m_contacts.end() || it->name.empty()) {
        return digits;
    }
    return it->name + " (" + digits + ")";
}

bool Messenger::IsChatWindow(HWND window) const {
    return std::any_of(m_chats.begin(), m_chats.end(),
                       [window](const auto& entry) { return entry.second.dialog == window; });
}

const Chat* Messenger::ChatFor(const std::string& word, std::string& error,
                               std::int32_t* number) const {
    // A bad word parses to null, which may equal the dialog of a chat whose creation failed; the
    // IsWindow check rejects it. `number`, when given, receives the chat's contact number.
    const HWND window = ParseWindow(word);
    for (const auto& [contact, chat] : m_chats) {
        if (chat.dialog == window && IsWindow(window)) {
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
    // A failed creation still leaves an entry with a null dialog, which is reported here.
    const Chat& chat = OpenChat(number);
    if (chat.dialog == nullptr) {
        return Error("cannot open a chat window");
    }
    return Ok(HandleText(chat.dialog) + " " + HandleText(chat.history) + " " +
              HandleText(chat.input));
}

const Chat& Messenger::OpenChat(std::int32_t number) {
    auto it = m_chats.find(number);
    // A live window is reused; an entry without one, such as a dialog closed by WM_CLOSE, gets a
    // new dialog.
    if (it == m_chats.end() || !IsWindow(it->second.dialog)) {
        // The window is complete, with its icons and controls, before the
        // messenger titles it; the title goes through the import table.
        Chat chat;
        chat.dialog = CreateDialogParamA(m_instance, MAKEINTRESOURCEA(IDD_CHAT), nullptr,
                                         &Messenger::ChatProc, reinterpret_cast<LPARAM>(this));
        if (chat.dialog != nullptr) {
            SendMessageA(chat.dialog, WM_SETICON, ICON_SMALL,
                         reinterpret_cast<LPARAM>(m_smallIcon));
            SendMessageA(chat.dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
            chat.history = GetDlgItem(chat.dialog, IDC_HISTORY);
            chat.input = GetDlgItem(chat.dialog, IDC_INPUT);
            // Chat windows open one below the other, as a messenger cascades them.
            const int step = m_chatsOpened++ % 8;
            SetWindowPos(chat.dialog, nullptr, 20 + 24 * step, 20 + 24 * step, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            const std::string title = TitleFor(number);
            SetWindowTextA(chat.dialog, title.c_str());
            ShowWindow(chat.dialog, SW_SHOWNOACTIVATE);
        }
        // Replaces a stale entry for the same number.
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
    // Taken before the erase, since `chat` points into m_chats.
    const HWND dialog = chat->dialog;
    DestroyWindow(dialog);
    std::erase_if(m_chats, [dialog](const auto& entry) { return entry.second.dialog == dialog; });
    return Ok();
}

std::string Messenger::Title(const Words& words) {
    // Any existing window, not only chats.
    const HWND window = words.size() == 2 ? ParseWindow(words[1]) : nullptr;
    if (!IsWindow(window)) {
        return Error("usage: title WINDOW (an existing window)");
    }
    return Ok(QuoteCp1250(TextOf(window)));
}

std::string Messenger::SetTitle(const Words& words) {
    std::string text;
    std::string error;
    const HWND window = words.size() == 3 ? ParseWindow(words[1]) : nullptr;
    if (!IsWindow(window)) {
        return Error("usage: settitle WINDOW TEXT (an existing window)");
    }
    if (!ToCp1250(words[2], text, error)) {
        return Error(error);
    }
    // Answers SetWindowTextA's result, 1 or 0.
    return Ok(std::to_string(SetWindowTextA(window, text.c_str())));
}

std::string Messenger::Limit(const Words& words) {
    const HWND window = words.size() >= 2 ? ParseWindow(words[1]) : nullptr;
    // Without CONTROL the chat input's id; any id from 0 to 0xFFFF in the given window may be
    // asked.
    long long id = IDC_INPUT;
    if (!IsWindow(window) || words.size() > 3 ||
        (words.size() == 3 && !ParseInt(words[2], 0, 0xFFFF, id))) {
        return Error("usage: limit WINDOW [CONTROL] (control 1022 unless given)");
    }
    const HWND control = GetDlgItem(window, static_cast<int>(id));
    if (control == nullptr) {
        return Error("no control " + std::to_string(id));
    }
    bool answered = false;
    // Bounded because the control may belong to another thread.
    const LRESULT limit = SendBounded(control, EM_GETLIMITTEXT, 0, 0, answered);
    return answered ? Ok(std::to_string(limit)) : Error("the control does not answer");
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
    // Typed at the end of the input; the edit control takes what its limit allows.
    const int before = GetWindowTextLengthA(chat->input);
    AppendText(chat->input, text);
    // Answers the characters actually added, so 0 means the control was already at its limit.
    return Ok(std::to_string(GetWindowTextLengthA(chat->input) - before));
}

std::string Messenger::Input(const Words& words) {
    std::string error;
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: input WINDOW");
    }
    return Ok(QuoteCp1250(TextOf(chat->input)));
}

std::string Messenger::History(const Words& words) {
    std::string error;
    const Chat* chat = words.size() == 2 ? ChatFor(words[1], error) : nullptr;
    if (chat == nullptr) {
        return Error(words.size() == 2 ? error : "usage: history WINDOW");
    }
    return Ok(QuoteCp1250(TextOf(chat->history)));
}

// ---- Profile and contact list ------------------------------------------------------

std::string Messenger::ProfileDirText() const {
    // Ends in a backslash, and is empty without a profile.
    return m_profileDir ? *m_profileDir + "\\" : std::string();
}

bool Messenger::SwitchProfile(const std::string& dir, std::string& error) {
    char full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(dir.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        error = "cannot use " + dir + " as profile";
        return false;
    }
    std::string clean(full, length);
    // Trailing separators are dropped while the path is longer than 3 characters, so a root such
    // as "C:\" keeps its backslash.
    while (clean.size() > 3 && (clean.back() == '\\' || clean.back() == '/')) {
        clean.pop_back();  // "Z:\a\b\" names the folder "Z:\a\b"
    }
    if (!CreateFolders(clean)) {
        error = "cannot create " + clean;
        return false;
    }
    std::vector<Contact> contacts;
    const std::string bookPath = clean + "\\" + kAddressBookFile;
    const bool hasBook = PathExists(bookPath);
    if (hasBook) {
        AddressBook book;
        const AddressBookReadResult read = book.Read(bookPath);
        // A book that exists but cannot be read fails the switch before the chats or contacts
        // change.
        if (read.status != AddressBookStatus::kRead) {
            error = bookPath + " is not a readable address book";
            return false;
        }
        for (const auto& slot : book.Slots()) {
            // Slots numbered 0 are skipped.
            if (slot.number != 0) {
                contacts.push_back(Contact{slot.strings[3], slot.number});
            }
        }
    }
    // A new login: the previous profile's chats close.
    for (const auto& [number, chat] : m_chats) {
        DestroyWindow(chat.dialog);
    }
    m_chats.clear();
    m_profileDir = clean;
    m_contacts = std::move(contacts);
    // A folder without a book gets one written from the empty contact list.
    return hasBook || WriteAddressBook(error);
}

// Needs m_profileDir; Start calls it only after SwitchProfile, and ContactCommand checks first.
bool Messenger::WriteAddressBook(std::string& error) const {
    std::vector<AddressBookRecord> records;
    for (const auto& contact : m_contacts) {
        records.push_back(ContactRecord(contact.name, std::to_string(contact.number)));
    }
    const std::string path = *m_profileDir + "\\" + kAddressBookFile;
    if (!WriteFileAtomically(path, BuildAddressBook(records).bytes, FileAccess::kNormal)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void Messenger::RetitleChats(std::int32_t number) {
    const auto it = m_chats.find(number);
    if (it != m_chats.end() && IsWindow(it->second.dialog)) {
        const std::string title = TitleFor(number);
        SetWindowTextA(it->second.dialog, title.c_str());
    }
}

std::string Messenger::Profile(const Words& words) {
    if (words.size() != 2) {
        return Error("usage: profile DIR");
    }
    std::string error;
    std::string dir;
    // The directory is turned into Windows-1250 because the ANSI file functions take it.
    if (!ToCp1250(words[1], dir, error) || !SwitchProfile(dir, error)) {
        return Error(error);
    }
    if (m_host != nullptr) {
        m_host->ReportProfile(ProfileDirText());
    }
    return Ok(QuoteCp1250(ProfileDirText()));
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
    ReceiveMessageBody message;
    // Other packet types, and receive bodies too short to parse, are announced only as "packet
    // TYPE SIZE".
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
    // script that has read the line finds the message in the window.
    const Chat& chat = OpenChat(sender);
    if (chat.history != nullptr) {
        // The history shows text up to its first NUL, as the control does.
        AppendText(chat.history, TitleFor(sender) + ": " + text.c_str() + "\r\n");
    }
    WriteLine("message " + std::to_string(sender) + " " + QuoteCp1250(text) + " " +
              std::to_string(message.messageClass) + " " + std::to_string(message.sequence) + " " +
              options);
}

// The sequence advances only after the whole packet has been sent, so a failed send leaves the
// same number for the next message.
std::optional<std::uint32_t> Messenger::SendMessagePacket(std::int32_t recipient,
                                                          const std::string& text,
                                                          std::uint32_t messageClass,
                                                          std::span<const std::uint8_t> options,
                                                          std::string& error) {
    // A NUL would end the text early inside the body.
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
    // Checked before the packet buffer is allocated.
    if (message.BodySize() > kMaxBodySize) {
        error = "the message does not fit a packet";
        return std::nullopt;
    }
    std::vector<std::uint8_t> packet(kPacketHeaderSize + message.BodySize());
    (void)WriteSendMessagePacket(message, packet);
    // One whole packet in one call, as the messenger always sends.
    const int sent = m_connection.Send(packet);
    if (sent == SOCKET_ERROR) {
        error = "send failed: error " + std::to_string(WSAGetLastError());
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
    // The length warning is modal, and its loop can run other commands that erase this chat; the
    // copy keeps its handles.
    const Chat copy = *chat;
    const std::string text = TextOf(copy.input);
    if (text.empty()) {
        return Error("nothing to send");
    }
    // Byte count, which equals character count in Windows-1250.
    if (text.size() > kMaxChatText) {
        // The messenger's length warning; the text stays in the input.
        (void)MessageBoxA(copy.dialog, kTooLongWarning, kWarningCaption, MB_OK | MB_ICONWARNING);
        return Error("the message is longer than 2000 characters");
    }
    const auto sequence = SendMessagePacket(number, text, kChatMessageClass, {}, error);
    if (!sequence) {
        return Error(error);
    }
    // The history and the cleared input change only after a complete send.
    AppendText(copy.history, std::string(kOwnLabel) + ": " + text + "\r\n");
    (void)SetWindowTextA(copy.input, "");
    return Ok(std::to_string(*sequence));
}

// Takes NUMBER, TEXT, an optional CLASS (any 32-bit unsigned value, 8 by default) and optional
// OPTIONS as hex or "-". Unlike send, there is no 2000-character limit; only the packet size limit
// applies.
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

}  // namespace zk::testbed::win32

// A notifier plugin hands its notices here (win32/notifiers/NoticeRecord.h).
extern "C" __declspec(dllexport) void ZkRecordNotice(const char* source, const char* text,
                                                     const long long* arguments, int count) {
    using zk::testbed::win32::RecordedNotice;
    // A negative count, or a null source or text, drops the notice.
    if (source == nullptr || text == nullptr || count < 0) {
        return;
    }
    RecordedNotice notice;
    notice.source =
        std::string(source, strnlen(source, zk::testbed::win32::kMaxNoticeSourceLength));
    notice.text = std::string(text, strnlen(text, zk::testbed::win32::kMaxNoticeTextLength));
    // At most 16 arguments: a count of 20 keeps the first 16.
    const auto kept = std::min<std::size_t>(static_cast<std::size_t>(count),
                                            zk::testbed::win32::kMaxNoticeArguments);
    // Null arguments record none, whatever the count.
    if (arguments != nullptr) {
        notice.arguments.assign(arguments, arguments + kept);
    }
    const std::lock_guard lock(zk::testbed::win32::g_noticesMutex);
    zk::testbed::win32::g_notices.push_back(std::move(notice));
}
