#include "platform/win32/Win32Dialogs.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace zk {
namespace {

// Posted by EndAll to a running dialog; its own thread ends it.
constexpr UINT kEndForUnload = WM_APP + 0x2A7;

HICON AsHicon(IconHandle icon) {
    return reinterpret_cast<HICON>(icon);
}

// The text of a control or window, as the dialog's code keeps it
// (Windows-1250).
std::string WindowText(HWND window) {
    if (window == nullptr) {
        return std::string();
    }
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return std::string();
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return win32::Cp1250FromWide(text);
}

// The entry `index` of a combo box's list, as Windows-1250.
std::string ListEntry(HWND combo, LRESULT index) {
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length <= 0) {
        return std::string();
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    if (copied == CB_ERR || copied < 0) {
        return std::string();
    }
    text.resize(std::min(static_cast<std::size_t>(copied), text.size()));
    return win32::Cp1250FromWide(text);
}

// The notification of a WM_COMMAND. A command without a control window comes
// from a key (Enter, Escape) or the close box and counts as a click; a control
// sends BN_CLICKED (0) or CBN_SELCHANGE (1), and other codes the plugin does
// not use.
ControlNotification NotificationOf(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0) {
        return ControlNotification::kClicked;
    }
    switch (HIWORD(wParam)) {
        case BN_CLICKED:
            return ControlNotification::kClicked;
        case CBN_SELCHANGE:
            return ControlNotification::kSelectionChanged;
        default:
            return ControlNotification::kOther;
    }
}

// Control identifiers arrive as 16 bits; IDC_STATIC (-1) as 0xFFFF.
int ControlIdOf(WPARAM wParam) {
    return static_cast<short>(LOWORD(wParam));
}

class Win32DialogWindow final : public DialogWindow {
  public:
    explicit Win32DialogWindow(std::atomic<bool>& ended) : m_ended(ended) {}

    void SetWindow(HWND window) { m_window = window; }

    WindowHandle Handle() override { return reinterpret_cast<WindowHandle>(m_window); }

    bool IsChecked(int controlId) override {
        return IsDlgButtonChecked(m_window, controlId) == BST_CHECKED;
    }
    void SetChecked(int controlId, bool checked) override {
        if (HWND control = Control(controlId)) {
            SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    std::string Text(int controlId) override { return WindowText(Control(controlId)); }
    void SetText(int controlId, const std::string& text) override {
        if (HWND control = Control(controlId)) {
            SetWindowTextW(control, win32::WideFromCp1250(text).c_str());
        }
    }
    void LimitText(int controlId, int characters) override {
        // EM_LIMITTEXT with 0 would lift the limit altogether.
        if (HWND control = Control(controlId); control != nullptr && characters > 0) {
            SendMessageW(control, EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
        }
    }
    void ClearList(int controlId) override {
        if (HWND control = Control(controlId)) {
            SendMessageW(control, CB_RESETCONTENT, 0, 0);
        }
    }
    void AddListEntry(int controlId, const std::string& text) override {
        if (HWND control = Control(controlId)) {
            const std::wstring wide = win32::WideFromCp1250(text);
            SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        }
    }
    std::string ChosenListEntry(int controlId) override {
        HWND control = Control(controlId);
        if (control == nullptr) {
            return std::string();
        }
        const LRESULT chosen = SendMessageW(control, CB_GETCURSEL, 0, 0);
        return chosen == CB_ERR ? std::string() : ListEntry(control, chosen);
    }
    // CB_FINDSTRINGEXACT ignores case, and the plugin's entries (contact
    // names) may differ in case alone: each entry it finds is compared byte
    // for byte until the one equal to `text` turns up.
    void ChooseListEntry(int controlId, const std::string& text) override {
        HWND control = Control(controlId);
        if (control == nullptr) {
            return;
        }
        const std::wstring wide = win32::WideFromCp1250(text);
        const LRESULT count = SendMessageW(control, CB_GETCOUNT, 0, 0);
        LRESULT chosen = CB_ERR;
        LRESULT after = -1;
        for (LRESULT tries = 0; tries < count; ++tries) {
            const LRESULT found =
                SendMessageW(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(after),
                             reinterpret_cast<LPARAM>(wide.c_str()));
            // The search wraps around to the start: past the last entry it
            // finds one already seen.
            if (found == CB_ERR || found <= after) {
                break;
            }
            if (ListEntry(control, found) == text) {
                chosen = found;
                break;
            }
            after = found;
        }
        // -1 leaves nothing chosen.
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
    }
    void SetControlIcon(int controlId, IconHandle icon) override {
        if (HWND control = Control(controlId)) {
            SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(AsHicon(icon)), 0);
        }
    }
    void SetBigIcon(IconHandle icon) override {
        SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(AsHicon(icon)));
    }
    ScreenRect Rect() override {
        RECT rect{};
        if (!GetWindowRect(m_window, &rect)) {
            return ScreenRect{};
        }
        return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
    }
    void Move(const ScreenRect& rect) override {
        MoveWindow(m_window, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
    }
    void FocusControl(int controlId) override {
        if (HWND control = Control(controlId)) {
            SetFocus(control);
        }
    }
    // AfxMessageBox's box: owned by the dialog, captioned with the
    // application title. A dialog already ended for unload shows none.
    void ShowMessage(const std::string& text) override {
        if (m_ended.load()) {
            return;
        }
        const std::wstring wide = win32::WideFromCp1250(text);
        MessageBoxW(m_window, wide.c_str(), win32::ApplicationTitleWide().c_str(), MB_OK);
    }
    void End(int result) override { EndDialog(m_window, static_cast<INT_PTR>(result)); }

  private:
    HWND Control(int controlId) const { return GetDlgItem(m_window, controlId); }

    std::atomic<bool>& m_ended;
    HWND m_window = nullptr;
};

}  // namespace

struct Win32Dialogs::Run {
    Run(Win32Dialogs& owner_, DialogEvents& events_)
        : owner(owner_), events(events_), threadId(GetCurrentThreadId()), window(ended) {}

    Win32Dialogs& owner;
    DialogEvents& events;
    const DWORD threadId;
    // Written under the owner's mutex; read by the dialog's thread without it.
    std::atomic<bool> ended{false};
    HWND hwnd = nullptr;   // guarded by the owner's mutex
    bool created = false;  // the dialog's thread only: WM_INITDIALOG came
    Win32DialogWindow window;
};

namespace {

// A message box that a running dialog has open: closed with its OK button.
struct OwnedBoxes {
    HWND owner;
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectOwnedBox(HWND window, LPARAM context) {
    auto& found = *reinterpret_cast<OwnedBoxes*>(context);
    wchar_t className[8] = {};
    if (GetWindow(window, GW_OWNER) == found.owner && GetClassNameW(window, className, 8) > 0 &&
        std::wstring_view(className) == L"#32770") {
        found.boxes.push_back(window);
    }
    return TRUE;
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto& run = *reinterpret_cast<Win32Dialogs::Run*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        run.created = true;
        run.window.SetWindow(window);
        if (run.owner.Attach(run, window)) {
            EndDialog(window, kIdCancel);
            return TRUE;
        }
        return run.events.OnInit(run.window) ? TRUE : FALSE;
    }
    // Messages that come before WM_INITDIALOG (WM_SETFONT, ...) find no run.
    auto* run = reinterpret_cast<Win32Dialogs::Run*>(GetWindowLongPtrW(window, DWLP_USER));
    if (run == nullptr) {
        return FALSE;
    }
    switch (message) {
        case WM_COMMAND:
            // Enter and the OK button send IDOK; Escape and the close box
            // (through the dialog manager's WM_CLOSE) send IDCANCEL.
            if (run->ended.load()) {
                EndDialog(window, kIdCancel);
                return TRUE;
            }
            run->events.OnCommand(run->window, ControlIdOf(wParam), NotificationOf(wParam, lParam));
            return TRUE;
        case kEndForUnload:
            EndDialog(window, kIdCancel);
            return TRUE;
        case WM_NCDESTROY:
            run->owner.Detach(*run);
            SetWindowLongPtrW(window, DWLP_USER, 0);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

bool Win32Dialogs::Attach(Run& run, void* window) {
    const std::lock_guard lock(m_mutex);
    run.hwnd = static_cast<HWND>(window);
    return run.ended.load();
}

void Win32Dialogs::Detach(Run& run) {
    const std::lock_guard lock(m_mutex);
    run.hwnd = nullptr;
}

void* Win32Dialogs::InnermostOnThisThread() {
    const DWORD self = GetCurrentThreadId();
    const std::lock_guard lock(m_mutex);
    for (auto it = m_running.rbegin(); it != m_running.rend(); ++it) {
        if ((*it)->threadId == self && (*it)->hwnd != nullptr) {
            return (*it)->hwnd;
        }
    }
    return nullptr;
}

int Win32Dialogs::RunModal(int templateId, DialogEvents& events) {
    const auto module = reinterpret_cast<HINSTANCE>(ResourceModule());
    if (module == nullptr || templateId <= 0 || templateId > 0xFFFF) {
        return -1;
    }
    // A dialog opened from another one on its thread is modal over it: owned
    // by it, which stays disabled until this one ends. One opened on its own
    // (the settings dialog, on its thread) has no owner window.
    const auto owner = static_cast<HWND>(InnermostOnThisThread());
    Run run(*this, events);
    std::list<Run*>::iterator entry;
    {
        const std::lock_guard lock(m_mutex);
        entry = m_running.insert(m_running.end(), &run);
    }
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(templateId), owner,
                                           &DialogProcedure, reinterpret_cast<LPARAM>(&run));
    {
        const std::lock_guard lock(m_mutex);
        m_running.erase(entry);
    }
    if (!run.created) {
        return -1;  // no such template, or no window could be made
    }
    if (run.ended.load()) {
        return kIdCancel;
    }
    return static_cast<int>(result);
}

void Win32Dialogs::EndAll() {
    std::vector<std::pair<HWND, DWORD>> windows;
    {
        const std::lock_guard lock(m_mutex);
        for (Run* run : m_running) {
            run->ended.store(true);
            if (run->hwnd != nullptr) {
                windows.emplace_back(run->hwnd, run->threadId);
            }
        }
    }
    // Posting does not wait for the dialog's thread, so this may be called
    // from any thread, the dialog's own included. A message box open over a
    // dialog runs a loop of its own that would keep the thread inside the
    // dialog's handler: it is answered too.
    for (const auto& [window, threadId] : windows) {
        OwnedBoxes owned{window, {}};
        EnumThreadWindows(threadId, &CollectOwnedBox, reinterpret_cast<LPARAM>(&owned));
        for (HWND box : owned.boxes) {
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        PostMessageW(window, kEndForUnload, 0, 0);
    }
}

}  // namespace zk
