#pragma once
// The plugin's own small dialog layer: the part of a dialog framework that
// the settings dialog and the About box use, on top of the dialog port
// (platform/Dialogs.h).
//
//   CDialog         a modal dialog made from a template: DoModal, the
//                   initialisation, standard OK and cancel, UpdateData, and a
//                   message map that routes a control's notification to a
//                   member handler (a small static table per class).
//   CDataExchange   one exchange between the controls and the members, in one
//                   direction; helpers DDX_Control (a control binding),
//                   DDX_Check, DDX_Text, DDX_CBString and DDV_MaxChars.
//   CStatic,        control bindings: they remember the control's identifier
//   CComboBox       and reach it through the running dialog.
//
// No exceptions: a failed validation marks the exchange failed; every later
// helper of that exchange then does nothing, so the exchange stops at the
// field that failed, and UpdateData returns false.
//
// Threads: a dialog runs on the thread that calls DoModal, and all its code
// (initialisation, handlers, exchanges, bindings) runs there, while it runs.
// Only CloseAllDialogs and AllowDialogs may be called from other threads.

#include <span>
#include <string>

#include "platform/Dialogs.h"

namespace zk {

class CDialog;
class CDataExchange;

// A member handler of a dialog class, as its message map names it.
using DialogHandler = void (CDialog::*)();

// One line of a message map: the control, its notification, the handler.
// A derived class's handler is entered as
// static_cast<DialogHandler>(&CDerived::OnSomething).
struct MessageMapEntry {
    int controlId;
    ControlNotification notification;
    DialogHandler handler;
};

// A control of a running dialog, bound by DDX_Control. Outside a run (or
// before it is bound) its operations do nothing.
class CDialogControl {
  public:
    constexpr CDialogControl() = default;
    int GetDlgCtrlID() const { return m_id; }

  protected:
    // The running dialog's window; null outside a run.
    DialogWindow* Window() const;

  private:
    friend void DDX_Control(CDataExchange& dx, int controlId, CDialogControl& control);
    CDialog* m_owner = nullptr;
    int m_id = 0;
};

// A static control: text or picture.
class CStatic : public CDialogControl {
  public:
    // STM_SETICON.
    void SetIcon(IconHandle icon);
};

// A drop-down list combo box.
class CComboBox : public CDialogControl {
  public:
    // CB_RESETCONTENT.
    void ResetContent();
    // CB_ADDSTRING: a sorted list puts the entry in its place itself.
    void AddString(const std::string& text);
};

// One data exchange of a running dialog: from the members into the controls
// (load), or from the controls into the members with validation (save).
class CDataExchange {
  public:
    CDataExchange(CDialog& dialog, DialogWindow& window, bool saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_dialog(dialog), m_window(window) {}

    // True: the controls are taken over into the members and validated.
    const bool m_bSaveAndValidate;

    CDialog& Dialog() const { return m_dialog; }
    DialogWindow& Window() const { return m_window; }

    // The edit control that the last text exchange used: the one a length
    // validation that follows it limits or reports on.
    void PrepareEditCtrl(int controlId) { m_lastControl = controlId; }
    int LastControl() const { return m_lastControl; }

    // A validation failed: the focus goes to the last control and the rest of
    // the exchange is skipped.
    void Fail();
    bool Failed() const { return m_failed; }

  private:
    CDialog& m_dialog;
    DialogWindow& m_window;
    int m_lastControl = 0;
    bool m_failed = false;
};

// A control binding: remembers the control's identifier for `control`.
void DDX_Control(CDataExchange& dx, int controlId, CDialogControl& control);
// A check box's state: checked is 1, unchecked 0. Loading checks it for any
// value but 0.
void DDX_Check(CDataExchange& dx, int controlId, int& value);
// A control's text.
void DDX_Text(CDataExchange& dx, int controlId, std::string& value);
// The maximum length of the text last exchanged by DDX_Text. Loading limits
// the edit control's typing to `maxChars` characters; saving a longer text
// shows the standard validation message, focuses the control and fails the
// exchange.
void DDV_MaxChars(CDataExchange& dx, const std::string& value, int maxChars);
// A drop-down list's chosen entry: saving takes the chosen entry's text
// (empty when none is chosen); loading chooses the entry equal to `value`
// (none when there is no such entry).
void DDX_CBString(CDataExchange& dx, int controlId, std::string& value);

class CDialog : private DialogEvents {
  public:
    constexpr explicit CDialog(int templateId) : m_templateId(templateId) {}
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally on the calling thread and returns the result
    // it ended with (kIdOk, kIdCancel); -1 when it could not be created (no
    // dialog port, an unknown template, or the dialogs are being closed).
    int DoModal();

    // Exchanges the members and the controls of the running dialog: saving
    // when `saveAndValidate`, else loading. False when a validation failed,
    // or when the dialog is not running.
    bool UpdateData(bool saveAndValidate = true);

    // Ends the modal run with `result` once the current handler returns.
    void EndDialog(int result);

    int TemplateId() const { return m_templateId; }
    // The running dialog's window, on its thread; null outside a run.
    DialogWindow* GetWindow() const { return m_window; }

    // At unload, from any thread: ends every dialog that runs, and makes each
    // dialog that is still being opened end at once; DoModal opens none any
    // more until AllowDialogs.
    static void CloseAllDialogs();
    // At start: dialogs may open.
    static void AllowDialogs();

  protected:
    // The standard initialisation: the members into the controls. True: the
    // focus goes to the first control with a tab stop.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange& dx);
    // The standard OK: takes over the controls and, when that succeeds, ends
    // the dialog with kIdOk.
    virtual void OnOK();
    // The standard cancel: ends the dialog with kIdCancel, nothing taken over.
    virtual void OnCancel();
    // The class's message map; none by default.
    virtual std::span<const MessageMapEntry> GetMessageMap() const;

  private:
    // The dialog port's events, on the dialog's thread.
    bool OnInit(DialogWindow& window) final;
    void OnCommand(DialogWindow& window, int controlId, ControlNotification notification) final;

    int m_templateId;
    DialogWindow* m_window = nullptr;
};

}  // namespace zk
