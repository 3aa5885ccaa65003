// The dialog port on Linux: dialogs of the stand-in desktop, each run by a
// message loop of its own on the thread that opened it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "desktop/Desktop.h"
#include "desktop/ports/DesktopPorts.h"
#include "desktop/ports/DialogTemplates.h"
#include "platform/HoldCheck.h"
#include "platform/posix/PosixPlatform.h"

namespace zk {

// One RunModal, known to EndAll while it runs. The dialogs that run on one
// thread are nested: the one registered last is the innermost, and a new
// dialog is modal over it. (The list keeps this rather than a thread-local
// variable: thread-local storage in a library loaded at run time makes the
// leak checker's thread tracer fail in the stand-in messenger.)
struct DesktopDialogs::Running {
    desktop::Window window = nullptr;
    std::thread::id thread;
    // The input whose code the loop is running (0 for none); its thread's
    // only. A modal dialog opened by that code answers it: the thread waits
    // for input again, so its sender may go on.
    std::uint64_t inputInHand = 0;
    // Set by EndAll: the loop ends with kIdCancel and calls no more code.
    std::atomic<bool> endAll{false};
};

namespace {

// How long the loop waits for input before it looks at its state again; a
// wake-up (EndAll) ends a wait at once, so this only bounds a lost one.
constexpr int kWaitSliceMs = 1000;

ControlNotification NotificationOf(desktop::Notification notification) {
    switch (notification) {
        case desktop::Notification::kClicked:
            return ControlNotification::kClicked;
        case desktop::Notification::kSelectionChanged:
            return ControlNotification::kSelectionChanged;
        case desktop::Notification::kEditChanged:
            break;
    }
    return ControlNotification::kOther;
}

// The running dialog as its code sees it; used on the dialog's thread only.
class DesktopDialogWindow final : public DialogWindow {
  public:
    explicit DesktopDialogWindow(desktop::Window window) : m_window(window) {}

    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

    WindowHandle Handle() override { return m_window; }
    bool IsChecked(int controlId) override { return desktop::IsChecked(ControlOf(controlId)); }
    void SetChecked(int controlId, bool checked) override {
        (void)desktop::SetCheck(ControlOf(controlId), checked);
    }
    std::string Text(int controlId) override { return desktop::WindowText(ControlOf(controlId)); }
    void SetText(int controlId, const std::string& text) override {
        (void)desktop::SetWindowText(ControlOf(controlId), text);
    }
    void LimitText(int controlId, int characters) override {
        (void)desktop::LimitText(ControlOf(controlId), characters);
    }
    void ClearList(int controlId) override { (void)desktop::ResetList(ControlOf(controlId)); }
    void AddListEntry(int controlId, const std::string& text) override {
        (void)desktop::AddListEntry(ControlOf(controlId), text);
    }
    std::string ChosenListEntry(int controlId) override {
        return desktop::ChosenListEntry(ControlOf(controlId)).value_or(std::string());
    }
    void ChooseListEntry(int controlId, const std::string& text) override {
        (void)desktop::ChooseListEntry(ControlOf(controlId), text);
    }
    void SetControlIcon(int controlId, IconHandle icon) override {
        (void)desktop::SetImage(ControlOf(controlId), icon);
    }
    void SetBigIcon(IconHandle icon) override {
        (void)desktop::SetIcon(m_window, desktop::IconSize::kBig, icon);
    }
    ScreenRect Rect() override {
        const desktop::Rect rect = desktop::WindowRect(m_window).value_or(desktop::Rect{});
        return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
    }
    void Move(const ScreenRect& rect) override {
        (void)desktop::MoveWindow(m_window,
                                  desktop::Rect{rect.left, rect.top, rect.right, rect.bottom});
    }
    void FocusControl(int controlId) override { (void)desktop::SetFocus(ControlOf(controlId)); }
    void ShowMessage(const std::string& text) override {
        (void)desktop::ShowMessageBox(m_window, text, kApplicationTitle, desktop::kMbOk);
    }
    void End(int result) override {
        m_ended = true;
        m_result = result;
    }

  private:
    desktop::Window ControlOf(int controlId) const { return desktop::Child(m_window, controlId); }

    desktop::Window m_window;
    bool m_ended = false;
    int m_result = kIdCancel;
};

}  // namespace

WindowHandle DesktopDialogs::InnermostOnThisThread() {
    const std::thread::id self = std::this_thread::get_id();
    const std::lock_guard lock(m_mutex);
    WindowHandle innermost = nullptr;
    for (const Running* running : m_running) {
        if (running->thread == self) {
            innermost = running->window;
        }
    }
    return innermost;
}

int DesktopDialogs::RunModal(int templateId, DialogEvents& events) {
    NothingHeldHere("dialog");
    const desktop::DialogTemplate* dialogTemplate = DesktopDialogTemplate(templateId);
    if (dialogTemplate == nullptr) {
        return -1;
    }
    Running running;
    running.thread = std::this_thread::get_id();
    desktop::Window owner = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        for (const Running* other : m_running) {
            if (other->thread == running.thread) {
                owner = other->window;
            }
        }
        running.window = desktop::CreateDialogWindow(*dialogTemplate, owner);
        if (running.window == nullptr) {
            return -1;
        }
        // Known to EndAll before any of the dialog's code runs.
        m_running.push_back(&running);
    }
    const desktop::Window window = running.window;
    if (owner != nullptr) {
        (void)desktop::EnableWindow(owner, false);
    }

    DesktopDialogWindow dialog(window);
    if (!running.endAll.load() && events.OnInit(dialog)) {
        if (const desktop::Window first = desktop::FirstTabStop(window)) {
            (void)desktop::SetFocus(first);
        }
    }
    // A dialog that ended while it was being initialised is never shown.
    if (!dialog.Ended() && !running.endAll.load()) {
        (void)desktop::ShowDialog(window);
        AnswerInputsInHand();
    }
    // The input that ended the dialog is answered once the dialog is gone
    // and its owner takes input again, so that its sender finds them so.
    std::uint64_t endingInput = 0;
    while (!dialog.Ended() && !running.endAll.load()) {
        const std::optional<desktop::TakenInput> input =
            desktop::TakeDialogInput(window, kWaitSliceMs);
        if (!input) {
            continue;
        }
        if (input->command && !running.endAll.load()) {
            running.inputInHand = input->ticket;
            events.OnCommand(dialog, input->command->controlId,
                             NotificationOf(input->command->notification));
            running.inputInHand = 0;
        }
        if (dialog.Ended()) {
            endingInput = input->ticket;
        } else {
            desktop::FinishDialogInput(input->ticket);
        }
    }
    const int result = running.endAll.load() ? kIdCancel : dialog.Result();

    // Hidden first; the owner takes input again before this dialog goes, as
    // EndDialog does.
    (void)desktop::HideDialog(window);
    if (owner != nullptr) {
        (void)desktop::EnableWindow(owner, true);
    }
    desktop::FinishDialogInput(endingInput);
    {
        const std::lock_guard lock(m_mutex);
        std::erase(m_running, &running);
    }
    // Input still queued for it is answered: the dialog has closed.
    (void)desktop::DestroyWindow(window);
    return result;
}

void DesktopDialogs::AnswerInputsInHand() {
    const std::thread::id self = std::this_thread::get_id();
    const std::lock_guard lock(m_mutex);
    for (const Running* running : m_running) {
        if (running->thread == self && running->inputInHand != 0) {
            desktop::FinishDialogInput(running->inputInHand);
        }
    }
}

void DesktopDialogs::EndAll() {
    const std::lock_guard lock(m_mutex);
    for (Running* running : m_running) {
        running->endAll.store(true);
        desktop::WakeDialog(running->window);
    }
}

}  // namespace zk
