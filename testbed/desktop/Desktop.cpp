#include "desktop/Desktop.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace zk::desktop {
namespace {

using Id = std::uintptr_t;

struct WindowRecord {
    std::string className;
    std::string text;
    Id parent = 0;
    int controlId = 0;
    Id smallIcon = 0;
    Id bigIcon = 0;
    int textLimit = kDefaultTextLimit;
    std::vector<Id> children;  // in creation order
};

struct State {
    std::mutex mutex;
    Id lastHandle = 0;
    std::map<Id, WindowRecord> windows;
    std::map<Id, IconInfo> icons;
    std::map<Id, std::vector<MenuItem>> menus;
    Id cursorWindow = 0;
    std::optional<std::string> clipboard;
    bool clipboardHeld = false;
    std::deque<int> popupChoices;
    std::vector<PopupRecord> popups;
    std::deque<int> messageBoxAnswers;
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<Notice> notices;

    Id NewHandle() { return ++lastHandle; }
    WindowRecord* FindWindow(Id id) {
        const auto it = windows.find(id);
        return it == windows.end() ? nullptr : &it->second;
    }
};

// Never destroyed: threads that outlive main (a plugin's dialog thread) may
// still reach the desktop while the process exits.
State& TheState() {
    static State* const state = new State;
    return *state;
}

Id IdOf(const void* handle) {
    return reinterpret_cast<Id>(handle);
}
Window AsWindow(Id id) {
    return reinterpret_cast<Window>(id);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b, std::size_t length) {
    if (a.size() < length || b.size() < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsEditClass(const std::string& className) {
    static const std::string kEdit = "edit";
    static const std::string kRichEdit = "richedit";
    return (className.size() == kEdit.size() && EqualsIgnoringCase(className, kEdit, 4)) ||
           EqualsIgnoringCase(className, kRichEdit, kRichEdit.size());
}

void DestroyTree(State& state, Id id) {
    const auto it = state.windows.find(id);
    if (it == state.windows.end()) {
        return;
    }
    const std::vector<Id> children = std::move(it->second.children);
    state.windows.erase(it);
    for (const Id child : children) {
        DestroyTree(state, child);
    }
}

// The buttons of a message box type, left to right; empty for an unknown set.
std::vector<int> ButtonsOf(unsigned type) {
    switch (type & kMbButtonsMask) {
        case kMbOk:
            return {kIdOk};
        case kMbOkCancel:
            return {kIdOk, kIdCancel};
        case kMbAbortRetryIgnore:
            return {kIdAbort, kIdRetry, kIdIgnore};
        case kMbYesNoCancel:
            return {kIdYes, kIdNo, kIdCancel};
        case kMbYesNo:
            return {kIdYes, kIdNo};
        case kMbRetryCancel:
            return {kIdRetry, kIdCancel};
        case kMbCancelTryContinue:
            return {kIdCancel, kIdTryAgain, kIdContinue};
        default:
            return {};
    }
}

}  // namespace

// ---- Windows ----------------------------------------------------------------

Window CreateWindow(const std::string& className, const std::string& text, Window parent,
                    int controlId) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* parentRecord = nullptr;
    if (parent != nullptr) {
        parentRecord = state.FindWindow(IdOf(parent));
        if (parentRecord == nullptr) {
            return nullptr;
        }
    }
    const Id id = state.NewHandle();
    WindowRecord record;
    record.className = className;
    record.text = text;
    record.parent = IdOf(parent);
    record.controlId = controlId;
    if (parentRecord != nullptr) {
        parentRecord->children.push_back(id);
    }
    state.windows.emplace(id, std::move(record));
    return AsWindow(id);
}

bool DestroyWindow(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return false;
    }
    if (WindowRecord* parent = state.FindWindow(record->parent); parent != nullptr) {
        std::erase(parent->children, IdOf(window));
    }
    DestroyTree(state, IdOf(window));
    return true;
}

bool IsWindow(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.FindWindow(IdOf(window)) != nullptr;
}

std::string ClassName(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    return record == nullptr ? std::string() : record->className;
}

std::string WindowText(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    return record == nullptr ? std::string() : record->text;
}

bool SetWindowText(Window window, const std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return false;
    }
    record->text = text;
    return true;
}

Window Parent(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    return record == nullptr ? nullptr : AsWindow(record->parent);
}

Window Child(Window window, int controlId) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return nullptr;
    }
    for (const Id child : record->children) {
        if (state.windows.at(child).controlId == controlId) {
            return AsWindow(child);
        }
    }
    return nullptr;
}

std::vector<Window> Children(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    std::vector<Window> children;
    if (const WindowRecord* record = state.FindWindow(IdOf(window)); record != nullptr) {
        for (const Id child : record->children) {
            children.push_back(AsWindow(child));
        }
    }
    return children;
}

int ControlId(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    return record == nullptr ? 0 : record->controlId;
}

Icon GetIcon(Window window, IconSize size) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Icon>(size == IconSize::kSmall ? record->smallIcon : record->bigIcon);
}

Icon SetIcon(Window window, IconSize size, Icon icon) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return nullptr;
    }
    Id& slot = size == IconSize::kSmall ? record->smallIcon : record->bigIcon;
    return reinterpret_cast<Icon>(std::exchange(slot, IdOf(icon)));
}

// ---- Edit controls ------------------------------------------------------------

bool LimitText(Window control, int characters) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (record == nullptr || !IsEditClass(record->className)) {
        return false;
    }
    record->textLimit = characters > 0 ? characters : kLargestTextLimit;
    return true;
}

int TextLimit(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    if (record == nullptr || !IsEditClass(record->className)) {
        return -1;
    }
    return record->textLimit;
}

int TypeText(Window control, const std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (record == nullptr || !IsEditClass(record->className)) {
        return -1;
    }
    const std::size_t limit = static_cast<std::size_t>(record->textLimit);
    const std::size_t room = record->text.size() < limit ? limit - record->text.size() : 0;
    const std::size_t taken = std::min(room, text.size());
    record->text.append(text, 0, taken);
    return static_cast<int>(taken);
}

bool AppendText(Window control, const std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (record == nullptr || !IsEditClass(record->className)) {
        return false;
    }
    record->text += text;
    return true;
}

// ---- The mouse pointer ------------------------------------------------------------

void MoveCursor(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.cursorWindow = IdOf(window);
}

Window WindowAtCursor() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.FindWindow(state.cursorWindow) == nullptr ? nullptr : AsWindow(state.cursorWindow);
}

// ---- Icons ------------------------------------------------------------------

Icon CreateIcon(const std::string& owner, int resourceId) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const Id id = state.NewHandle();
    state.icons.emplace(id, IconInfo{owner, resourceId});
    return reinterpret_cast<Icon>(id);
}

bool DestroyIcon(Icon icon) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.icons.erase(IdOf(icon)) == 1;
}

std::optional<IconInfo> DescribeIcon(Icon icon) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const auto it = state.icons.find(IdOf(icon));
    if (it == state.icons.end()) {
        return std::nullopt;
    }
    return it->second;
}

// ---- Clipboard ----------------------------------------------------------------

bool SetClipboardText(const std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    if (state.clipboardHeld) {
        return false;
    }
    state.clipboard = text;
    return true;
}

bool GetClipboardText(std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    if (state.clipboardHeld || !state.clipboard) {
        return false;
    }
    text = *state.clipboard;
    return true;
}

void ClearClipboard() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.clipboard.reset();
}

void HoldClipboard(bool held) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.clipboardHeld = held;
}

// ---- Popup menus ------------------------------------------------------------------

Menu CreatePopupMenu() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const Id id = state.NewHandle();
    state.menus.emplace(id, std::vector<MenuItem>{});
    return reinterpret_cast<Menu>(id);
}

bool DestroyMenu(Menu menu) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.menus.erase(IdOf(menu)) == 1;
}

bool AppendMenu(Menu menu, unsigned flags, int id, const std::string& label) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const auto it = state.menus.find(IdOf(menu));
    if (it == state.menus.end() || (flags & kMfPopup) != 0) {
        return false;
    }
    MenuItem item;
    item.flags = flags;
    if (!item.IsSeparator()) {
        item.id = id;
        item.label = label;
    }
    it->second.push_back(std::move(item));
    return true;
}

std::vector<MenuItem> MenuItems(Menu menu) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const auto it = state.menus.find(IdOf(menu));
    return it == state.menus.end() ? std::vector<MenuItem>{} : it->second;
}

void ScriptPopupChoice(int command) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.popupChoices.push_back(command);
}

int TrackPopupMenu(Menu menu, unsigned flags, int x, int y, Window owner) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const auto it = state.menus.find(IdOf(menu));
    if (it == state.menus.end() || state.FindWindow(IdOf(owner)) == nullptr) {
        return 0;
    }
    PopupRecord record;
    record.menu = menu;
    record.owner = owner;
    record.x = x;
    record.y = y;
    record.flags = flags;
    record.items = it->second;
    int wanted = 0;
    if (!state.popupChoices.empty()) {
        wanted = state.popupChoices.front();
        state.popupChoices.pop_front();
    }
    if (wanted != 0) {
        const auto item = std::find_if(
            record.items.begin(), record.items.end(), [wanted](const MenuItem& candidate) {
                return !candidate.IsSeparator() && candidate.id == wanted;
            });
        if (item != record.items.end() && !item->IsGrayed()) {
            record.chosen = wanted;
        } else {
            record.choiceRefused = true;
        }
    }
    const int chosen = record.chosen;
    state.popups.push_back(std::move(record));
    return (flags & kTpmReturnCmd) != 0 ? chosen : 1;
}

std::vector<PopupRecord> ShownPopups() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.popups;
}

// ---- Message boxes ----------------------------------------------------------------

void ScriptMessageBoxAnswer(int button) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.messageBoxAnswers.push_back(button);
}

int ShowMessageBox(Window owner, const std::string& text, const std::string& caption,
                   unsigned type) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const std::vector<int> buttons = ButtonsOf(type);
    if (buttons.empty() || (owner != nullptr && state.FindWindow(IdOf(owner)) == nullptr)) {
        return 0;
    }
    // MB_DEFBUTTONn past the last button leaves the first one the default.
    const std::size_t defaultIndex = (type & kMbDefButtonMask) >> 8;
    int answer = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];
    if (!state.messageBoxAnswers.empty()) {
        const int scripted = state.messageBoxAnswers.front();
        state.messageBoxAnswers.pop_front();
        if (std::find(buttons.begin(), buttons.end(), scripted) != buttons.end()) {
            answer = scripted;
        }
    }
    state.messageBoxes.push_back(MessageBoxRecord{owner, text, caption, type, answer});
    return answer;
}

std::vector<MessageBoxRecord> ShownMessageBoxes() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.messageBoxes;
}

// ---- Notices ----------------------------------------------------------------------

void ShowNotice(const Notice& notice) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.notices.push_back(notice);
}

std::vector<Notice> ShownNotices() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.notices;
}

void Reset() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.windows.clear();
    state.icons.clear();
    state.menus.clear();
    state.cursorWindow = 0;
    state.clipboard.reset();
    state.clipboardHeld = false;
    state.popupChoices.clear();
    state.popups.clear();
    state.messageBoxAnswers.clear();
    state.messageBoxes.clear();
    state.notices.clear();
}

}  // namespace zk::desktop
