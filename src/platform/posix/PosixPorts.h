#pragma once
// The posix adapters of the ports, one class per port. InstallPosixPlatform
// (PosixPlatform.h) puts one instance of each into CurrentPlatform().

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

class PosixThreads final : public Threads {
  public:
    bool Start(void (*body)(void*), void* argument) override;
};

class PosixSocketErrors final : public SocketErrors {
  public:
    int Last() override;
    void SetLast(int code) override;
    bool IsWouldBlock(int code) override;
};

}  // namespace zk
