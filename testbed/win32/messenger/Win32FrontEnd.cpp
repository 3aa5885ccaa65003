#include "win32/messenger/Win32FrontEnd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "messenger/CommandWords.h"
#include "messenger/Console.h"
#include "messenger/LineProtocol.h"
#include "messenger/Messenger.h"
#include "win32/messenger/CommandHelpers.h"
#include "win32/messenger/Icons.h"
#include "win32/messenger/MessengerResources.h"
#include "win32/messenger/Pump.h"

namespace zk::testbed::win32 {
namespace {

// Messages of the main window: a command to run (from the standard-input
// thread), work handed over (from the connection's reader), the end of the
// loop, and the socket's notifications (WSAAsyncSelect).
constexpr UINT kCommandMessage = WM_APP + 1;
constexpr UINT kRunMessage = WM_APP + 2;
constexpr UINT kEndLoopMessage = WM_APP + 3;
constexpr UINT kLaterMessage = WM_APP + 5;  // WM_APP + 4 is the socket's (kSocketMessage)

// The host numbers the plugins' menu items from here.
constexpr UINT kFirstPluginCommand = 40000;

constexpr const char* kMainClass = "ZkTestbedMessenger";
// "Gadu-Gadu", the messenger's name, and "Wtyczki", its plugins menu.
constexpr const char* kMainTitle = "Gadu-Gadu";
constexpr const char* kPluginMenuLabel = "Wtyczki";

constexpr const char* kHistoryClass = "RICHEDIT";

// The chat history's context menu (Windows-1250 texts).
constexpr UINT kCommandCopy = 57634;       // "Kopiuj": copy
constexpr UINT kCommandSelectAll = 57642;  // "Zaznacz wszystko": select all

// The plugin icons a window may show: the resource identifiers looked for in
// every loaded plugin.
constexpr int kPluginIconIds[] = {9010, 9013, 9016};

// How often a command the window thread has not got to is reported.
constexpr int kSlowCommandSeconds = 30;

struct Request {
    const std::string* line;
    std::string answer;
    HANDLE done;  // set once the answer is in
};

HWND AsWindow(WindowId window) {
    return reinterpret_cast<HWND>(window);
}

WindowId IdOf(HWND window) {
    return reinterpret_cast<WindowId>(window);
}

std::mutex g_noticesMutex;
std::vector<RecordedNotice> g_notices;  // guarded by g_noticesMutex
constexpr std::size_t kMaxNoticeArguments = 16;
constexpr std::size_t kMaxNoticeSourceLength = 64;
constexpr std::size_t kMaxNoticeTextLength = 4096;

// Creates every missing folder of a Windows path.
bool CreateFolders(const std::string& path) {
    for (std::size_t at = path.find('\\', 3); at != std::string::npos;
         at = path.find('\\', at + 1)) {
        (void)CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    (void)CreateDirectoryA(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SetClipboardText(HWND owner, const std::string& text) {
    if (!OpenClipboard(owner)) {
        return false;
    }
    EmptyClipboard();
    bool stored = false;
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* bytes = GlobalLock(memory)) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(memory);
            stored = SetClipboardData(CF_TEXT, memory) != nullptr;
        }
        if (!stored) {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    return stored;
}

bool GetClipboardText(HWND owner, std::string& text) {
    if (!OpenClipboard(owner)) {
        return false;
    }
    bool found = false;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) {
            text.assign(bytes, strnlen(bytes, GlobalSize(data)));
            found = true;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return found;
}

}  // namespace

Win32FrontEnd::Win32FrontEnd() = default;

Win32FrontEnd::~Win32FrontEnd() {
    m_user.Stop();
}

bool Win32FrontEnd::Start(std::string& error) {
    m_instance = GetModuleHandleA(nullptr);

    // The chat history's class comes from riched32.dll.
    WNDCLASSA probe{};
    if (::LoadLibraryA("riched32.dll") == nullptr ||
        !GetClassInfoA(nullptr, kHistoryClass, &probe)) {
        error = "this system has no RICHEDIT window class (riched32.dll)";
        return false;
    }
    WNDCLASSA mainClass{};
    mainClass.lpfnWndProc = &Win32FrontEnd::MainProc;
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
    m_main = CreateWindowExA(0, kMainClass, kMainTitle, WS_OVERLAPPEDWINDOW, 1000, 20, 240, 320,
                             nullptr, bar, m_instance, this);
    if (m_main == nullptr) {
        error = "cannot create the main window (is there a display?)";
        return false;
    }
    ShowWindow(m_main, SW_SHOWNOACTIVATE);
    // The scripted user's thread starts only now that this thread has set up
    // the window system. Under wine the first call of a process into it
    // loads the display driver and registers the built-in classes once for
    // the whole process, and that set-up loads a library (uxtheme.dll), which
    // needs the loader lock. Started earlier, the watcher's first EnumWindows
    // could begin that set-up while this thread loads riched32.dll, whose
    // DllMain registers its classes under the loader lock and waits for the
    // set-up: neither thread moved again, and no command was ever answered.
    m_user.Start();
    m_smallIcon = MakeChatIcon(16);
    m_bigIcon = MakeChatIcon(32);
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        error = "cannot start Winsock";
        return false;
    }
    return true;
}

std::string Win32FrontEnd::Post(const std::string& line) {
    // Posted, as the user's input comes to the window thread, not sent: a
    // sent message runs inside whichever loop's GetMessage the thread waits
    // in. A menu opened from there, inside a box's loop, would take the
    // wake-up message the box's EndDialog posts, and the box's loop, ended
    // but still waiting in GetMessage, would swallow the next message posted
    // to the thread (a socket's notice, a later command).
    Request request{&line, std::string(), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    if (request.done == nullptr) {
        return "error: cannot make an event: error " + std::to_string(GetLastError());
    }
    if (!PostMessageA(m_main, kCommandMessage, 0, reinterpret_cast<LPARAM>(&request))) {
        request.answer = "error: cannot post the command: error " + std::to_string(GetLastError());
    } else {
        // Waited for to the end (the request lives here), but said on the
        // standard error when the window thread is slow to get to it: a
        // command swallowed by some loop would otherwise hang without a word.
        for (int seconds = kSlowCommandSeconds;
             WaitForSingleObject(request.done, kSlowCommandSeconds * 1000) == WAIT_TIMEOUT;
             seconds += kSlowCommandSeconds) {
            (void)std::fprintf(stderr, "messenger: the window thread has not run \"%s\" for %d s\n",
                               line.substr(0, 80).c_str(), seconds);
        }
    }
    CloseHandle(request.done);
    return request.answer;
}

void Win32FrontEnd::PostLater(const std::string& command) {
    auto owned = std::make_unique<std::string>(command);
    if (PostMessageA(m_main, kLaterMessage, 0, reinterpret_cast<LPARAM>(owned.get()))) {
        (void)owned.release();  // the window procedure frees it
    }
}

void Win32FrontEnd::EndLoop() {
    PostMessageA(m_main, kEndLoopMessage, 0, 0);
}

void Win32FrontEnd::Run() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

LRESULT CALLBACK Win32FrontEnd::MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32FrontEnd*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
        case kCommandMessage: {
            auto* request = reinterpret_cast<Request*>(lParam);
            request->answer = self->m_messenger->Execute(*request->line);
            self->m_quit = self->m_messenger->QuitRequested();
            SetEvent(request->done);
            return 0;
        }
        case kRunMessage:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return 0;
        case kLaterMessage: {
            const std::unique_ptr<std::string> command(reinterpret_cast<std::string*>(lParam));
            WriteLine("later " + self->m_messenger->Execute(*command));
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
            return 0;  // the messenger ends with its input, not with its window
        default:
            if (message == kSocketMessage && self->m_socketListener != nullptr &&
                static_cast<SOCKET>(wParam) == self->m_watchedSocket) {
                // WSAGETSELECTEVENT: what happened; a close is reported once.
                switch (LOWORD(lParam)) {
                    case FD_READ:
                        self->m_socketListener->OnReadable();
                        break;
                    case FD_WRITE:
                        self->m_socketListener->OnWritable();
                        break;
                    case FD_CLOSE:
                        self->m_socketListener->OnClosed();
                        break;
                    default:
                        break;
                }
                return 0;
            }
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

INT_PTR CALLBACK Win32FrontEnd::ChatProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        return TRUE;
    }
    auto* self = reinterpret_cast<Win32FrontEnd*>(GetWindowLongPtrA(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    switch (message) {
        case WM_CLOSE:
            ::DestroyWindow(window);
            return TRUE;
        case WM_DESTROY:
            // The chat's own icon goes with it.
            if (const auto icon = self->m_chatIcons.find(window); icon != self->m_chatIcons.end()) {
                DestroyIcon(icon->second);
                self->m_chatIcons.erase(icon);
            }
            return FALSE;
        case WM_CONTEXTMENU: {
            // A real right-click over the history opens the same menu as the
            // script's right-click.
            const auto control = reinterpret_cast<HWND>(wParam);
            if (control == GetDlgItem(window, IDC_HISTORY)) {
                (void)self->ShowMenuAt(window, control, static_cast<short>(LOWORD(lParam)),
                                       static_cast<short>(HIWORD(lParam)));
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// ---- Windows ----------------------------------------------------------------------

bool Win32FrontEnd::IsChatWindow(HWND window) const {
    return m_chatWindows.contains(window) && ::IsWindow(window);
}

ChatWindows Win32FrontEnd::OpenChatWindow(const std::string& title) {
    // The window is complete, with its icons and controls, before the
    // messenger titles it; the title goes through the import table.
    const HWND dialog =
        CreateDialogParamA(m_instance, MAKEINTRESOURCEA(IDD_CHAT), nullptr,
                           &Win32FrontEnd::ChatProc, reinterpret_cast<LPARAM>(this));
    if (dialog == nullptr) {
        return ChatWindows{};
    }
    std::erase_if(m_chatWindows, [](HWND w) { return !::IsWindow(w); });
    m_chatWindows.insert(dialog);
    const HICON own = MakeChatIcon(16);
    m_chatIcons[dialog] = own;
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(own));
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
    // Chat windows open one below the other, as a messenger cascades them.
    const int step = m_chatsOpened++ % 8;
    SetWindowPos(dialog, nullptr, 20 + 24 * step, 20 + 24 * step, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextA(dialog, title.c_str());
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    return ChatWindows{IdOf(dialog), IdOf(GetDlgItem(dialog, IDC_HISTORY)),
                       IdOf(GetDlgItem(dialog, IDC_INPUT))};
}

void Win32FrontEnd::DestroyWindow(WindowId window) {
    ::DestroyWindow(AsWindow(window));
    m_chatWindows.erase(AsWindow(window));
}

bool Win32FrontEnd::IsWindow(WindowId window) {
    return window != 0 && ::IsWindow(AsWindow(window));
}

std::string Win32FrontEnd::WindowText(WindowId window) {
    return TextOf(AsWindow(window));
}

int Win32FrontEnd::SetWindowTextThroughImports(WindowId window, const std::string& text) {
    return SetWindowTextA(AsWindow(window), text.c_str());
}

std::optional<std::string> Win32FrontEnd::DescribeIcon(WindowId window, bool big,
                                                       std::string& error) {
    bool answered = false;
    const auto icon = reinterpret_cast<HICON>(
        SendBounded(AsWindow(window), WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0, answered));
    if (!answered) {
        error = "the window does not answer";
        return std::nullopt;
    }
    return DescribeIconHandle(icon);
}

std::string Win32FrontEnd::DescribeIconHandle(HICON icon) const {
    if (icon == nullptr) {
        return "none";
    }
    if (icon == m_bigIcon) {
        return "messenger:129";
    }
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        return "destroyed";
    }
    if (info.hbmColor != nullptr) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask != nullptr) {
        DeleteObject(info.hbmMask);
    }
    // A chat's own small icon, or a copy of one (a plugin keeps one of its own).
    const std::vector<DWORD> shown = RenderIcon(icon);
    if (!shown.empty() && shown == RenderIcon(m_smallIcon)) {
        return "neutral";
    }
    // A plugin's icon resource: the same shared handle as LoadIconA gives,
    // or else the same picture at 16 x 16.
    std::vector<HMODULE> modules = m_directPlugins;
    if (m_host != nullptr) {
        const auto hosted = m_host->PluginModules();
        modules.insert(modules.end(), hosted.begin(), hosted.end());
    }
    for (const HMODULE module : modules) {
        for (const int id : kPluginIconIds) {
            if (LoadIconA(module, MAKEINTRESOURCEA(id)) == icon) {
                return std::to_string(id);
            }
            if (HANDLE candidate = LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, kIconSide,
                                              kIconSide, LR_DEFAULTCOLOR)) {
                const bool same =
                    !shown.empty() && RenderIcon(static_cast<HICON>(candidate)) == shown;
                DestroyIcon(static_cast<HICON>(candidate));
                if (same) {
                    return std::to_string(id);
                }
            }
        }
    }
    return "other";
}

std::optional<long> Win32FrontEnd::TextLimit(WindowId window, int controlId, std::string& error) {
    const HWND control = GetDlgItem(AsWindow(window), controlId);
    if (control == nullptr) {
        error = "no control " + std::to_string(controlId);
        return std::nullopt;
    }
    bool answered = false;
    const LRESULT limit = SendBounded(control, EM_GETLIMITTEXT, 0, 0, answered);
    if (!answered) {
        error = "the control does not answer";
        return std::nullopt;
    }
    return static_cast<long>(limit);
}

int Win32FrontEnd::TypeText(WindowId control, const std::string& text) {
    // Typed at the end of the input; the edit control takes what its limit allows.
    const HWND window = AsWindow(control);
    const int before = GetWindowTextLengthA(window);
    win32::AppendText(window, text);
    return GetWindowTextLengthA(window) - before;
}

void Win32FrontEnd::AppendText(WindowId control, const std::string& text) {
    win32::AppendText(AsWindow(control), text);
}

int Win32FrontEnd::ShowMenuAt(HWND dialog, HWND history, int x, int y) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, kCommandCopy, "Kopiuj");
    AppendMenuA(menu, MF_STRING, kCommandSelectAll, "Zaznacz wszystko");
    // On top of every window while the menu is open, so that the window at
    // the menu's point is this chat's control, whatever else the display shows.
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetForegroundWindow(dialog);
    // The messenger asks for the chosen command to be returned.
    const int chosen =
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, dialog, nullptr);
    SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyMenu(menu);
    if (chosen == static_cast<int>(kCommandCopy)) {
        (void)win32::SetClipboardText(m_main, TextOf(history));
    } else if (chosen == static_cast<int>(kCommandSelectAll)) {
        SendMessageA(history, EM_SETSEL, 0, -1);
    }
    return chosen;
}

int Win32FrontEnd::ShowHistoryMenu(const ChatWindows& chat, bool overInput) {
    // The middle of the control the user clicks, in screen coordinates.
    RECT rect{};
    GetWindowRect(AsWindow(overInput ? chat.input : chat.history), &rect);
    return ShowMenuAt(AsWindow(chat.dialog), AsWindow(chat.history), (rect.left + rect.right) / 2,
                      (rect.top + rect.bottom) / 2);
}

int Win32FrontEnd::MessageBoxThroughImports(WindowId owner, const std::string& text,
                                            const std::optional<std::string>& caption,
                                            unsigned type) {
    return MessageBoxA(AsWindow(owner), text.c_str(), caption ? caption->c_str() : nullptr,
                       static_cast<UINT>(type));
}

// ---- What the user was shown ------------------------------------------------------------

std::optional<ShownMenu> Win32FrontEnd::LastMenu() {
    const auto menus = m_user.Menus();
    return menus.empty() ? std::nullopt : std::optional(menus.back());
}

std::vector<RecordedNotice> Win32FrontEnd::Notices() {
    const std::lock_guard lock(g_noticesMutex);
    return g_notices;
}

bool Win32FrontEnd::GetClipboardText(std::string& text) {
    return win32::GetClipboardText(m_main, text);
}

bool Win32FrontEnd::SetClipboardText(const std::string& text) {
    return win32::SetClipboardText(m_main, text);
}

bool Win32FrontEnd::ClearClipboard() {
    if (!OpenClipboard(m_main)) {
        return false;
    }
    EmptyClipboard();
    CloseClipboard();
    return true;
}

// ---- Libraries, the host and its plugins ---------------------------------------------

void* Win32FrontEnd::LoadLibrary(const std::string& path, std::string& error) {
    HMODULE library = ::LoadLibraryA(path.c_str());
    if (library == nullptr) {
        error = "error " + std::to_string(GetLastError());
    }
    return library;
}

void Win32FrontEnd::FreeLibrary(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

bool Win32FrontEnd::LoadHost(const std::string& path, std::string& error) {
    // Loaded before the plugins and kept until the process ends, as the
    // real host is.
    HMODULE host = ::LoadLibraryA(path.c_str());
    if (host == nullptr) {
        error = "cannot load the host " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    const auto accessor = reinterpret_cast<HostControlAccessor>(
        reinterpret_cast<void (*)()>(GetProcAddress(host, kHostControlExport)));
    m_host = accessor != nullptr ? accessor() : nullptr;
    if (m_host == nullptr) {
        error = path + " is not the testbed's host";
        return false;
    }
    m_host->Attach(m_main, m_pluginMenu, kFirstPluginCommand);
    return true;
}

void Win32FrontEnd::LoadPlugins(const std::optional<std::string>& requested) {
    if (m_host != nullptr) {
        m_host->LoadPlugins(requested.value_or(std::string()));
        for (const auto& failure : m_host->PluginFailures()) {
            (void)std::fprintf(stderr, "messenger: plugin not loaded: %s: error %lu\n",
                               failure.file.c_str(), static_cast<unsigned long>(failure.error));
        }
        return;
    }
    std::string folder = requested.value_or(FolderOfExecutable() + "plugins");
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
        if (HMODULE module = ::LoadLibraryA((folder + file).c_str())) {
            m_directPlugins.push_back(module);
        } else {
            const DWORD why = GetLastError();
            m_directFailures.push_back(PluginLoadError{file, std::to_string(why)});
            (void)std::fprintf(stderr, "messenger: plugin not loaded: %s: error %lu\n",
                               file.c_str(), static_cast<unsigned long>(why));
        }
    }
}

void Win32FrontEnd::UnloadPlugins() {
    if (m_host != nullptr) {
        m_host->UnloadPlugins();
    }
    while (!m_directPlugins.empty()) {
        ::FreeLibrary(m_directPlugins.back());
        m_directPlugins.pop_back();
    }
    m_user.Stop();
}

bool Win32FrontEnd::ReloadPlugins(const std::optional<std::string>& folder) {
    if (m_host == nullptr) {
        return false;
    }
    m_host->UnloadPlugins();
    LoadPlugins(folder);
    return true;
}

std::vector<std::string> Win32FrontEnd::Plugins() {
    return m_host != nullptr ? m_host->Plugins() : std::vector<std::string>(m_directPlugins.size());
}

std::vector<PluginLoadError> Win32FrontEnd::PluginErrors() {
    if (m_host == nullptr) {
        return m_directFailures;
    }
    std::vector<PluginLoadError> errors;
    for (const auto& failure : m_host->PluginFailures()) {
        errors.push_back(PluginLoadError{failure.file, std::to_string(failure.error)});
    }
    return errors;
}

std::vector<PluginMenuEntry> Win32FrontEnd::PluginMenu() {
    std::vector<PluginMenuEntry> items;
    const int count = GetMenuItemCount(m_pluginMenu);
    for (int i = 0; i < count; ++i) {
        char label[256] = {};
        GetMenuStringA(m_pluginMenu, static_cast<UINT>(i), label, sizeof label, MF_BYPOSITION);
        const UINT state = GetMenuState(m_pluginMenu, static_cast<UINT>(i), MF_BYPOSITION);
        items.push_back(PluginMenuEntry{label, (state & MF_CHECKED) != 0});
    }
    return items;
}

bool Win32FrontEnd::ChoosePluginMenuItem(const std::string& label, int value, int& result,
                                         std::string& error) {
    const int count = GetMenuItemCount(m_pluginMenu);
    for (int i = 0; i < count; ++i) {
        char text[256] = {};
        GetMenuStringA(m_pluginMenu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        if (label != text) {
            continue;
        }
        // The item's click reaches the main window as WM_COMMAND.
        m_menuValue = value;
        m_menuHandled = false;
        SendMessageA(m_main, WM_COMMAND, MAKEWPARAM(GetMenuItemID(m_pluginMenu, i), 0), 0);
        if (!m_menuHandled) {
            error = "the host did not handle the item";
            return false;
        }
        result = m_menuResult;
        return true;
    }
    return false;
}

std::vector<HookEntry> Win32FrontEnd::Hooks() {
    std::vector<HookEntry> hooks;
    for (const auto& hook : m_host->Hooks()) {
        hooks.push_back(HookEntry{hook.module, hook.function});
    }
    return hooks;
}

void Win32FrontEnd::ReportProfile(const std::string& profileDir) {
    if (m_host != nullptr) {
        m_host->ReportProfile(profileDir);
    }
}

void Win32FrontEnd::ReportBuddyListChange() {
    if (m_host != nullptr) {
        m_host->ReportBuddyListChange();
    }
}

// ---- Files --------------------------------------------------------------------------

bool Win32FrontEnd::MakeProfileFolder(const std::string& word, std::string& folder,
                                      std::string& error) {
    std::string dir;
    if (!ToCp1250(word, dir, error)) {
        return false;
    }
    char full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameA(dir.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        error = "cannot use " + dir + " as profile";
        return false;
    }
    std::string clean(full, length);
    while (clean.size() > 3 && (clean.back() == '\\' || clean.back() == '/')) {
        clean.pop_back();  // "Z:\\a\\b\\" names the folder "Z:\\a\\b"
    }
    if (!CreateFolders(clean)) {
        error = "cannot create " + clean;
        return false;
    }
    folder = clean;
    return true;
}

std::string Win32FrontEnd::QuotePath(const std::string& path) {
    return QuoteCp1250(path);
}

// ---- The window thread -------------------------------------------------------------

bool Win32FrontEnd::WaitPumping(const std::function<bool()>& done, int timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        // Bounded slices: `done` may be made true by another thread.
        (void)win32::WaitPumping(nullptr,
                                 static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)));
    }
    return true;
}

void Win32FrontEnd::RunOnGuiThread(const std::function<void()>& task) {
    if (GetWindowThreadProcessId(m_main, nullptr) == GetCurrentThreadId()) {
        task();
        return;
    }
    SendMessageA(m_main, kRunMessage, 0, reinterpret_cast<LPARAM>(&task));
}

std::optional<std::string> Win32FrontEnd::ExecuteOwn(const Words& words) {
    using Handler = std::string (Win32FrontEnd::*)(const Words&);
    static const std::map<std::string, Handler> kCommands = {
        {"waitwindow", &Win32FrontEnd::WaitWindow},
        {"windows", &Win32FrontEnd::WindowsList},
        {"control", &Win32FrontEnd::Control},
        {"rect", &Win32FrontEnd::Rect},
        {"click", &Win32FrontEnd::Click},
        {"listitems", &Win32FrontEnd::ListItems},
        {"choose", &Win32FrontEnd::Choose},
        {"typeinto", &Win32FrontEnd::TypeInto},
        {"closewindow", &Win32FrontEnd::CloseWindow},
        {"waitgone", &Win32FrontEnd::WaitGone},
        {"screenshot", &Win32FrontEnd::Screenshot},
    };
    const auto it = kCommands.find(words[0]);
    return it != kCommands.end() ? std::optional((this->*(it->second))(words)) : std::nullopt;
}

std::vector<std::string> Win32FrontEnd::OwnCommandNames() {
    return {"waitwindow", "windows",  "control",     "rect",     "click",     "listitems",
            "choose",     "typeinto", "closewindow", "waitgone", "screenshot"};
}

}  // namespace zk::testbed::win32

// A notifier plugin hands its notices here (win32/notifiers/NoticeRecord.h).
extern "C" __declspec(dllexport) void ZkRecordNotice(const char* source, const char* text,
                                                     const long long* arguments, int count) {
    using zk::testbed::RecordedNotice;
    if (source == nullptr || text == nullptr || count < 0) {
        return;
    }
    RecordedNotice notice;
    notice.source =
        std::string(source, strnlen(source, zk::testbed::win32::kMaxNoticeSourceLength));
    notice.text = std::string(text, strnlen(text, zk::testbed::win32::kMaxNoticeTextLength));
    const auto kept = std::min<std::size_t>(static_cast<std::size_t>(count),
                                            zk::testbed::win32::kMaxNoticeArguments);
    if (arguments != nullptr) {
        notice.arguments.assign(arguments, arguments + kept);
    }
    const std::lock_guard lock(zk::testbed::win32::g_noticesMutex);
    zk::testbed::win32::g_notices.push_back(std::move(notice));
}
