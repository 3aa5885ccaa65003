#pragma once
// The win32 adapters of the ports, one class per port (the dialog port is in
// Win32Dialogs.h). InstallWin32Platform (Win32Platform.h) puts one instance of
// each into CurrentPlatform(). Handles cross over as they are: the core's
// opaque WindowHandle, IconHandle, MenuHandle and ModuleHandle are HWND,
// HICON, HMENU and HMODULE.

#include "platform/Ports.h"

namespace zk {

class Win32ModuleLookup final : public ModuleLookup {
  public:
    ModuleHandle FindLoaded(const char* fileName) override;
    void* FindExport(ModuleHandle module, const char* exportName) override;
};

class Win32Windows final : public Windows {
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

class Win32Menus final : public Menus {
  public:
    bool AppendSeparator(MenuHandle menu) override;
    bool AppendItem(MenuHandle menu, int command, const std::string& label,
                    MenuItemState state) override;
};

// The icons of the resource module (InstallWin32Platform).
class Win32Icons final : public Icons {
  public:
    IconHandle Load(int resourceId) override;
    IconHandle Copy(IconHandle icon) override;
    void Destroy(IconHandle icon) override;
};

class Win32Clipboard final : public Clipboard {
  public:
    bool GetText(std::string& text) override;
    bool SetText(const std::string& text) override;
};

class Win32MessageBoxes final : public MessageBoxes {
  public:
    void Show(const std::string& text) override;
    void ShowCaptioned(const std::string& text, const std::string& caption) override;
    std::optional<int> ShowInPlaceOfMessenger(WindowHandle owner, const std::string& text,
                                              const std::string& caption, unsigned type) override;
};

class Win32Threads final : public Threads {
  public:
    bool Start(void (*body)(void*), void* argument) override;
    bool ThreadsKeepTheLibraryLoaded() const override { return true; }
};

class Win32SocketErrors final : public SocketErrors {
  public:
    int Last() override;
    void SetLast(int code) override;
    bool IsWouldBlock(int code) override;
    bool IsInterrupted(int code) override;
    int InvalidArgumentCode() override;
    int TimedOutCode() override;
};

class Win32SocketConnections final : public SocketConnections {
  public:
    bool Identify(SocketHandle socket, ConnectionId& id) override;
};

}  // namespace zk
