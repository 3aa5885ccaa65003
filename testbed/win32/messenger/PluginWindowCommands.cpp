// The messenger's commands on a plugin's own windows (its dialogs, run on
// the plugin's threads): finding a dialog by its title, reading its controls,
// clicking, choosing and typing as a user does, closing it, and taking its
// picture.

#include <algorithm>

#include "win32/messenger/CommandHelpers.h"
#include "win32/messenger/Pump.h"
#include "win32/messenger/Win32FrontEnd.h"
#include "win32/messenger/WindowCapture.h"

namespace zk::testbed::win32 {
namespace {

// How long the commands that wait for a window wait, unless told, and how
// often they look.
constexpr DWORD kDefaultWindowWaitMs = 10000;
// Between looks, the waiting commands pump this thread's messages for 30 ms. A 10000 ms wait
// therefore looks about 333 times.
constexpr DWORD kPollMs = 30;

// The state CollectDialogs fills, passed through EnumWindows' LPARAM. found keeps matching windows
// in the order EnumWindows visits them.
struct TopLevelSearch {
    std::string title;  // Windows-1250; searched for when `all` is false
    bool all = false;
    std::vector<HWND> found;
};

// Keeps only visible top-level windows of this process with the dialog class "#32770". It returns
// TRUE in every case, so the enumeration always covers all top-level windows.
BOOL CALLBACK CollectDialogs(HWND window, LPARAM parameter) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) ||
        ClassOf(window) != "#32770") {
        return TRUE;
    }
    auto& search = *reinterpret_cast<TopLevelSearch*>(parameter);
    if (search.all || TextOf(window) == search.title) {
        search.found.push_back(window);
    }
    return TRUE;
}

// Resolves words[windowAt] to a live window, then words[idAt] to its child with that dialog
// identifier. On failure it returns null with error set. Callers check the word count first, so
// both indexes exist. The identifier may be -1 to 65535.
HWND ControlOf(const std::vector<std::string>& words, std::size_t windowAt, std::size_t idAt,
               std::string& error) {
    const HWND window = ParseWindow(words[windowAt]);
    long long id = 0;
    if (!::IsWindow(window)) {
        error = "no window " + words[windowAt];
        return nullptr;
    }
    if (!ParseInt(words[idAt], -1, 0xFFFF, id)) {
        error = "CONTROL is a control identifier";
        return nullptr;
    }
    const HWND control = GetDlgItem(window, static_cast<int>(id));
    if (control == nullptr) {
        error = "no control " + words[idAt];
    }
    return control;
}

}  // namespace

// Looks for a visible dialog of this process whose title equals TITLE exactly, and answers the
// handle of the first one found. TITLE is compared after conversion to Windows-1250, since that is
// the form of the titles it is matched against. The timeout defaults to 10000 ms and may range
// from 0 to 600000. For example, "waitwindow Options 500" looks about 17 times.
std::string Win32FrontEnd::WaitWindow(const Words& words) {
    long long timeout = kDefaultWindowWaitMs;
    std::string title;
    std::string error;
    if (words.size() < 2 || words.size() > 3 ||
        (words.size() == 3 && !ParseInt(words[2], 0, 600000, timeout))) {
        return Error("usage: waitwindow TITLE [MILLISECONDS]");
    }
    if (!ToCp1250(words[1], title, error)) {
        return Error(error);
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout);
    for (;;) {
        TopLevelSearch search;
        search.title = title;
        EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&search));
        // The chat window is also a dialog, so it is removed to leave only the plugin's windows.
        std::erase_if(search.found, [this](HWND w) { return IsChatWindow(w); });
        if (!search.found.empty()) {
            return Ok(HandleText(search.found.front()));
        }
        // The deadline is checked after the search, so a timeout of 0 still looks once. Between
        // looks, this thread pumps its messages, because the plugin's dialog threads may send to
        // its windows and wait.
        if (GetTickCount64() >= deadline) {
            return Error("no window " + words[1]);
        }
        (void)win32::WaitPumping(nullptr, kPollMs);
    }
}

// Answers the count, then a handle and quoted title for each dialog of this process other than the
// chat window. No dialogs gives "0".
std::string Win32FrontEnd::WindowsList(const Words& words) {
    if (words.size() != 1) {
        return Error("usage: windows");
    }
    TopLevelSearch search;
    search.all = true;
    EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&search));
    std::erase_if(search.found, [this](HWND w) { return IsChatWindow(w); });
    std::string answer = std::to_string(search.found.size());
    for (const HWND window : search.found) {
        answer += " " + HandleText(window) + " " + QuoteCp1250(TextOf(window));
    }
    return Ok(answer);
}

// Answers class, quoted text and comma-joined states, or "-" when there are none. For example, a
// disabled, cleared check box gives Button "text" unchecked,disabled.
std::string Win32FrontEnd::Control(const Words& words) {
    std::string error;
    const HWND control = words.size() == 3 ? ControlOf(words, 1, 2, error) : nullptr;
    if (control == nullptr) {
        return Error(words.size() == 3 ? error : "usage: control WINDOW CONTROL");
    }
    const std::string kind = ClassOf(control);
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    std::vector<std::string> states;
    // Class names are compared without regard to case. Only check boxes and radio buttons report a
    // check state, and any value other than BST_CHECKED, the indeterminate one included, reads as
    // unchecked.
    if (lstrcmpiA(kind.c_str(), "Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
            type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            bool answered = false;
            const LRESULT check = SendBounded(control, BM_GETCHECK, 0, 0, answered);
            states.push_back(check == BST_CHECKED ? "checked" : "unchecked");
        }
    }
    // "readonly" comes only from an Edit control with ES_READONLY. A read-only RICHEDIT reports
    // nothing.
    if (lstrcmpiA(kind.c_str(), "Edit") == 0 && (style & ES_READONLY) != 0) {
        states.push_back("readonly");
    }
    if (!IsWindowEnabled(control)) {
        states.push_back("disabled");
    }
    if (!IsWindowVisible(control)) {
        states.push_back("hidden");
    }
    std::string state;
    for (const auto& word : states) {
        state += (state.empty() ? "" : ",") + word;
    }
    return Ok(kind + " " + QuoteCp1250(TextOf(control)) + " " + (state.empty() ? "-" : state));
}

// Answers the window's, or the control's, outer rectangle in screen coordinates as left top right
// bottom.
std::string Win32FrontEnd::Rect(const Words& words) {
    std::string error;
    HWND target = nullptr;
    if (words.size() == 2) {
        target = ParseWindow(words[1]);
        if (!::IsWindow(target)) {
            return Error("no window " + words[1]);
        }
    } else if (words.size() == 3) {
        target = ControlOf(words, 1, 2, error);
        if (target == nullptr) {
            return Error(error);
        }
    } else {
        return Error("usage: rect WINDOW [CONTROL]");
    }
    RECT rect{};
    GetWindowRect(target, &rect);
    return Ok(std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
              std::to_string(rect.right) + " " + std::to_string(rect.bottom));
}

// CONTROL is clicked with BM_CLICK. With a fourth word, that word must be "nowait", or the command
// gets the usage error.
std::string Win32FrontEnd::Click(const Words& words) {
    std::string error;
    const bool posted = words.size() == 4 && words[3] == "nowait";
    const HWND control = words.size() == 3 || posted ? ControlOf(words, 1, 2, error) : nullptr;
    if (control == nullptr) {
        return Error(words.size() == 3 || posted ? error : "usage: click WINDOW CONTROL [nowait]");
    }
    // A user's click reaches no disabled control, nor any control of a
    // disabled dialog: one under a modal dialog or message box that it owns.
    if (!IsWindowEnabled(GetAncestor(control, GA_ROOT))) {
        return Error("the dialog is disabled");
    }
    if (!IsWindowEnabled(control)) {
        return Error("control " + words[2] + " is disabled");
    }
    // A button that opens a modal dialog returns only once that dialog has
    // closed: its click is posted, and answered at once.
    if (posted) {
        return PostMessageA(control, BM_CLICK, 0, 0) ? Ok() : Error("the click cannot be posted");
    }
    // The button's own click, handled on its dialog's thread; this thread
    // keeps handling what that thread sends its windows meanwhile.
    bool answered = false;
    (void)SendBounded(control, BM_CLICK, 0, 0, answered);
    // A false answered reports that the send ended without the click's handling having finished.
    return answered ? Ok() : Error("the click is still being handled");
}

// Answers the item count, then each item quoted. A control that does not answer, or answers
// CB_GETCOUNT with a negative value, is rejected.
std::string Win32FrontEnd::ListItems(const Words& words) {
    std::string error;
    const HWND control = words.size() == 3 ? ControlOf(words, 1, 2, error) : nullptr;
    if (control == nullptr) {
        return Error(words.size() == 3 ? error : "usage: listitems WINDOW CONTROL");
    }
    bool answered = false;
    const LRESULT count = SendBounded(control, CB_GETCOUNT, 0, 0, answered);
    if (!answered || count < 0) {
        return Error("not a combo box");
    }
    std::string answer = std::to_string(count);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length =
            SendBounded(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, answered);
        // Room for the text and its terminating NUL. For example, "Auto" has length 4, gets a
        // buffer of 5, copies 4, and is resized to 4. An item whose length is 0 or an error is
        // answered as "".
        std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
        if (length > 0) {
            const LRESULT copied = SendBounded(control, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                               reinterpret_cast<LPARAM>(text.data()), answered);
            text.resize(copied > 0 ? std::min<std::size_t>(static_cast<std::size_t>(copied),
                                                           text.size() - 1)
                                   : 0);
        } else {
            text.clear();
        }
        answer += " " + QuoteCp1250(text);
    }
    return Ok(answer);
}

// Selects the entry whose text equals TEXT, searching the whole list from its start, and answers
// its index.
std::string Win32FrontEnd::Choose(const Words& words) {
    std::string error;
    std::string text;
    const HWND control = words.size() == 4 ? ControlOf(words, 1, 2, error) : nullptr;
    if (control == nullptr) {
        return Error(words.size() == 4 ? error : "usage: choose WINDOW CONTROL TEXT");
    }
    if (!ToCp1250(words[3], text, error)) {
        return Error(error);
    }
    bool answered = false;
    const LRESULT index = SendBounded(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(text.c_str()), answered);
    if (!answered || index < 0) {
        return Error("no entry " + words[3]);
    }
    (void)SendBounded(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0, answered);
    // The user's choice tells the dialog, as the list does for a choice made
    // with the mouse.
    const int id = GetDlgCtrlID(control);
    (void)SendBounded(GetParent(control), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(control), answered);
    // answered tells only whether the dialog handled the CBN_SELCHANGE notification. CB_SETCURSEL
    // itself does not notify the dialog, which is why that notification is sent.
    return answered ? Ok(std::to_string(index)) : Error("the dialog does not answer");
}

// The answer is the field's length after typing. For example, a field limited to 5 that is given
// "abcdefg" answers 5.
std::string Win32FrontEnd::TypeInto(const Words& words) {
    std::string error;
    std::string text;
    const HWND control = words.size() == 4 ? ControlOf(words, 1, 2, error) : nullptr;
    if (control == nullptr) {
        return Error(words.size() == 4 ? error : "usage: typeinto WINDOW CONTROL TEXT");
    }
    if (!ToCp1250(words[3], text, error)) {
        return Error(error);
    }
    // Replaces everything in the field, as typing over a selection of all does;
    // the field takes what its limit allows.
    bool answered = false;
    (void)SendBounded(control, EM_SETSEL, 0, -1, answered);
    (void)SendBounded(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()),
                      answered);
    return answered ? Ok(std::to_string(TextOf(control).size()))
                    : Error("the control does not answer");
}

// Waits up to 10 s for the window to be destroyed. Meanwhile this thread pumps its messages, since
// the dialog's handling of the close may send to this thread's windows. The result of the post is
// not checked, so a window that never closes ends in the timeout.
std::string Win32FrontEnd::CloseWindow(const Words& words) {
    const HWND window = words.size() == 2 ? ParseWindow(words[1]) : nullptr;
    if (!::IsWindow(window)) {
        return Error("usage: closewindow WINDOW (an existing window)");
    }
    // The close box: WM_CLOSE, which a dialog takes as its cancel.
    PostMessageA(window, WM_CLOSE, 0, 0);
    const ULONGLONG deadline = GetTickCount64() + kDefaultWindowWaitMs;
    while (::IsWindow(window)) {
        if (GetTickCount64() >= deadline) {
            return Error("the window stays open");
        }
        (void)win32::WaitPumping(nullptr, kPollMs);
    }
    return Ok();
}

// Only a null handle is rejected, so a handle whose window is already gone answers Ok at once. The
// timeout ranges from 0 to 600000 ms.
std::string Win32FrontEnd::WaitGone(const Words& words) {
    const HWND window = words.size() >= 2 ? ParseWindow(words[1]) : nullptr;
    long long timeout = kDefaultWindowWaitMs;
    if (window == nullptr || words.size() > 3 ||
        (words.size() == 3 && !ParseInt(words[2], 0, 600000, timeout))) {
        return Error("usage: waitgone WINDOW [MILLISECONDS]");
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout);
    while (::IsWindow(window)) {
        if (GetTickCount64() >= deadline) {
            return Error("the window stays open");
        }
        (void)win32::WaitPumping(nullptr, kPollMs);
    }
    return Ok();
}

// CaptureWindow writes the picture to FILE; the answer is its width and height.
std::string Win32FrontEnd::Screenshot(const Words& words) {
    const HWND window = words.size() == 3 ? ParseWindow(words[1]) : nullptr;
    if (!::IsWindow(window)) {
        return Error("usage: screenshot WINDOW FILE (an existing window, a .bmp to write)");
    }
    int width = 0;
    int height = 0;
    std::string error;
    if (!CaptureWindow(window, words[2], width, height, error)) {
        return Error(error);
    }
    return Ok(std::to_string(width) + " " + std::to_string(height));
}

}  // namespace zk::testbed::win32
