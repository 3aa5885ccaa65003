#include "settings/DialogBase.h"

#include <atomic>

#include "settings/SettingsDialogTexts.h"

namespace zk {
namespace {

// Set at unload: no dialog may open or go on running. A dialog checks it at
// its initialisation, after the port has created it, and CloseAllDialogs sets
// it before it ends the running ones: a dialog being opened concurrently is
// either already running (and ended by the port) or sees the flag (and ends
// itself), so none is left running after the library has gone.
constinit std::atomic<bool> g_closing{false};

}  // namespace

// ---- Control bindings ----------------------------------------------------------

DialogWindow* CDialogControl::Window() const {
    return m_owner == nullptr ? nullptr : m_owner->GetWindow();
}

void CStatic::SetIcon(IconHandle icon) {
    if (DialogWindow* window = Window()) {
        window->SetControlIcon(GetDlgCtrlID(), icon);
    }
}

void CComboBox::ResetContent() {
    if (DialogWindow* window = Window()) {
        window->ClearList(GetDlgCtrlID());
    }
}

void CComboBox::AddString(const std::string& text) {
    if (DialogWindow* window = Window()) {
        window->AddListEntry(GetDlgCtrlID(), text);
    }
}

// ---- Data exchange ----------------------------------------------------------------

void CDataExchange::Fail() {
    if (!m_failed && m_lastControl != 0) {
        m_window.FocusControl(m_lastControl);
    }
    m_failed = true;
}

void DDX_Control(CDataExchange& dx, int controlId, CDialogControl& control) {
    if (dx.Failed()) {
        return;
    }
    control.m_owner = &dx.Dialog();
    control.m_id = controlId;
}

void DDX_Check(CDataExchange& dx, int controlId, int& value) {
    if (dx.Failed()) {
        return;
    }
    if (dx.m_bSaveAndValidate) {
        value = dx.Window().IsChecked(controlId) ? 1 : 0;
    } else {
        // A setting from a file may hold any number; every one but 0 means on.
        dx.Window().SetChecked(controlId, value != 0);
    }
}

void DDX_Text(CDataExchange& dx, int controlId, std::string& value) {
    if (dx.Failed()) {
        return;
    }
    dx.PrepareEditCtrl(controlId);
    if (dx.m_bSaveAndValidate) {
        value = dx.Window().Text(controlId);
    } else {
        dx.Window().SetText(controlId, value);
    }
}

void DDV_MaxChars(CDataExchange& dx, const std::string& value, int maxChars) {
    if (dx.Failed() || dx.LastControl() == 0) {
        return;
    }
    if (!dx.m_bSaveAndValidate) {
        dx.Window().LimitText(dx.LastControl(), maxChars);
        return;
    }
    // Windows-1250 has one byte per character.
    if (maxChars >= 0 && value.size() > static_cast<std::size_t>(maxChars)) {
        dx.Window().ShowMessage(texts::MaxCharsMessage(maxChars));
        dx.Fail();
    }
}

void DDX_CBString(CDataExchange& dx, int controlId, std::string& value) {
    if (dx.Failed()) {
        return;
    }
    if (dx.m_bSaveAndValidate) {
        value = dx.Window().ChosenListEntry(controlId);
    } else {
        dx.Window().ChooseListEntry(controlId, value);
    }
}

// ---- The dialog ----------------------------------------------------------------

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    Dialogs* dialogs = CurrentPlatform().dialogs;
    if (dialogs == nullptr || g_closing.load()) {
        return -1;
    }
    const int result = dialogs->RunModal(m_templateId, *this);
    m_window = nullptr;
    return result;
}

bool CDialog::UpdateData(bool saveAndValidate) {
    if (m_window == nullptr) {
        return false;
    }
    CDataExchange dx(*this, *m_window, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CDialog::EndDialog(int result) {
    if (m_window != nullptr) {
        m_window->End(result);
    }
}

void CDialog::CloseAllDialogs() {
    g_closing.store(true);
    if (Dialogs* dialogs = CurrentPlatform().dialogs) {
        dialogs->EndAll();
    }
}

void CDialog::AllowDialogs() {
    g_closing.store(false);
}

bool CDialog::OnInitDialog() {
    (void)UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange& /*dx*/) {}

void CDialog::OnOK() {
    if (!UpdateData(true)) {
        return;  // the message is shown and the field has the focus
    }
    EndDialog(kIdOk);
}

void CDialog::OnCancel() {
    EndDialog(kIdCancel);
}

std::span<const MessageMapEntry> CDialog::GetMessageMap() const {
    return {};
}

bool CDialog::OnInit(DialogWindow& window) {
    m_window = &window;
    if (g_closing.load()) {
        window.End(kIdCancel);
        return false;
    }
    return OnInitDialog();
}

void CDialog::OnCommand(DialogWindow& window, int controlId, ControlNotification notification) {
    m_window = &window;
    // The class's own map first, then the standard OK and cancel.
    for (const MessageMapEntry& entry : GetMessageMap()) {
        if (entry.controlId == controlId && entry.notification == notification) {
            (this->*entry.handler)();
            return;
        }
    }
    if (notification != ControlNotification::kClicked) {
        return;
    }
    if (controlId == kIdOk) {
        OnOK();
    } else if (controlId == kIdCancel) {
        OnCancel();
    }
}

}  // namespace zk
