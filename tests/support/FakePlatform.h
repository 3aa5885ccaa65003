#pragma once
// Fakes of the platform ports for unit tests: an in-memory desktop of windows
// that records every call made on it, popup menus, the clipboard, the plugin's
// icon resources and message boxes. All of them may be used from several
// threads at once.
//
// A FakePlatform installs its fakes as CurrentPlatform() for its lifetime and
// puts the previous platform back afterwards.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
    // The window that AtPoint gives from now on, whatever the point (null at
    // first); the points asked about are recorded.
    void SetWindowAtPoint(WindowHandle window);
    std::vector<std::pair<int, int>> PointsAsked() const;

    // A copy of the window's state; a default Window for an unknown handle.
    Window Get(WindowHandle window) const;
    std::vector<DesktopCall> Calls() const;
    void ClearCalls();

    // What the underlying SetWindowTextA does: records the call, sets the title.
    int SetTitle(WindowHandle window, const char* text);
    // Called with each icon change as it is asked for (before it takes
    // effect), for tests that land something between a caller's decision and
    // its window call. Not while icons are set.
    void OnSetIcons(std::function<void(WindowHandle, IconHandle)> observer);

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

  private:
    Window* Find(WindowHandle window);

    mutable std::mutex m_mutex;
    std::map<WindowHandle, Window> m_windows;
    std::vector<DesktopCall> m_calls;
    std::uintptr_t m_next = 0x1000;
    WindowHandle m_atPoint = nullptr;
    std::vector<std::pair<int, int>> m_pointsAsked;
    std::function<void(WindowHandle, IconHandle)> m_onSetIcons;
};

// Popup menus: the items appended to each menu handle, in order.
class FakeMenus : public Menus {
  public:
    struct Item {
        bool separator = false;
        int command = 0;
        std::string label;
        MenuItemState state;
    };
    // A menu handle the fake knows of (any handle is accepted, this one is
    // only distinct).
    static MenuHandle SomeMenu(int n);
    // While refusing, every append fails and adds nothing.
    void SetRefusing(bool refusing);

    std::vector<Item> Items(MenuHandle menu) const;

    bool AppendSeparator(MenuHandle menu) override;
    bool AppendItem(MenuHandle menu, int command, const std::string& label,
                    MenuItemState state) override;

  private:
    mutable std::mutex m_mutex;
    std::map<MenuHandle, std::vector<Item>> m_items;
    bool m_refusing = false;
};

// The clipboard: text, none, or held by another program (cannot be opened).
class FakeClipboard : public Clipboard {
  public:
    void Hold(bool held);
    void Clear();
    // What the clipboard holds now; nullopt for no text.
    std::optional<std::string> Contents() const;

    bool GetText(std::string& text) override;
    bool SetText(const std::string& text) override;

  private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
    bool m_held = false;
};

class FakeIcons : public Icons {
  public:
    // The handle that Load gives for a resource.
    static IconHandle HandleFor(int resourceId);

    // The handle that Copy gives for an icon.
    static IconHandle CopyOf(IconHandle icon);

    IconHandle Load(int resourceId) override;
    IconHandle Copy(IconHandle icon) override;
    void Destroy(IconHandle icon) override;
    std::vector<IconHandle> Destroyed() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<IconHandle> m_destroyed;
};

class FakeMessageBoxes : public MessageBoxes {
  public:
    struct Box {
        std::string text;
        // The caption; nullopt for the application title.
        std::optional<std::string> caption;
        friend bool operator==(const Box&, const Box&) = default;
    };

    void Show(const std::string& text) override;
    void ShowCaptioned(const std::string& text, const std::string& caption) override;
    // The texts of every box shown, in order.
    std::vector<std::string> Shown() const;
    // Every box shown with its caption, in order.
    std::vector<Box> Boxes() const;
    // Called with each box as it is shown (before it is recorded), for
    // tests that order boxes among other events. Not while boxes are shown.
    void OnShow(std::function<void(const Box&)> observer);

  private:
    void Record(Box box);

    mutable std::mutex m_mutex;
    std::vector<Box> m_shown;
    std::function<void(const Box&)> m_observer;
};

class FakePlatform {
  public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeWindows windows;
    FakeMenus menus;
    FakeClipboard clipboard;
    FakeIcons icons;
    FakeMessageBoxes messageBoxes;

  private:
    Platform m_previous;
};

// An underlying SetWindowTextA for the hooks: sets the title on the windows
// of the FakePlatform that is installed (returns 0 when none is).
int ZK_STDCALL FakeSetWindowTextA(WindowHandle window, const char* text);

}  // namespace zk::test
