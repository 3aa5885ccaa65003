#pragma once
// The dialog port: runs one of the plugin's dialog templates (resources 9000
// and 9015) modally on the calling thread and gives the dialog's own code
// access to its controls by identifier. Our small dialog layer
// (settings/DialogBase.h) sits on top of it; the win32 adapter implements it
// with DialogBoxParamA and the real controls, the posix adapter with the
// testbed's stand-in desktop, unit tests with a fake.
//
// Texts are Windows-1250 byte strings. Every call of DialogWindow is made on
// the dialog's own thread, from inside DialogEvents, while the dialog runs.

#include <string>

#include "platform/Ports.h"

namespace zk {

// A window rectangle in screen pixels (GetWindowRect).
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

// The notification code of a WM_COMMAND, as far as the plugin routes them.
enum class ControlNotification {
    kClicked,           // BN_CLICKED, also the OK (1) and cancel (2) commands
    kSelectionChanged,  // CBN_SELCHANGE
    kOther,
};

// Command identifiers of the standard buttons and keys: Enter and the OK button
// send kIdOk, Escape and the close box send kIdCancel.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// A running dialog, as its code sees it. Unknown control identifiers are
// ignored by setters and read as empty / unchecked.
class DialogWindow {
  public:
    virtual ~DialogWindow() = default;
    virtual WindowHandle Handle() = 0;

    // Check boxes (BM_GETCHECK / BM_SETCHECK).
    virtual bool IsChecked(int controlId) = 0;
    virtual void SetChecked(int controlId, bool checked) = 0;
    // Window text of any control (WM_GETTEXT / WM_SETTEXT; setting is not
    // bound by an edit control's limit, only typing is).
    virtual std::string Text(int controlId) = 0;
    virtual void SetText(int controlId, const std::string& text) = 0;
    // EM_LIMITTEXT: typing into the edit control stops at this many characters.
    virtual void LimitText(int controlId, int characters) = 0;
    // Drop-down list combo boxes: CB_RESETCONTENT, CB_ADDSTRING (a sorted
    // list sorts its entries itself), the chosen entry's text (empty when
    // nothing is chosen), and choosing the entry equal to `text` (nothing
    // chosen when there is none).
    virtual void ClearList(int controlId) = 0;
    virtual void AddListEntry(int controlId, const std::string& text) = 0;
    virtual std::string ChosenListEntry(int controlId) = 0;
    virtual void ChooseListEntry(int controlId, const std::string& text) = 0;
    // STM_SETICON on a picture control; WM_SETICON ICON_BIG on the dialog.
    virtual void SetControlIcon(int controlId, IconHandle icon) = 0;
    virtual void SetBigIcon(IconHandle icon) = 0;
    // GetWindowRect, and MoveWindow with repainting.
    virtual ScreenRect Rect() = 0;
    virtual void Move(const ScreenRect& rect) = 0;
    virtual void FocusControl(int controlId) = 0;
    // A modal message box owned by the dialog, with an OK button, captioned
    // with the plugin's title; returns when it is closed.
    virtual void ShowMessage(const std::string& text) = 0;
    // Ends the modal run: RunModal returns `result` once the current handler
    // has returned.
    virtual void End(int result) = 0;
};

// The dialog's code, called on the dialog's thread.
class DialogEvents {
  public:
    virtual ~DialogEvents() = default;
    // WM_INITDIALOG, after the controls exist. True: the focus goes to the
    // first control with a tab stop.
    virtual bool OnInit(DialogWindow& window) = 0;
    // WM_COMMAND from a control, or kIdOk / kIdCancel.
    virtual void OnCommand(DialogWindow& window, int controlId,
                           ControlNotification notification) = 0;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Creates the dialog from its template and runs it modally on the calling
    // thread until End is called; returns End's result, or -1 when the dialog
    // could not be created. A dialog opened while another of these runs on
    // the same thread (the About box from the settings dialog) is owned by
    // the innermost one, which takes no input until it ends; any other has
    // no owner window.
    virtual int RunModal(int templateId, DialogEvents& events) = 0;
    // Ends every dialog still running (at unload: each RunModal returns
    // kIdCancel without calling its events again). Callable from any thread.
    virtual void EndAll() = 0;
};

}  // namespace zk
