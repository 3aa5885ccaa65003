#pragma once
// The posix adapters of the ports, one class per port. InstallPosixPlatform
// (PosixPlatform.h) puts one instance of each into CurrentPlatform().

#include <mutex>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Ports.h"

namespace zk {

class PosixModuleLookup final : public ModuleLookup {
  public:
    ModuleHandle FindLoaded(const char* fileName) override;
    void* FindExport(ModuleHandle module, const char* exportName) override;
};

class PosixWindows final : public Windows {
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

class PosixMenus final : public Menus {
  public:
    bool AppendSeparator(MenuHandle menu) override;
    bool AppendItem(MenuHandle menu, int command, const std::string& label,
                    MenuItemState state) override;
};

class PosixIcons final : public Icons {
  public:
    IconHandle Load(int resourceId) override;
    void Destroy(IconHandle icon) override;
};

class PosixClipboard final : public Clipboard {
  public:
    bool GetText(std::string& text) override;
    bool SetText(const std::string& text) override;
};

class PosixMessageBoxes final : public MessageBoxes {
  public:
    void Show(const std::string& text) override;
    void ShowCaptioned(const std::string& text, const std::string& caption) override;
};

// Threads that their starter never joins; the adapter joins each once it has
// ended, and all of them when the library goes.
class PosixThreads final : public Threads {
  public:
    PosixThreads();
    ~PosixThreads() override;
    PosixThreads(const PosixThreads&) = delete;
    PosixThreads& operator=(const PosixThreads&) = delete;

    bool Start(void (*body)(void*), void* argument) override;

  private:
    struct Started;
    std::mutex m_mutex;
    std::vector<Started> m_threads;
};

// Dialogs on the stand-in desktop, made from the templates of
// PosixDialogTemplates.h. RunModal runs a message loop of its own on the
// calling thread: it takes the input that scripts send the dialog (the
// desktop applies it to the control) and hands the resulting notification to
// the dialog's code. A dialog opened on a thread that already runs one is
// modal over it: the outer dialog is disabled meanwhile.
class PosixDialogs final : public Dialogs {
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

class PosixSocketErrors final : public SocketErrors {
  public:
    int Last() override;
    void SetLast(int code) override;
    bool IsWouldBlock(int code) override;
    int InvalidArgumentCode() override;
    int TimedOutCode() override;
};

}  // namespace zk
