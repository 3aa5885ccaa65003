// The messenger's commands on its desktop: the icons a window shows, the chat
// history's context menu and what the scripted user chose in it, message
// boxes, the clipboard, and what the host and the notifier plugins hold (the
// plugins' menu, the hooks, the loaded plugins, the notices).

#include <algorithm>
#include <cstring>

#include "messenger/LineProtocol.h"
#include "win32/messenger/CommandHelpers.h"
#include "win32/messenger/Icons.h"
#include "win32/messenger/Messenger.h"

namespace zk::testbed::win32 {
namespace {

// The chat history's context menu (Windows-1250 texts).
constexpr UINT kCommandCopy = 57634;       // "Kopiuj": copy
constexpr UINT kCommandSelectAll = 57642;  // "Zaznacz wszystko": select all

// The plugin icons a window may show: the resource identifiers looked for in
// every loaded plugin.
constexpr int kPluginIconIds[] = {9010, 9013, 9016};

// EmptyClipboard after opening makes `owner` the clipboard's owner. On success the system owns the
// memory, so it is freed here only when locking fails or SetClipboardData fails. The copy is
// text.size() + 1 bytes, so the NUL goes with it.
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

// Returns false when the clipboard cannot be opened or holds no CF_TEXT; ClipboardCommand then
// answers "none". The data stays the clipboard's, so it is unlocked but never freed.
bool GetClipboardText(HWND owner, std::string& text) {
    if (!OpenClipboard(owner)) {
        return false;
    }
    bool found = false;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) {
            // strnlen is bounded by the block's size, so a block without a NUL is read only to its
            // end.
            text.assign(bytes, strnlen(bytes, GlobalSize(data)));
            found = true;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return found;
}

}  // namespace

// Checks run in order: null, then the messenger's own two icons by handle, then whether the handle
// still works, then every plugin icon. The first match wins, in the order of direct plugins, then
// the host's modules, then kPluginIconIds.
std::string Messenger::DescribeIcon(HICON icon) const {
    if (icon == nullptr) {
        return "none";
    }
    if (icon == m_smallIcon) {
        return "neutral";
    }
    if (icon == m_bigIcon) {
        return "messenger:129";
    }
    ICONINFO info{};
    // GetIconInfo fails on a handle that no longer names an icon. On success it hands back bitmap
    // copies that the caller must delete, which the next lines do.
    if (!GetIconInfo(icon, &info)) {
        return "destroyed";
    }
    if (info.hbmColor != nullptr) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask != nullptr) {
        DeleteObject(info.hbmMask);
    }
    // A plugin's icon resource: the same shared handle as LoadIconA gives,
    // or else the same picture at 16 x 16.
    std::vector<HMODULE> modules = m_directPlugins;
    if (m_host != nullptr) {
        const auto hosted = m_host->PluginModules();
        modules.insert(modules.end(), hosted.begin(), hosted.end());
    }
    // Drawn once and reused for every candidate. An empty result skips the pixel comparison, so
    // two icons that both fail to draw never count as the same.
    const std::vector<DWORD> shown = RenderIcon(icon);
    for (const HMODULE module : modules) {
        for (const int id : kPluginIconIds) {
            // LoadIconA returns a shared handle, so there is nothing to destroy here; only the
            // LoadImageA copy below is destroyed.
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

// Words are "icon", WINDOW and optionally "big". A missing or unparsable window is null, which
// IsWindow rejects.
std::string Messenger::IconOf(const Words& words) {
    const HWND window = words.size() >= 2 ? ParseWindow(words[1]) : nullptr;
    const bool big = words.size() == 3 && words[2] == "big";
    if (!IsWindow(window) || words.size() > 3 || (words.size() == 3 && !big)) {
        return Error("usage: icon WINDOW [big] (an existing window)");
    }
    bool answered = false;
    const auto icon = reinterpret_cast<HICON>(
        SendBounded(window, WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0, answered));
    return answered ? Ok(DescribeIcon(icon)) : Error("the window does not answer");
}

// ---- Context menu, message boxes, clipboard -----------------------------------------

int Messenger::ShowHistoryMenu(const Chat& chat, int x, int y) {
    // Returns the command chosen, or 0 when the menu is dismissed. Copy and select-all act here,
    // since TPM_RETURNCMD sends no WM_COMMAND.
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, kCommandCopy, "Kopiuj");
    AppendMenuA(menu, MF_STRING, kCommandSelectAll, "Zaznacz wszystko");
    // On top of every window while the menu is open, so that the window at
    // the menu's point is this chat's control, whatever else the display shows.
    SetWindowPos(chat.dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // TrackPopupMenu needs its owner in the foreground for a click elsewhere to dismiss the menu.
    SetForegroundWindow(chat.dialog);
    // The messenger asks for the chosen command to be returned.
    const int chosen =
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, chat.dialog, nullptr);
    // Topmost only while the menu is open; afterwards the dialog returns to the normal z-order.
    SetWindowPos(chat.dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyMenu(menu);
    if (chosen == static_cast<int>(kCommandCopy)) {
        (void)SetClipboardText(m_main, TextOf(chat.history));
    } else if (chosen == static_cast<int>(kCommandSelectAll)) {
        // Start 0 and end -1 select all of the control's text.
        SendMessageA(chat.history, EM_SETSEL, 0, -1);
    }
    return chosen;
}

// Words are "rightclick", WINDOW and optionally "history" or "input", with "history" the default.
// Both parts open the same history menu at their own centre; the answer is the command chosen, or
// 0.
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
    // The middle of the control the user clicks, in screen coordinates.
    RECT rect{};
    GetWindowRect(part == "history" ? chat->history : chat->input, &rect);
    // The menu's modal loop can dispatch other sent commands, such as close, that erase entries of
    // m_chats. The copy keeps the handles the menu uses.
    const Chat copy = *chat;
    return Ok(std::to_string(
        ShowHistoryMenu(copy, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2)));
}

// Answers the chosen command and the item count, then ID LABEL STATE for each item of the last
// menu shown. STATE is "separator", "checked", "grayed", "checked,grayed" or "-".
std::string Messenger::LastMenu(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: lastmenu");
    }
    const auto menus = m_user.Menus();
    if (menus.empty()) {
        return Error("no menu has been shown");
    }
    const ShownMenu& menu = menus.back();
    std::string answer = std::to_string(menu.chosen) + " " + std::to_string(menu.items.size());
    for (const auto& item : menu.items) {
        std::string state;
        if (item.separator) {
            state = "separator";
        } else {
            if (item.checked) {
                state = "checked";
            }
            if (item.grayed) {
                // The comma appears only when "checked" came first, giving "checked,grayed".
                state += state.empty() ? "grayed" : ",grayed";
            }
        }
        answer += " " + std::to_string(item.id) + " " + QuoteCp1250(item.label) + " " +
                  (state.empty() ? "-" : state);
    }
    return Ok(answer);
}

// Either "answer menu COMMAND" with COMMAND from 1 to 0xFFFF, or "answer menu cancel" which queues
// 0, the value a dismissed menu returns. Otherwise it is "answer box BUTTON". A malformed menu
// form falls through to the usage error.
std::string Messenger::Answer(const Words& words) {
    if (words.size() == 3 && words[1] == "menu") {
        long long command = 0;
        if (words[2] == "cancel") {
            m_user.QueueMenuChoice(0);
            return Ok();
        }
        if (ParseInt(words[2], 1, 0xFFFF, command)) {
            m_user.QueueMenuChoice(static_cast<int>(command));
            return Ok();
        }
    }
    int button = 0;
    if (words.size() == 3 && words[1] == "box" && ParseButton(words[2], button)) {
        m_user.QueueBoxAnswer(button);
        return Ok();
    }
    return Error("usage: answer menu COMMAND|cancel, or answer box BUTTON");
}

// Takes 2 to 4 words. TYPE is any 32-bit unsigned value and is 0 when omitted; without a caption,
// null is passed. The box is modal on the window thread until answered, and the answer is the
// button's return value.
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
        MessageBoxA(nullptr, text.c_str(), words.size() >= 3 ? caption.c_str() : nullptr,
                    static_cast<UINT>(type));
    return Ok(std::to_string(button));
}

// Answers the count, then for each recorded box its quoted text and caption, its type and the
// answer it got.
std::string Messenger::Boxes(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: boxes");
    }
    const auto boxes = m_user.Boxes();
    std::string answer = std::to_string(boxes.size());
    for (const auto& box : boxes) {
        answer += " " + QuoteCp1250(box.text) + " " + QuoteCp1250(box.caption) + " " +
                  std::to_string(box.type) + " " + std::to_string(box.answer);
    }
    return Ok(answer);
}

// "clipboard" reads the text, "clipboard set TEXT" replaces it, and "clipboard clear" empties it.
// The main window is the owner in all three.
std::string Messenger::ClipboardCommand(const Words& words) {
    if (words.size() == 1) {
        std::string text;
        return Ok(GetClipboardText(m_main, text) ? QuoteCp1250(text) : "none");
    }
    if (words.size() == 3 && words[1] == "set") {
        std::string text;
        std::string error;
        if (!ToCp1250(words[2], text, error)) {
            return Error(error);
        }
        return SetClipboardText(m_main, text) ? Ok() : Error("the clipboard cannot be opened");
    }
    if (words.size() == 2 && words[1] == "clear") {
        if (!OpenClipboard(m_main)) {
            return Error("the clipboard cannot be opened");
        }
        EmptyClipboard();
        CloseClipboard();
        return Ok();
    }
    return Error("usage: clipboard [set TEXT | clear]");
}

// ---- The host: plugin menu, hooks, plugins ----------------------------------------

std::string Messenger::Menu(const Words& words) {
    // Each call reads the plugins' menu anew by position, so the answer follows what the host has
    // added since. A label longer than the 255-byte buffer is cut.
    if (m_host == nullptr) {
        return Error("no host");
    }
    struct Item {
        std::string label;
        UINT command;
        bool checked;
    };
    std::vector<Item> items;
    const int count = GetMenuItemCount(m_pluginMenu);
    for (int i = 0; i < count; ++i) {
        char label[256] = {};
        GetMenuStringA(m_pluginMenu, static_cast<UINT>(i), label, sizeof label, MF_BYPOSITION);
        const UINT state = GetMenuState(m_pluginMenu, static_cast<UINT>(i), MF_BYPOSITION);
        items.push_back(Item{label, GetMenuItemID(m_pluginMenu, i), (state & MF_CHECKED) != 0});
    }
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
    // The label is Windows-1250, like the menu's strings, and the lookup takes the first item
    // whose label matches exactly. With only two words no branch below matches, so "menu choose"
    // alone gets the usage error.
    if (words.size() >= 3 && !ToCp1250(words[2], label, error)) {
        return Error(error);
    }
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&label](const Item& i) { return i.label == label; });
    long long value = 0;
    if (words[1] == "choose" && (words.size() == 3 || words.size() == 4)) {
        // VALUE is 0 when omitted; it reaches the host through m_menuValue.
        if (words.size() == 4 && !ParseInt(words[3], INT32_MIN, INT32_MAX, value)) {
            return Error("VALUE is a 32-bit number");
        }
        if (item == items.end()) {
            return Error("no menu item " + words[2]);
        }
        // The item's click reaches the main window as WM_COMMAND.
        m_menuValue = static_cast<int>(value);
        m_menuHandled = false;
        // A same-thread SendMessageA runs MainProc before it returns, so m_menuHandled and
        // m_menuResult are already set when checked below.
        SendMessageA(m_main, WM_COMMAND, MAKEWPARAM(item->command, 0), 0);
        return m_menuHandled ? Ok(std::to_string(m_menuResult))
                             : Error("the host did not handle the item");
    }
    if (words[1] == "check" && words.size() == 3) {
        if (item == items.end()) {
            return Error("no menu item " + words[2]);
        }
        return Ok(item->checked ? "checked" : "unchecked");
    }
    return Error("usage: menu | menu choose LABEL [VALUE] | menu check LABEL");
}

// Answers the count, then each hook's module and function as bare words.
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
    // Without a host only the count of directly loaded plugins is answered, with no names.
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

std::string Messenger::PluginErrors(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: pluginerrors");
    }
    // The host's failures when there is a host, otherwise those recorded by
    // LoadPluginsWithoutHost.
    const auto failures = m_host != nullptr ? m_host->PluginFailures() : m_directFailures;
    std::string answer = std::to_string(failures.size());
    for (const auto& failure : failures) {
        answer += " " + Quote(failure.file) + " " + std::to_string(failure.error);
    }
    return Ok(answer);
}

// The name must be a key of m_notifierPaths, which Start fills. Loading an already loaded notifier
// succeeds without loading it again. Unloading frees the library and forgets it, so a later load
// loads it afresh.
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
    FreeLibrary(it->second);
    m_notifiers.erase(it);
    return Ok();
}

bool Messenger::LoadNotifier(const std::string& which, std::string& error) {
    // A second load returns early, so each notifier is loaded once and one FreeLibrary releases
    // it.
    if (m_notifiers.contains(which)) {
        return true;
    }
    // at() requires `which` to be a key; Notifier checks that, and Start calls this only after
    // filling the map.
    HMODULE library = LoadLibraryA(m_notifierPaths.at(which).c_str());
    if (library == nullptr) {
        error = "cannot load " + which + ": error " + std::to_string(GetLastError());
        return false;
    }
    m_notifiers.emplace(which, library);
    return true;
}

// Answers the count, then SOURCE TEXT ARGUMENTS for each notice. Arguments are comma-joined, so
// {3, 7} gives "3,7", and "-" stands for none.
std::string Messenger::Notices(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: notices");
    }
    const auto notices = RecordedNotices();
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

}  // namespace zk::testbed::win32
