#pragma once
// Fakes of the platform ports for unit tests: an in-memory desktop of windows
// that records every call made on it, the plugin's icon resources and message
// boxes. All of them may be used from several threads at once.
//
// A FakePlatform installs its fakes as CurrentPlatform() for its lifetime and
// puts the previous platform back afterwards.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Ports.h"

namespace zk::test {

// A distinct icon handle that the plugin did not load (a window's own icon).
IconHandle ForeignIcon(int n);

// One call on the fake desktop, in the order made.
struct DesktopCall {
    enum class Kind {
        kSmallIcon,  // WM_GETICON, ICON_SMALL
        kSetIcons,   // WM_SETICON small and big
        kLimitText,  // EM_LIMITTEXT
        kSetTitle,   // the underlying SetWindowTextA
    };
    Kind kind;
    WindowHandle window = nullptr;
    IconHandle icon = nullptr;
    int limit = 0;
    std::string text;
};

class FakeWindows : public Windows {
  public:
    struct Window {
        std::string className;
        std::string title;
        WindowHandle parent = nullptr;
        int controlId = 0;
        IconHandle smallIcon = nullptr;
        IconHandle bigIcon = nullptr;
        int limit = -1;  // -1: never limited
        bool exists = true;
    };

    // A new window; a child when `parent` is given, with `controlId`.
    WindowHandle Add(const std::string& className, const std::string& title = {},
                     WindowHandle parent = nullptr, int controlId = 0,
                     IconHandle smallIcon = nullptr);
    // A chat window as the messenger makes it: a "#32770" dialog with its own
    // small icon and, unless told otherwise, an input control 1022.
    WindowHandle AddChatWindow(IconHandle ownIcon, bool withInput = true);
    // The window stops existing; its handle stays stale.
    void Close(WindowHandle window);

    // A copy of the window's state; a default Window for an unknown handle.
    Window Get(WindowHandle window) const;
    std::vector<DesktopCall> Calls() const;
    void ClearCalls();

    // What the underlying SetWindowTextA does: records the call, sets the title.
    int SetTitle(WindowHandle window, const char* text);

    bool Exists(WindowHandle window) override;
    std::string ClassName(WindowHandle window) override;
    std::string Title(WindowHandle window) override;
    WindowHandle Parent(WindowHandle window) override;
    WindowHandle Child(WindowHandle window, int controlId) override;
    IconHandle SmallIcon(WindowHandle window) override;
    void SetIcons(WindowHandle window, IconHandle icon) override;
    void LimitText(WindowHandle control, int characters) override;
    WindowHandle AtCursor() override;

  private:
    Window* Find(WindowHandle window);

    mutable std::mutex m_mutex;
    std::map<WindowHandle, Window> m_windows;
    std::vector<DesktopCall> m_calls;
    std::uintptr_t m_next = 0x1000;
};

class FakeIcons : public Icons {
  public:
    // The handle that Load gives for a resource.
    static IconHandle HandleFor(int resourceId);

    IconHandle Load(int resourceId) override;
    void Destroy(IconHandle icon) override;
    std::vector<IconHandle> Destroyed() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<IconHandle> m_destroyed;
};

class FakeMessageBoxes : public MessageBoxes {
  public:
    void Show(const std::string& text) override;
    std::vector<std::string> Shown() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_shown;
};

class FakePlatform {
  public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeWindows windows;
    FakeIcons icons;
    FakeMessageBoxes messageBoxes;

  private:
    Platform m_previous;
};

// An underlying SetWindowTextA for the hooks: sets the title on the windows
// of the FakePlatform that is installed (returns 0 when none is).
int ZK_STDCALL FakeSetWindowTextA(WindowHandle window, const char* text);

}  // namespace zk::test
