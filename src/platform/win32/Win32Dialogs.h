#pragma once
// The dialog port on Windows: DialogBoxParamW over the templates of the
// resource module (InstallWin32Platform), a dialog procedure that hands
// WM_INITDIALOG and WM_COMMAND to the dialog's events, and a DialogWindow over
// the real controls.
//
// Ending every dialog at unload (EndAll) works from any thread: the running
// dialogs are kept in a list under a mutex; each is marked as ended there and
// sent a private message that its own thread turns into EndDialog, and a
// message box that one of them has open is closed as well. From the moment it
// is marked, a dialog's events are not called again, and its RunModal returns
// kIdCancel. A dialog whose window is still being created when EndAll comes
// is ended as soon as it exists, before its OnInit.
//
// Owners: a dialog opened on a thread that already runs one of these dialogs
// (the About box from the settings dialog) is owned by the innermost of
// them, which the dialog manager disables until it closes, so that the outer
// dialog takes no input meanwhile. The message boxes of the message-box port
// find their owner the same way (InnermostOnThisThread). A dialog opened on
// any other thread has no owner.

#include <list>
#include <mutex>

#include "platform/Dialogs.h"

namespace zk {

class Win32Dialogs final : public Dialogs {
  public:
    int RunModal(int templateId, DialogEvents& events) override;
    void EndAll() override;

    struct Run;  // one running dialog (Win32Dialogs.cpp)

    // For the dialog procedure. Attach records the dialog's window and
    // returns whether the dialog has already been ended; Detach forgets the
    // window when it is destroyed.
    bool Attach(Run& run, void* window);
    void Detach(Run& run);

    // The window (an HWND) of the dialog opened last among those that run on
    // the calling thread and have a window; null when none does.
    void* InnermostOnThisThread();

  private:
    std::mutex m_mutex;
    std::list<Run*> m_running;  // guarded by m_mutex
};

}  // namespace zk
