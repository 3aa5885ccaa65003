/*
 * Models a desktop inside one process. It holds windows, dialogs built from templates with their
 * controls, icons, popup menus, the clipboard, message boxes and notices. All of it lives in one
 * State, reached through TheState and guarded by a single mutex that the calls lock while they
 * touch it. Window handles are integers from a shared counter, and CreateWindow hands the handles
 * of destroyed windows out again. Popup menus and message boxes answer from scripted queues, or
 * stay open until another thread releases them; meanwhile the opening thread's own message loop is
 * pumped with the lock released. Dialog input is a handshake: SendDialogInput queues a ticket and
 * blocks, TakeDialogInput on the dialog's thread applies it to the control, and FinishDialogInput
 * lets the sender return.
 */
#include "desktop/Desktop.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace zk::desktop {
namespace {

using Id = std::uintptr_t;

// Everything the desktop knows about one window handle. Plain windows use only the first group of
// fields; dialogs and controls made from a template also fill the later groups.
struct WindowRecord {
    std::string className;
    std::string text;
    Id parent = 0;
    int controlId = 0;
    Id smallIcon = 0;
    Id bigIcon = 0;
    // Only edit-class windows consult it: TypeText and typed dialog input stop appending once the
    // text holds this many bytes.
    int textLimit = kDefaultTextLimit;
    std::vector<Id> children;  // in creation order
    bool enabled = true;
    Rect rect;

    // Dialogs made from a template.
    int templateId = 0;  // 0: not such a dialog
    bool shown = true;   // a dialog is hidden until ShowDialog
    bool hasCloseBox = false;
    Id owner = 0;  // the dialog it is modal over
    Id focus = 0;  // its control that has the focus

    // Controls made from a template.
    std::optional<ControlKind> kind;
    // Template style bits, tested against kStyleReadOnly, kStyleTabStop, kStyleSorted and
    // kStyleDisabled further down.
    unsigned styles = 0;
    bool checked = false;
    std::vector<std::string> entries;
    int chosen = -1;  // index into entries, -1 for none
    // Icon-table handle shown by an icon or bitmap control. CreateDialogWindow makes a fresh icon
    // entry for it; SetImage replaces the handle without removing the old entry.
    Id image = 0;
};

// One input sent to a dialog, from its sending to its answer.
struct PendingInput {
    // kQueued: waiting in its dialog's queue. kTaken: returned by TakeDialogInput with its result
    // set, the sender still blocked until FinishDialogInput. kDone: the result is final and the
    // sender may collect it.
    enum class Status { kQueued, kTaken, kDone };
    Id dialog = 0;
    DialogInput input;
    Status status = Status::kQueued;
    InputResult result;
};

// The whole desktop; every field below is read and written only with `mutex` held.
struct State {
    std::mutex mutex;
    // Shared by windows, icons and menus. It starts at zero and NewHandle pre-increments, so 0 is
    // never a handle and a null Window, Icon or Menu never finds a record. Reset leaves it alone,
    // so handles keep growing across resets.
    Id lastHandle = 0;
    std::map<Id, WindowRecord> windows;
    std::map<Id, IconInfo> icons;
    std::map<Id, std::vector<MenuItem>> menus;
    // Raw handle stored by MoveCursor; it is not cleared when that window goes, so WindowAtCursor
    // checks it on each call.
    Id cursorWindow = 0;
    std::optional<std::string> clipboard;
    // While set, SetClipboardText and GetClipboardText fail; ClearClipboard still works.
    bool clipboardHeld = false;
    // Commands queued by ScriptPopupChoice, used oldest first, one per TrackPopupMenu call that is
    // not held; 0 means no choice.
    std::deque<int> popupChoices;
    std::vector<PopupRecord> popups;
    std::deque<int> messageBoxAnswers;
    std::vector<MessageBoxRecord> messageBoxes;
    // One-shot requests from HoldNextMessageBox and HoldNextPopup, used by the next box or popup
    // opened while none of its kind is held.
    bool holdNextBox = false;
    bool holdNextPopup = false;
    // True while a TrackPopupMenu call is inside its hold loop.
    bool popupHeld = false;
    std::optional<int> heldPopupRelease;      // the choice given for the popup held
    std::optional<MessageBoxRecord> heldBox;  // open, its answer not given yet
    std::optional<int> heldBoxRelease;        // the button given for it
    std::vector<Notice> notices;

    // Dialog input: every input by its ticket, each dialog's queue of tickets
    // not taken yet, and the dialogs whose loop is to look up. `changed` is
    // notified whenever any of them, or the shown dialogs, change.
    std::condition_variable changed;
    std::uint64_t lastTicket = 0;
    std::map<std::uint64_t, PendingInput> inputs;
    std::map<Id, std::deque<std::uint64_t>> queues;
    std::set<Id> wakes;

    // Handles of destroyed windows, the latest last: Windows hands a closed
    // window's handle to a window made later (seen under wine with chat
    // windows), so a plugin that keeps a handle may meet another window by it.
    std::vector<Id> freedWindows;

    Id NewHandle() { return ++lastHandle; }
    // Reuses the most recently freed window handle first: if handles 5 and then 7 were freed, the
    // next two windows get 7 and then 5. Only CreateWindow takes handles this way; dialogs,
    // controls, icons and menus always take a new one from NewHandle.
    Id NewWindowHandle() {
        if (freedWindows.empty()) {
            return NewHandle();
        }
        const Id id = freedWindows.back();
        freedWindows.pop_back();
        return id;
    }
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

// Handles are plain integers carried in pointer types; here they are compared and used as map
// keys, never dereferenced.
Id IdOf(const void* handle) {
    return reinterpret_cast<Id>(handle);
}
Window AsWindow(Id id) {
    return reinterpret_cast<Window>(id);
}

// True when the first `length` characters of both strings match under std::tolower; false if
// either string is shorter than `length`.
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

// Matches "edit" in any case as the whole name, or any name starting with "richedit" in any case,
// such as "RichEdit20W". Template edit controls, whose class is "Edit", therefore qualify.
bool IsEditClass(const std::string& className) {
    static const std::string kEdit = "edit";
    static const std::string kRichEdit = "richedit";
    return (className.size() == kEdit.size() && EqualsIgnoringCase(className, kEdit, 4)) ||
           EqualsIgnoringCase(className, kRichEdit, kRichEdit.size());
}

// Answers the input of the dialog that is not answered yet: only what is
// still queued, or also what its thread has taken.
enum class Answer { kQueued, kAll };
// Marks the dialog's open inputs done with `outcome`, so their waiting senders return it, then
// drops the dialog's whole queue so TakeDialogInput finds nothing left. With kQueued, an input
// already taken keeps kTaken and is completed later by FinishDialogInput. With kAll it is done
// now, and a later FinishDialogInput leaves it alone because it only acts on kTaken.
void AnswerInput(State& state, Id dialog, InputOutcome outcome, Answer which) {
    bool answered = false;
    for (auto& [ticket, pending] : state.inputs) {
        const bool open = pending.status == PendingInput::Status::kQueued ||
                          (which == Answer::kAll && pending.status == PendingInput::Status::kTaken);
        if (pending.dialog == dialog && open) {
            pending.status = PendingInput::Status::kDone;
            pending.result = InputResult{outcome, 0};
            answered = true;
        }
    }
    state.queues.erase(dialog);
    // Notifies only when some sender has an answer to collect.
    if (answered) {
        state.changed.notify_all();
    }
}

// Removes a window and, depth first, every descendant, pushing each handle onto freedWindows for
// reuse. The caller detaches the top window from its parent; the children need no detaching
// because their parent goes with them.
void DestroyTree(State& state, Id id) {
    const auto it = state.windows.find(id);
    if (it == state.windows.end()) {
        return;
    }
    // A template dialog's pending input, taken or not, is answered kNoDialog and any unconsumed
    // wake is dropped, so no sender or dialog loop keeps waiting on a handle that may be handed
    // out again.
    if (it->second.templateId != 0) {
        AnswerInput(state, id, InputOutcome::kNoDialog, Answer::kAll);
        state.wakes.erase(id);
    }
    // The children are moved out before the erase invalidates the record. The parent's handle is
    // freed before its children's, so the next CreateWindow reuses the last child's handle first.
    const std::vector<Id> children = std::move(it->second.children);
    state.windows.erase(it);
    state.freedWindows.push_back(id);
    for (const Id child : children) {
        DestroyTree(state, child);
    }
}

// The buttons of a message box type, left to right; empty for an unknown set.
std::vector<int> ButtonsOf(unsigned type) {
    // Only the bits under kMbButtonsMask matter; kMbYesNoCancel, for example, gives {kIdYes,
    // kIdNo, kIdCancel}. ShowMessageBox refuses a type whose list is empty.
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
    // A non-null parent must be alive; otherwise nothing is created and no handle is used up.
    if (parent != nullptr) {
        parentRecord = state.FindWindow(IdOf(parent));
        if (parentRecord == nullptr) {
            return nullptr;
        }
    }
    // May be a handle that a destroyed window held earlier (see freedWindows).
    const Id id = state.NewWindowHandle();
    WindowRecord record;
    record.className = className;
    record.text = text;
    record.parent = IdOf(parent);
    record.controlId = controlId;
    if (parentRecord != nullptr) {
        // Appended, so Child, Children and FirstTabStop see the children in creation order.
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
    // Detach from the parent first, because DestroyTree never edits the parent's list. Child and
    // FirstTabStop call windows.at on every listed child, and that throws for a handle that is
    // gone.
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
    // Returns the first child in creation order that has the control id; a later child with the
    // same id cannot be reached this way.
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
    // Returns whatever handle was stored, without checking that the icon still exists; an unset
    // slot comes back as null.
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
    // Stores the new handle and returns the old one, null for none; the old icon is not destroyed
    // here.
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
    // Zero or a negative count means kLargestTextLimit. Text already longer than the new limit is
    // kept.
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
    // Appends as much of `text` as fits and returns how many bytes went in, or -1 for a missing or
    // non-edit window. Example: limit 5, text "abc", typing "defg" leaves room 2, so "de" is
    // appended and 2 is returned. Text already at or past the limit gives room 0 and a return of
    // 0.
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
    // Unlike TypeText, this ignores the text limit.
    record->text += text;
    return true;
}

// ---- The mouse pointer ------------------------------------------------------------

void MoveCursor(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Any value is stored, even a handle no window has.
    state.cursorWindow = IdOf(window);
}

Window WindowAtCursor() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Liveness is checked on each call. If the handle was freed and then reused by CreateWindow,
    // the new window is reported.
    return state.FindWindow(state.cursorWindow) == nullptr ? nullptr : AsWindow(state.cursorWindow);
}

// ---- Icons ------------------------------------------------------------------

Icon CreateIcon(const std::string& owner, int resourceId) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Icons take fresh counter values, so an icon handle never equals any window handle.
    const Id id = state.NewHandle();
    state.icons.emplace(id, IconInfo{owner, resourceId});
    return reinterpret_cast<Icon>(id);
}

bool DestroyIcon(Icon icon) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // True only when the handle named an icon, so destroying the same icon twice returns false the
    // second time.
    return state.icons.erase(IdOf(icon)) == 1;
}

Icon CopyIcon(Icon icon) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const auto it = state.icons.find(IdOf(icon));
    if (icon == nullptr || it == state.icons.end()) {
        return nullptr;
    }
    // The copy is a new handle with the same owner and resource id; destroying one leaves the
    // other.
    const IconInfo info = it->second;
    const Id id = state.NewHandle();
    state.icons.emplace(id, info);
    return reinterpret_cast<Icon>(id);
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
    // While held, setting fails and the old text stays.
    if (state.clipboardHeld) {
        return false;
    }
    state.clipboard = text;
    return true;
}

bool GetClipboardText(std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Fails while held, and also when nothing was set or the clipboard was cleared; `text` is left
    // untouched in both cases.
    if (state.clipboardHeld || !state.clipboard) {
        return false;
    }
    text = *state.clipboard;
    return true;
}

void ClearClipboard() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // HoldClipboard does not block this.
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
    // A new menu starts empty; only AppendMenu adds items.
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
    // Items carrying kMfPopup (submenus) are refused, so menus stay flat.
    if (it == state.menus.end() || (flags & kMfPopup) != 0) {
        return false;
    }
    MenuItem item;
    item.flags = flags;
    // A separator keeps MenuItem's defaults, and whatever id or label the caller passed is
    // dropped.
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
    // Choices are consumed oldest first, one per TrackPopupMenu call that is not held.
    state.popupChoices.push_back(command);
}

namespace {

// The callback and context given by SetThreadMessageLoop.
struct ThreadLoop {
    MessageLoop loop = nullptr;
    void* context = nullptr;
};
// Kept per thread, so a thread that opens a box or menu pumps only its own loop. A thread that
// never set a loop has a null one, and pumping does nothing.
thread_local ThreadLoop t_loop;

// What the calling thread's message loop has waiting, handled while a modal
// box or menu is open (never with the desktop's lock held).
void RunThreadLoop(int timeoutMs) {
    if (t_loop.loop != nullptr) {
        t_loop.loop(t_loop.context, timeoutMs);
    }
}

}  // namespace

void SetThreadMessageLoop(MessageLoop loop, void* context) {
    // Takes no lock because it writes only the calling thread's own copy. A null loop turns
    // pumping off for this thread.
    t_loop = ThreadLoop{loop, context};
}

int TrackPopupMenu(Menu menu, unsigned flags, int x, int y, Window owner) {
    // Pumps before taking the lock. The mutex is a plain std::mutex, so a loop that called back
    // into the desktop while the lock was held would deadlock.
    RunThreadLoop(0);
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    const auto it = state.menus.find(IdOf(menu));
    // Both the menu and the owner window must exist. A null owner never matches, because no handle
    // is 0. In that case nothing is recorded.
    if (it == state.menus.end() || state.FindWindow(IdOf(owner)) == nullptr) {
        return 0;
    }
    PopupRecord record;
    record.menu = menu;
    record.owner = owner;
    record.x = x;
    record.y = y;
    record.flags = flags;
    // The items are copied now, so the record shows the menu as it was when it opened.
    record.items = it->second;
    int wanted = 0;
    // Only one popup is held at a time. A popup opened while another is held takes the scripted
    // path, and holdNextPopup stays set for a later one.
    if (state.holdNextPopup && !state.popupHeld) {
        // Open until a choice is given: the thread's loop runs meanwhile.
        constexpr auto kHeldPopupLimit = std::chrono::minutes(1);
        state.holdNextPopup = false;
        state.popupHeld = true;
        state.heldPopupRelease.reset();
        state.changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + kHeldPopupLimit;
        // Polls every 20 ms and drops the lock around each pump or sleep so that ReleaseHeldPopup
        // can get in. If no release comes within a minute, `wanted` stays 0 and the popup closes
        // with no choice.
        while (!state.heldPopupRelease && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            if (t_loop.loop != nullptr) {
                RunThreadLoop(20);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            lock.lock();
        }
        wanted = state.heldPopupRelease.value_or(0);
        state.popupHeld = false;
        state.heldPopupRelease.reset();
        // The lock was released while waiting, so the menu may be gone by now; then 0 is returned
        // and no record is kept.
        if (state.menus.find(IdOf(menu)) == state.menus.end()) {
            return 0;  // destroyed meanwhile
        }
    } else if (!state.popupChoices.empty()) {
        wanted = state.popupChoices.front();
        state.popupChoices.pop_front();
    }
    // A `wanted` of 0 means the popup was dismissed. A command is granted only if a non-separator
    // item has that id and is not grayed; otherwise the record notes the refusal and `chosen`
    // keeps its default.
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
    // With kTpmReturnCmd the chosen command is returned; otherwise a menu that was shown returns
    // 1.
    return (flags & kTpmReturnCmd) != 0 ? chosen : 1;
}

void HoldNextPopup() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.holdNextPopup = true;
}

// Fails unless a popup is held with no release given yet, so only the first release counts.
bool ReleaseHeldPopup(int command) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    if (!state.popupHeld || state.heldPopupRelease) {
        return false;
    }
    state.heldPopupRelease = command;
    state.changed.notify_all();
    return true;
}

bool PopupHeld() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Turns false as soon as a release is given, even before the waiting thread wakes and closes
    // the popup.
    return state.popupHeld && !state.heldPopupRelease;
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
    // Answers are consumed oldest first, one per box that is not held. A button the box lacks is
    // used up with no effect, and the default button stays.
    state.messageBoxAnswers.push_back(button);
}

int ShowMessageBox(Window owner, const std::string& text, const std::string& caption,
                   unsigned type) {
    // How long a held box waits for its button at most.
    constexpr auto kHeldBoxLimit = std::chrono::minutes(1);
    State& state = TheState();
    // Computed without the lock because it reads only `type`.
    const std::vector<int> buttons = ButtonsOf(type);
    {
        const std::lock_guard lock(state.mutex);
        // An unknown button set, or a non-null owner that is no live window, returns 0 with
        // nothing recorded. A null owner is allowed here, unlike in TrackPopupMenu.
        if (buttons.empty() || (owner != nullptr && state.FindWindow(IdOf(owner)) == nullptr)) {
            return 0;
        }
    }
    // Pumps once with the lock released, as TrackPopupMenu does.
    RunThreadLoop(0);
    std::unique_lock lock(state.mutex);
    // MB_DEFBUTTONn past the last button leaves the first one the default.
    const std::size_t defaultIndex = (type & kMbDefButtonMask) >> 8;
    int answer = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];
    // Applies a given button only if this box has it; any other value, 0 included, keeps the
    // default answer.
    const auto press = [&buttons, &answer](int button) {
        if (std::find(buttons.begin(), buttons.end(), button) != buttons.end()) {
            answer = button;
        }
    };
    // Only one box is held at a time. A box opened while another is held falls through to the
    // scripted answers, and holdNextBox stays set.
    if (state.holdNextBox && !state.heldBox) {
        // Open until a button is given: the thread's loop runs meanwhile.
        state.holdNextBox = false;
        // The held record's answer is 0; HeldMessageBox reports this record until a release is
        // given.
        state.heldBox = MessageBoxRecord{owner, text, caption, type, 0};
        state.heldBoxRelease.reset();
        state.changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + kHeldBoxLimit;
        // Waits at most a minute, in 20 ms steps. With a thread loop it pumps the loop with the
        // lock dropped; without one it waits on `changed`, which ReleaseHeldMessageBox notifies.
        // On timeout the default button is the answer.
        while (!state.heldBoxRelease && std::chrono::steady_clock::now() < deadline) {
            if (t_loop.loop != nullptr) {
                lock.unlock();
                RunThreadLoop(20);
                lock.lock();
            } else {
                state.changed.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        if (state.heldBoxRelease) {
            press(*state.heldBoxRelease);
        }
        state.heldBox.reset();
        state.heldBoxRelease.reset();
    } else if (!state.messageBoxAnswers.empty()) {
        const int scripted = state.messageBoxAnswers.front();
        state.messageBoxAnswers.pop_front();
        press(scripted);
    }
    // Every box that passes the checks is recorded with its final answer, held or not.
    state.messageBoxes.push_back(MessageBoxRecord{owner, text, caption, type, answer});
    return answer;
}

void HoldNextMessageBox() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.holdNextBox = true;
}

bool ReleaseHeldMessageBox(int button) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Only the first release of a held box counts; later calls, or calls while no box is held,
    // return false.
    if (!state.heldBox || state.heldBoxRelease) {
        return false;
    }
    state.heldBoxRelease = button;
    state.changed.notify_all();
    return true;
}

std::optional<MessageBoxRecord> HeldMessageBox() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Empty once a release is given, even if the box's thread has not closed the box yet.
    return state.heldBoxRelease ? std::nullopt : state.heldBox;
}

std::vector<MessageBoxRecord> ShownMessageBoxes() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.messageBoxes;
}

// ---- Dialogs ----------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Dialog units to pixels, rounded to the nearest as MulDiv does.
int Scale(int units, int base, int divisor) {
    // Multiplies in 64 bits and rounds half away from zero. Example: Scale(5, 6, 4) is (30 + 2) /
    // 4 = 8 for 7.5, and Scale(-5, 6, 4) is (-30 - 2) / 4 = -8.
    const long long scaled = static_cast<long long>(units) * base;
    return static_cast<int>(scaled >= 0 ? (scaled + divisor / 2) / divisor
                                        : (scaled - divisor / 2) / divisor);
}
// A horizontal unit is a quarter of kDialogBaseUnitX.
int ScaleX(int units) {
    return Scale(units, kDialogBaseUnitX, 4);
}
// A vertical unit is an eighth of kDialogBaseUnitY.
int ScaleY(int units) {
    return Scale(units, kDialogBaseUnitY, 8);
}

const char* ClassOf(ControlKind kind) {
    // Icon and bitmap controls fall through to "Static" together with kStatic.
    switch (kind) {
        case ControlKind::kPushButton:
        case ControlKind::kAutoCheckBox:
        case ControlKind::kGroupBox:
            return "Button";
        case ControlKind::kEdit:
            return "Edit";
        case ControlKind::kComboBox:
            return "ComboBox";
        case ControlKind::kStatic:
        case ControlKind::kIcon:
        case ControlKind::kBitmap:
            break;
    }
    return "Static";
}

// A window made by CreateWindow has no kind and never matches.
bool IsKind(const WindowRecord* record, ControlKind kind) {
    return record != nullptr && record->kind == kind;
}

// A template id of 0 reads as a plain window, so a dialog counts as one only if its template has a
// non-zero id.
bool IsShownDialog(const WindowRecord* record) {
    return record != nullptr && record->templateId != 0 && record->shown;
}

// -1, 0, 1 as `a` sorts before, with or after `b`, ASCII letters compared
// without regard to case.
int CompareNoCase(const std::string& a, const std::string& b) {
    // Examples: "abc" against "ABD" gives -1 at the third letter, "ab" against "AB" gives 0, and
    // "ab" against "abc" gives -1 because the shorter string is a prefix of the longer.
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The result of one applied input: its outcome, the bytes typed (set only for kType), and the
// command, if any, that the dialog's code is to handle.
struct Applied {
    InputOutcome outcome = InputOutcome::kHandled;
    int taken = 0;
    std::optional<DialogCommand> command;
};

Applied Refused(InputOutcome outcome) {
    return Applied{outcome, 0, std::nullopt};
}

// An input applied to the dialog's control as the window system does before
// it tells the dialog's code.
Applied ApplyInput(State& state, const WindowRecord& dialog, const DialogInput& input) {
    // Enter, Escape and Close need no control: they become clicks of kIdOk or kIdCancel, whatever
    // control has the focus. Close is refused when the template has no close box.
    switch (input.kind) {
        case InputKind::kEnter:
            return Applied{InputOutcome::kHandled, 0, DialogCommand{kIdOk, Notification::kClicked}};
        case InputKind::kEscape:
            return Applied{InputOutcome::kHandled, 0,
                           DialogCommand{kIdCancel, Notification::kClicked}};
        case InputKind::kClose:
            if (!dialog.hasCloseBox) {
                return Refused(InputOutcome::kNoCloseBox);
            }
            return Applied{InputOutcome::kHandled, 0,
                           DialogCommand{kIdCancel, Notification::kClicked}};
        case InputKind::kClick:
        case InputKind::kType:
        case InputKind::kClear:
        case InputKind::kChoose:
            break;
    }
    WindowRecord* control = nullptr;
    // Finds the first template control with the id, in template order. Windows added under the
    // dialog with CreateWindow have no kind and are skipped.
    for (const Id child : dialog.children) {
        WindowRecord& candidate = state.windows.at(child);
        if (candidate.controlId == input.controlId && candidate.kind) {
            control = &candidate;
            break;
        }
    }
    if (control == nullptr) {
        return Refused(InputOutcome::kNoControl);
    }
    // A disabled control refuses all four control inputs before any state changes.
    if (!control->enabled) {
        return Refused(InputOutcome::kControlDisabled);
    }
    const DialogCommand clicked{input.controlId, Notification::kClicked};
    const DialogCommand edited{input.controlId, Notification::kEditChanged};
    switch (input.kind) {
        case InputKind::kClick:
            if (control->kind == ControlKind::kPushButton) {
                return Applied{InputOutcome::kHandled, 0, clicked};
            }
            // The check state flips before the dialog's code hears of the click, so that code
            // already sees the new state.
            if (control->kind == ControlKind::kAutoCheckBox) {
                control->checked = !control->checked;
                return Applied{InputOutcome::kHandled, 0, clicked};
            }
            return Refused(InputOutcome::kNotApplicable);
        case InputKind::kType:
        case InputKind::kClear: {
            if (control->kind != ControlKind::kEdit) {
                return Refused(InputOutcome::kNotApplicable);
            }
            if ((control->styles & kStyleReadOnly) != 0) {
                return Refused(InputOutcome::kReadOnly);
            }
            if (input.kind == InputKind::kClear) {
                // Clearing an empty edit still succeeds but sends no kEditChanged.
                const bool changed = !control->text.empty();
                control->text.clear();
                return Applied{InputOutcome::kHandled, 0,
                               changed ? std::optional(edited) : std::nullopt};
            }
            // Uses the same fit rule as TypeText, and `taken` is reported back to the sender.
            // Typing into a full control returns kHandled with 0 taken and no notice.
            const std::size_t limit = static_cast<std::size_t>(control->textLimit);
            const std::size_t room =
                control->text.size() < limit ? limit - control->text.size() : 0;
            const std::size_t taken = std::min(room, input.text.size());
            control->text.append(input.text, 0, taken);
            return Applied{InputOutcome::kHandled, static_cast<int>(taken),
                           taken > 0 ? std::optional(edited) : std::nullopt};
        }
        case InputKind::kChoose: {
            if (control->kind != ControlKind::kComboBox) {
                return Refused(InputOutcome::kNotApplicable);
            }
            // The match is exact and case-sensitive, and the first equal entry wins. Choosing the
            // entry that is already chosen still sends kSelectionChanged.
            const auto entry =
                std::find(control->entries.begin(), control->entries.end(), input.text);
            if (entry == control->entries.end()) {
                return Refused(InputOutcome::kNoEntry);
            }
            control->chosen = static_cast<int>(entry - control->entries.begin());
            return Applied{InputOutcome::kHandled, 0,
                           DialogCommand{input.controlId, Notification::kSelectionChanged}};
        }
        // These were handled by the first switch; they are listed so that every enum value is
        // covered.
        case InputKind::kEnter:
        case InputKind::kEscape:
        case InputKind::kClose:
            break;
    }
    return Refused(InputOutcome::kNotApplicable);
}

}  // namespace

Window CreateDialogWindow(const DialogTemplate& dialog, Window owner) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    if (owner != nullptr && state.FindWindow(IdOf(owner)) == nullptr) {
        return nullptr;
    }
    // Dialog and control handles come from NewHandle, never from freed window handles, so a later
    // dialog always has a larger handle than an earlier one, which WaitForDialog relies on.
    const Id id = state.NewHandle();
    WindowRecord record;
    record.className = "#32770";
    record.text = dialog.caption;
    record.templateId = dialog.id;
    // Created hidden; SendDialogInput, ShownDialogs and WaitForDialog ignore the dialog until
    // ShowDialog.
    record.shown = false;
    record.hasCloseBox = dialog.hasCloseBox;
    record.owner = IdOf(owner);
    // The outer size adds a border on each side and, for a captioned template, the caption height.
    const int frame = 2 * kBorderWidth;
    record.rect.left = ScaleX(dialog.rect.x);
    record.rect.top = ScaleY(dialog.rect.y);
    record.rect.right = record.rect.left + ScaleX(dialog.rect.width) + frame;
    record.rect.bottom = record.rect.top + ScaleY(dialog.rect.height) + frame +
                         (dialog.hasCaption ? kCaptionHeight : 0);
    for (const ControlTemplate& control : dialog.controls) {
        const Id child = state.NewHandle();
        WindowRecord item;
        item.className = ClassOf(control.kind);
        item.parent = id;
        item.controlId = control.id;
        item.kind = control.kind;
        item.styles = control.styles;
        item.enabled = (control.styles & kStyleDisabled) == 0;
        // Control rectangles are scaled but get no frame and are not offset by the dialog's
        // position.
        item.rect.left = ScaleX(control.rect.x);
        item.rect.top = ScaleY(control.rect.y);
        item.rect.right = item.rect.left + ScaleX(control.rect.width);
        item.rect.bottom = item.rect.top + ScaleY(control.rect.height);
        // Image controls get their own icon entry, naming the template's module and image id, and
        // no text.
        if (control.kind == ControlKind::kIcon || control.kind == ControlKind::kBitmap) {
            item.image = state.NewHandle();
            state.icons.emplace(item.image, IconInfo{dialog.module, control.imageId});
        } else {
            item.text = control.text;
        }
        // Children are listed in template order, which sets the search order for Child,
        // FirstTabStop and ApplyInput.
        record.children.push_back(child);
        state.windows.emplace(child, std::move(item));
    }
    state.windows.emplace(id, std::move(record));
    return AsWindow(id);
}

bool ShowDialog(Window dialog) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(dialog));
    if (record == nullptr || record->templateId == 0) {
        return false;
    }
    // Notifies so that a WaitForDialog for this template can return.
    record->shown = true;
    state.changed.notify_all();
    return true;
}

bool HideDialog(Window dialog) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(dialog));
    if (record == nullptr || record->templateId == 0) {
        return false;
    }
    record->shown = false;
    // Hiding drops only what is still queued.
    AnswerInput(state, IdOf(dialog), InputOutcome::kNoDialog, Answer::kQueued);
    state.changed.notify_all();
    return true;
}

int DialogTemplateId(Window dialog) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(dialog));
    return record == nullptr ? 0 : record->templateId;
}

std::vector<DialogInfo> ShownDialogs() {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    std::vector<DialogInfo> dialogs;
    // The map is ordered by handle, so the dialogs come oldest first. A dialog with no owner
    // reports a null owner.
    for (const auto& [id, record] : state.windows) {
        if (IsShownDialog(&record)) {
            dialogs.push_back(DialogInfo{AsWindow(id), record.templateId, AsWindow(record.owner),
                                         record.enabled});
        }
    }
    return dialogs;
}

Window WaitForDialog(int templateId, int timeoutMs) {
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    Window found = nullptr;
    // The predicate is checked first under the lock, so a dialog already shown returns at once and
    // a timeout of 0 makes a single look. Each check scans every window and keeps the last match.
    const auto newest = [&] {
        found = nullptr;
        for (const auto& [id, record] : state.windows) {
            if (IsShownDialog(&record) && record.templateId == templateId) {
                found = AsWindow(id);  // handles grow: the last is the newest
            }
        }
        return found != nullptr;
    };
    state.changed.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), newest);
    return found;
}

bool EnableWindow(Window window, bool enabled) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return false;
    }
    record->enabled = enabled;
    if (!enabled && record->templateId != 0) {
        // What was sent to it and not taken yet reaches a disabled window:
        // dropped. What its thread is handling now goes on.
        AnswerInput(state, IdOf(window), InputOutcome::kDialogDisabled, Answer::kQueued);
    }
    // Notifies on enabling too, so dialog loops and senders recheck.
    state.changed.notify_all();
    return true;
}

bool IsWindowEnabled(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    return record != nullptr && record->enabled;
}

// CreateWindow leaves the rect as Rect's default; only CreateDialogWindow and MoveWindow set one.
std::optional<Rect> WindowRect(Window window) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return std::nullopt;
    }
    return record->rect;
}

bool MoveWindow(Window window, const Rect& rect) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(window));
    if (record == nullptr) {
        return false;
    }
    record->rect = rect;
    return true;
}

bool SetFocus(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    // The focus is stored on the control's parent, whatever kind of window that is. A window with
    // no live parent cannot take the focus.
    WindowRecord* dialog = record == nullptr ? nullptr : state.FindWindow(record->parent);
    if (dialog == nullptr) {
        return false;
    }
    dialog->focus = IdOf(control);
    return true;
}

Window Focus(Window dialog) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(dialog));
    // The focused handle is checked on each call, so a destroyed control reads as no focus.
    if (record == nullptr || state.FindWindow(record->focus) == nullptr) {
        return nullptr;
    }
    return AsWindow(record->focus);
}

Window FirstTabStop(Window dialog) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(dialog));
    if (record == nullptr) {
        return nullptr;
    }
    for (const Id child : record->children) {
        const WindowRecord& control = state.windows.at(child);
        // Only template controls that are enabled and carry kStyleTabStop count; the first in
        // template order wins.
        if (control.kind && control.enabled && (control.styles & kStyleTabStop) != 0) {
            return AsWindow(child);
        }
    }
    return nullptr;
}

std::optional<ControlKind> KindOf(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    return record == nullptr ? std::nullopt : record->kind;
}

unsigned StylesOf(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    return record == nullptr ? 0 : record->styles;
}

bool SetCheck(Window control, bool checked) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    // Only auto check boxes hold a check state. Push buttons and group boxes share the "Button"
    // class but are refused.
    if (!IsKind(record, ControlKind::kAutoCheckBox)) {
        return false;
    }
    record->checked = checked;
    return true;
}

bool IsChecked(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    return IsKind(record, ControlKind::kAutoCheckBox) && record->checked;
}

bool ResetList(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (!IsKind(record, ControlKind::kComboBox)) {
        return false;
    }
    // Clearing the entries also clears the choice.
    record->entries.clear();
    record->chosen = -1;
    return true;
}

bool AddListEntry(Window control, const std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (!IsKind(record, ControlKind::kComboBox)) {
        return false;
    }
    auto& entries = record->entries;
    auto at = entries.end();
    // A sorted list inserts before the first entry that sorts after `text`, so equal entries keep
    // their insertion order; an unsorted list appends.
    if ((record->styles & kStyleSorted) != 0) {
        at = std::find_if(entries.begin(), entries.end(), [&text](const std::string& entry) {
            return CompareNoCase(entry, text) > 0;
        });
    }
    // Example: {"apple", "Cherry"} with "Cherry" chosen (index 1). Adding "banana" to a sorted
    // list gives index 1, the list becomes {"apple", "banana", "Cherry"}, and the choice moves to
    // 2. With nothing chosen (-1) the test below is false, because the index is never below 0.
    const int index = static_cast<int>(at - entries.begin());
    entries.insert(at, text);
    // The chosen entry stays chosen when one is put before it.
    if (record->chosen >= index) {
        ++record->chosen;
    }
    return true;
}

std::vector<std::string> ListEntries(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    return IsKind(record, ControlKind::kComboBox) ? record->entries : std::vector<std::string>{};
}

std::optional<std::string> ChosenListEntry(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    if (!IsKind(record, ControlKind::kComboBox) || record->chosen < 0) {
        return std::nullopt;
    }
    // `chosen` stays inside `entries`: it is set only from a found position and shifts along with
    // insertions.
    return record->entries[static_cast<std::size_t>(record->chosen)];
}

bool ChooseListEntry(Window control, const std::string& text) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (!IsKind(record, ControlKind::kComboBox)) {
        return false;
    }
    const auto entry = std::find(record->entries.begin(), record->entries.end(), text);
    // A text that is not in the list clears the choice instead of keeping the old one, and false
    // is returned.
    record->chosen =
        entry == record->entries.end() ? -1 : static_cast<int>(entry - record->entries.begin());
    return record->chosen >= 0;
}

bool SetImage(Window control, Icon image) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    WindowRecord* record = state.FindWindow(IdOf(control));
    if (!IsKind(record, ControlKind::kIcon) && !IsKind(record, ControlKind::kBitmap)) {
        return false;
    }
    // Any handle is accepted, even one not in the icon table; the entry the old handle named is
    // kept.
    record->image = IdOf(image);
    return true;
}

Icon Image(Window control) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const WindowRecord* record = state.FindWindow(IdOf(control));
    // Answers for any window, returning null for one that never had an image.
    return record == nullptr ? nullptr : reinterpret_cast<Icon>(record->image);
}

InputResult SendDialogInput(Window dialog, const DialogInput& input, int timeoutMs) {
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    // Refused at once, without queueing, unless the dialog is a shown template dialog and is
    // enabled.
    const WindowRecord* record = state.FindWindow(IdOf(dialog));
    if (!IsShownDialog(record)) {
        return InputResult{InputOutcome::kNoDialog, 0};
    }
    if (!record->enabled) {
        return InputResult{InputOutcome::kDialogDisabled, 0};
    }
    // Tickets count up from 1 and are never reused, not even after Reset, so a stale ticket passed
    // to FinishDialogInput finds nothing.
    const std::uint64_t ticket = ++state.lastTicket;
    state.inputs.emplace(ticket, PendingInput{IdOf(dialog), input, {}, {}});
    state.queues[IdOf(dialog)].push_back(ticket);
    state.changed.notify_all();
    // Also true when the ticket has vanished; only Reset removes it while this sender waits.
    const auto answered = [&] {
        const auto it = state.inputs.find(ticket);
        return it == state.inputs.end() || it->second.status == PendingInput::Status::kDone;
    };
    // Blocks with the lock released until TakeDialogInput refuses the input, FinishDialogInput
    // completes it, AnswerInput closes it, or the timeout passes.
    const bool done = state.changed.wait_until(
        lock, Clock::now() + std::chrono::milliseconds(timeoutMs), answered);
    const auto it = state.inputs.find(ticket);
    if (it == state.inputs.end()) {
        return InputResult{InputOutcome::kNoDialog, 0};  // the desktop was reset
    }
    // The sender removes its own entry, so `inputs` holds only tickets whose sender is still
    // waiting.
    const InputResult result = it->second.result;
    const Id target = it->second.dialog;
    state.inputs.erase(it);
    if (!done) {
        // Given up: taken or not, nobody waits for its answer any more.
        if (const auto queue = state.queues.find(target); queue != state.queues.end()) {
            // Removing the ticket here means the dialog's thread never takes an input that no one
            // waits for. If it was already taken, the later FinishDialogInput finds no ticket and
            // does nothing.
            std::erase(queue->second, ticket);
        }
        return InputResult{InputOutcome::kTimedOut, 0};
    }
    return result;
}

std::optional<TakenInput> TakeDialogInput(Window dialog, int timeoutMs) {
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    const Id id = IdOf(dialog);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        WindowRecord* record = state.FindWindow(id);
        // A pending wake is consumed here: one WakeDialog makes exactly one call return empty,
        // even when input is queued. A destroyed dialog also returns empty.
        if (record == nullptr || state.wakes.erase(id) != 0) {
            return std::nullopt;
        }
        const auto queue = state.queues.find(id);
        if (queue != state.queues.end() && !queue->second.empty()) {
            const std::uint64_t ticket = queue->second.front();
            queue->second.pop_front();
            PendingInput& pending = state.inputs.at(ticket);
            // The control changes here, on the taking thread and under the lock, before the
            // caller's code runs. An input found while the dialog is disabled is refused without
            // touching any control.
            const Applied applied = record->enabled ? ApplyInput(state, *record, pending.input)
                                                    : Refused(InputOutcome::kDialogDisabled);
            pending.result = InputResult{applied.outcome, applied.taken};
            // Refused inputs are answered at once and the loop moves on to the next ticket, so the
            // caller only ever receives handled inputs.
            if (applied.outcome != InputOutcome::kHandled) {
                pending.status = PendingInput::Status::kDone;
                state.changed.notify_all();
                continue;
            }
            // The result is already fixed. After handling the command, the caller must pass this
            // ticket to FinishDialogInput; until then the sender stays blocked, up to its timeout.
            pending.status = PendingInput::Status::kTaken;
            return TakenInput{ticket, applied.command};
        }
        // Any notification wakes this wait, and the loop then rechecks the wake, the window and
        // the queue; a spurious wakeup just loops again.
        if (state.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look, so that input queued at the deadline is not missed.
            const auto late = state.queues.find(id);
            if (late == state.queues.end() || late->second.empty()) {
                return std::nullopt;
            }
        }
    }
}

// Completes only a kTaken ticket. An unknown ticket (its sender gave up, or Reset ran) or one that
// is already answered is left alone.
void FinishDialogInput(std::uint64_t ticket) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    const auto it = state.inputs.find(ticket);
    if (it != state.inputs.end() && it->second.status == PendingInput::Status::kTaken) {
        it->second.status = PendingInput::Status::kDone;
        state.changed.notify_all();
    }
}

void WakeDialog(Window dialog) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    if (state.FindWindow(IdOf(dialog)) != nullptr) {
        // Only a live window gets a wake. It stays until TakeDialogInput consumes it, the dialog
        // is destroyed, or Reset runs.
        state.wakes.insert(IdOf(dialog));
        state.changed.notify_all();
    }
}

// ---- Notices ----------------------------------------------------------------------

void ShowNotice(const Notice& notice) {
    State& state = TheState();
    const std::lock_guard lock(state.mutex);
    // Notices are only recorded, in the order shown; nothing but Reset removes them.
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
    // Windows are cleared without DestroyTree, so nothing goes to freedWindows, and pending inputs
    // are dropped below instead of answered.
    state.windows.clear();
    state.freedWindows.clear();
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
    // Senders still waiting find their input gone and return.
    state.inputs.clear();
    state.queues.clear();
    state.wakes.clear();
    // The hold flags, any held box or popup, the handle and ticket counters and the per-thread
    // loops are not reset. The notify wakes blocked senders, which return kNoDialog, and dialog
    // loops, which find no window.
    state.changed.notify_all();
}

}  // namespace zk::desktop
