#pragma once
// The plugin's ports of the window system on Linux: windows, menus, icons,
// the clipboard, message boxes and dialogs on the testbed's stand-in desktop.
// Linux has no window system of the messenger's kind; the build links these
// into the plugin, and InstallWindowSystemPorts (declared with the posix
// platform, platform/posix/PosixPlatform.h) puts one of each into
// CurrentPlatform().

#include <mutex>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Ports.h"

namespace zk {

class DesktopWindows final : public Windows {
  public:
    bool Exists(WindowHandle window) override;
    std::string ClassName(WindowHandle window) override;
    std::string Title(WindowHandle window) override;
    WindowHandle Parent(WindowHandle window) override;
    WindowHandle Child(WindowHandle window, int controlId) override;
    IconHandle SmallIcon(WindowHandle window) override;
    void SetIcons(WindowHandle window, IconHandle icon) override;
    void LimitText(WindowHandle control, int characters) override;
    WindowHandle AtCursor() override;
    WindowHandle AtPoint(int x, int y) override;
};

class DesktopMenus final : public Menus {
  public:
    bool AppendSeparator(MenuHandle menu) override;
    bool AppendItem(MenuHandle menu, int command, const std::string& label,
                    MenuItemState state) override;
};

class DesktopIcons final : public Icons {
  public:
    IconHandle Load(int resourceId) override;
    IconHandle Copy(IconHandle icon) override;
    void Destroy(IconHandle icon) override;
};

class DesktopClipboard final : public Clipboard {
  public:
    bool GetText(std::string& text) override;
    bool SetText(const std::string& text) override;
};

class DesktopMessageBoxes final : public MessageBoxes {
  public:
    void Show(const std::string& text) override;
    void ShowCaptioned(const std::string& text, const std::string& caption) override;
};

// Dialogs on the stand-in desktop, made from the templates of
// DialogTemplates.h. RunModal runs a message loop of its own on the
// calling thread: it takes the input that scripts send the dialog (the
// desktop applies it to the control) and hands the resulting notification to
// the dialog's code. A dialog opened on a thread that already runs one is
// modal over it: the outer dialog is disabled meanwhile.
class DesktopDialogs final : public Dialogs {
  public:
    int RunModal(int templateId, DialogEvents& events) override;
    void EndAll() override;
    // The innermost dialog running on the calling thread, else null: the
    // owner of a message box shown there.
    WindowHandle InnermostOnThisThread();

    struct Running;

  private:
    // Answers the inputs whose code runs on this thread: it waits for input
    // again (in a modal dialog that code opened).
    void AnswerInputsInHand();

    // The dialogs that run, on any thread; EndAll reaches them here.
    std::mutex m_mutex;
    std::vector<Running*> m_running;
};

}  // namespace zk
