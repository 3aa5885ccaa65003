#include "support/FakePlatform.h"

#include <cstdint>

namespace zk::test {
namespace {

// The FakePlatform that is installed, for FakeSetWindowTextA. Set and cleared
// on the test's main thread while no other thread uses it.
FakePlatform* g_installed = nullptr;

}  // namespace

IconHandle ForeignIcon(int n) {
    return reinterpret_cast<IconHandle>(static_cast<std::uintptr_t>(0x200000 + n * 16));
}

WindowHandle FakeWindows::Add(const std::string& className, const std::string& title,
                              WindowHandle parent, int controlId, IconHandle smallIcon) {
    const std::lock_guard lock(m_mutex);
    m_next += 0x10;
    const auto handle = reinterpret_cast<WindowHandle>(m_next);
    Window& w = m_windows[handle];
    w.className = className;
    w.title = title;
    w.parent = parent;
    w.controlId = controlId;
    w.smallIcon = smallIcon;
    return handle;
}

WindowHandle FakeWindows::AddChatWindow(IconHandle ownIcon, bool withInput) {
    const WindowHandle dialog = Add("#32770", {}, nullptr, 0, ownIcon);
    if (withInput) {
        Add("RICHEDIT", {}, dialog, 1022);
    }
    Add("RICHEDIT", {}, dialog, 1021);  // the chat history
    return dialog;
}

void FakeWindows::Close(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    if (Window* w = Find(window)) {
        w->exists = false;
    }
}

FakeWindows::Window* FakeWindows::Find(WindowHandle window) {
    const auto it = m_windows.find(window);
    return it == m_windows.end() || !it->second.exists ? nullptr : &it->second;
}

FakeWindows::Window FakeWindows::Get(WindowHandle window) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window);
    return it == m_windows.end() ? Window{} : it->second;
}

std::vector<DesktopCall> FakeWindows::Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeWindows::ClearCalls() {
    const std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int FakeWindows::SetTitle(WindowHandle window, const char* text) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back({DesktopCall::Kind::kSetTitle, window, nullptr, 0, text ? text : ""});
    Window* w = Find(window);
    if (w == nullptr) {
        return 0;
    }
    w->title = text ? text : "";
    return 1;
}

bool FakeWindows::Exists(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    return Find(window) != nullptr;
}

std::string FakeWindows::ClassName(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    const Window* w = Find(window);
    return w ? w->className.substr(0, 39) : std::string();
}

std::string FakeWindows::Title(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    const Window* w = Find(window);
    return w ? w->title : std::string();
}

WindowHandle FakeWindows::Parent(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    const Window* w = Find(window);
    return w ? w->parent : nullptr;
}

WindowHandle FakeWindows::Child(WindowHandle window, int controlId) {
    const std::lock_guard lock(m_mutex);
    for (const auto& [handle, w] : m_windows) {
        if (w.exists && w.parent == window && w.controlId == controlId) {
            return handle;
        }
    }
    return nullptr;
}

IconHandle FakeWindows::SmallIcon(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back({DesktopCall::Kind::kSmallIcon, window, nullptr, 0, {}});
    const Window* w = Find(window);
    return w ? w->smallIcon : nullptr;
}

void FakeWindows::SetIcons(WindowHandle window, IconHandle icon) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back({DesktopCall::Kind::kSetIcons, window, icon, 0, {}});
    if (Window* w = Find(window)) {
        w->smallIcon = icon;
        w->bigIcon = icon;
    }
}

void FakeWindows::LimitText(WindowHandle control, int characters) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back({DesktopCall::Kind::kLimitText, control, nullptr, characters, {}});
    if (Window* w = Find(control)) {
        w->limit = characters;
    }
}

WindowHandle FakeWindows::AtCursor() {
    return nullptr;
}

IconHandle FakeIcons::HandleFor(int resourceId) {
    return reinterpret_cast<IconHandle>(static_cast<std::uintptr_t>(0x100000 + resourceId * 16));
}

IconHandle FakeIcons::Load(int resourceId) {
    return HandleFor(resourceId);
}

void FakeIcons::Destroy(IconHandle icon) {
    const std::lock_guard lock(m_mutex);
    m_destroyed.push_back(icon);
}

std::vector<IconHandle> FakeIcons::Destroyed() const {
    const std::lock_guard lock(m_mutex);
    return m_destroyed;
}

void FakeMessageBoxes::Show(const std::string& text) {
    const std::lock_guard lock(m_mutex);
    m_shown.push_back(text);
}

std::vector<std::string> FakeMessageBoxes::Shown() const {
    const std::lock_guard lock(m_mutex);
    return m_shown;
}

FakePlatform::FakePlatform() : m_previous(CurrentPlatform()) {
    Platform& platform = CurrentPlatform();
    platform.windows = &windows;
    platform.icons = &icons;
    platform.messageBoxes = &messageBoxes;
    g_installed = this;
}

FakePlatform::~FakePlatform() {
    CurrentPlatform() = m_previous;
    g_installed = nullptr;
}

int ZK_STDCALL FakeSetWindowTextA(WindowHandle window, const char* text) {
    return g_installed ? g_installed->windows.SetTitle(window, text) : 0;
}

}  // namespace zk::test
