/*
 * Provides in-memory fakes of the platform ports: a desktop of windows kept in a map keyed by
 * counter-made handles, popup menus, a clipboard, icon handles and message boxes, each fake with
 * its own mutex. The windows, menus and message-box port overrides first call NothingHeldHere,
 * then lock, often record the call, and act on the stored state. Test-side helpers such as Add,
 * Close, Calls and Items only lock. FakePlatform saves the current Platform, points its port
 * fields at its own fakes and publishes itself in g_installed so FakeSetWindowTextA can reach the
 * window fake; its destructor undoes both.
 */
#include "support/FakePlatform.h"

#include <cstdint>
#include <utility>

#include "platform/HoldCheck.h"

namespace zk::test {
namespace {

// The FakePlatform that is installed, for FakeSetWindowTextA. Set and cleared
// on the test's main thread while no other thread uses it.
FakePlatform* g_installed = nullptr;

}  // namespace

// Handles start at 0x200000 and step by 16, so n = 3 gives 0x200030; being multiples of 16 keeps
// them apart from the copies that CopyOf makes.
IconHandle ForeignIcon(int n) {
    return reinterpret_cast<IconHandle>(static_cast<std::uintptr_t>(0x200000 + n * 16));
}

WindowHandle FakeWindows::Add(const std::string& className, const std::string& title,
                              WindowHandle parent, int controlId, IconHandle smallIcon) {
    const std::lock_guard lock(m_mutex);
    // Handles grow by 0x10 from 0x1000, so the first window is 0x1010 and the second 0x1020; they
    // are never reused, so a closed window's handle never names a later window.
    m_next += 0x10;
    const auto handle = reinterpret_cast<WindowHandle>(m_next);
    // operator[] makes a default Window, whose exists is already true.
    Window& w = m_windows[handle];
    w.className = className;
    w.title = title;
    w.parent = parent;
    w.controlId = controlId;
    w.smallIcon = smallIcon;
    return handle;
}

WindowHandle FakeWindows::AddChatWindow(IconHandle ownIcon, bool withInput) {
    // Each Add takes the lock itself, so none is held here; the input control is added before the
    // history, giving it the lower handle.
    const WindowHandle dialog = Add("#32770", {}, nullptr, 0, ownIcon);
    if (withInput) {
        Add("RICHEDIT", {}, dialog, 1022);
    }
    Add("RICHEDIT", {}, dialog, 1021);  // the chat history
    return dialog;
}

void FakeWindows::Close(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    // Only the flag changes and the entry stays, so Get still shows its last state while Find, and
    // with it every port call, treats it as gone; an unknown or already closed handle is ignored.
    if (Window* w = Find(window)) {
        w->exists = false;
    }
}

// The caller must hold m_mutex; the pointer into the map is good only while it is held. Null for
// unknown and for closed windows.
FakeWindows::Window* FakeWindows::Find(WindowHandle window) {
    const auto it = m_windows.find(window);
    return it == m_windows.end() || !it->second.exists ? nullptr : &it->second;
}

FakeWindows::Window FakeWindows::Get(WindowHandle window) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window);
    // Unlike Find this ignores exists, so a closed window's state is still visible; an unknown
    // handle gives limit -1 and exists true.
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
    // The call is recorded before the lookup, so a title set on a closed or unknown window still
    // shows in Calls though 0 is returned; null text is recorded and stored as an empty title.
    m_calls.push_back({DesktopCall::Kind::kSetTitle, window, nullptr, 0, text ? text : ""});
    Window* w = Find(window);
    if (w == nullptr) {
        return 0;
    }
    w->title = text ? text : "";
    return 1;
}

bool FakeWindows::Exists(WindowHandle window) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    return Find(window) != nullptr;
}

std::string FakeWindows::ClassName(WindowHandle window) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    const Window* w = Find(window);
    // Names are cut to their first 39 characters, so a 50-character class name comes back with 39.
    return w ? w->className.substr(0, 39) : std::string();
}

std::string FakeWindows::Title(WindowHandle window) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    const Window* w = Find(window);
    return w ? w->title : std::string();
}

WindowHandle FakeWindows::Parent(WindowHandle window) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    const Window* w = Find(window);
    return w ? w->parent : nullptr;
}

WindowHandle FakeWindows::Child(WindowHandle window, int controlId) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    // The map is ordered by handle, so among several live children with the same id the earliest
    // added wins.
    for (const auto& [handle, w] : m_windows) {
        if (w.exists && w.parent == window && w.controlId == controlId) {
            return handle;
        }
    }
    return nullptr;
}

IconHandle FakeWindows::SmallIcon(WindowHandle window) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    // Recorded even for a missing window, which then gives null.
    m_calls.push_back({DesktopCall::Kind::kSmallIcon, window, nullptr, 0, {}});
    const Window* w = Find(window);
    return w ? w->smallIcon : nullptr;
}

void FakeWindows::OnSetIcons(std::function<void(WindowHandle, IconHandle)> observer) {
    const std::lock_guard lock(m_mutex);
    m_onSetIcons = std::move(observer);
}

void FakeWindows::SetIcons(WindowHandle window, IconHandle icon) {
    NothingHeldHere("window call");
    // The observer is copied under the lock and called without it, so it may call back into
    // FakeWindows, for example Close this window; whatever it does lands before this change is
    // recorded and applied.
    std::function<void(WindowHandle, IconHandle)> observer;
    {
        const std::lock_guard lock(m_mutex);
        observer = m_onSetIcons;
    }
    if (observer) {
        observer(window, icon);
    }
    const std::lock_guard lock(m_mutex);
    m_calls.push_back({DesktopCall::Kind::kSetIcons, window, icon, 0, {}});
    // A window the observer closed still gets the call recorded but keeps its icons.
    if (Window* w = Find(window)) {
        w->smallIcon = icon;
        w->bigIcon = icon;
    }
}

void FakeWindows::LimitText(WindowHandle control, int characters) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    // The value is stored as given; limit stays -1 until the first call.
    m_calls.push_back({DesktopCall::Kind::kLimitText, control, nullptr, characters, {}});
    if (Window* w = Find(control)) {
        w->limit = characters;
    }
}

WindowHandle FakeWindows::AtCursor() {
    NothingHeldHere("window call");
    return nullptr;
}

void FakeWindows::SetWindowAtPoint(WindowHandle window) {
    const std::lock_guard lock(m_mutex);
    m_atPoint = window;
}

std::vector<std::pair<int, int>> FakeWindows::PointsAsked() const {
    const std::lock_guard lock(m_mutex);
    return m_pointsAsked;
}

WindowHandle FakeWindows::AtPoint(int x, int y) {
    NothingHeldHere("window call");
    const std::lock_guard lock(m_mutex);
    m_pointsAsked.emplace_back(x, y);
    // The point is recorded every time, but the set window is given only while it still exists.
    return Find(m_atPoint) != nullptr ? m_atPoint : nullptr;
}

MenuHandle FakeMenus::SomeMenu(int n) {
    return reinterpret_cast<MenuHandle>(static_cast<std::uintptr_t>(0x300000 + n * 16));
}

void FakeMenus::SetRefusing(bool refusing) {
    const std::lock_guard lock(m_mutex);
    m_refusing = refusing;
}

std::vector<FakeMenus::Item> FakeMenus::Items(MenuHandle menu) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_items.find(menu);
    // An unknown menu gives an empty list.
    return it == m_items.end() ? std::vector<Item>{} : it->second;
}

bool FakeMenus::AppendSeparator(MenuHandle menu) {
    NothingHeldHere("menu call");
    const std::lock_guard lock(m_mutex);
    // The refusal is checked before the append, so a refused call leaves the menu unchanged.
    if (m_refusing) {
        return false;
    }
    // Separators carry command 0 and an empty label.
    m_items[menu].push_back(Item{true, 0, {}, {}});
    return true;
}

bool FakeMenus::AppendItem(MenuHandle menu, int command, const std::string& label,
                           MenuItemState state) {
    NothingHeldHere("menu call");
    const std::lock_guard lock(m_mutex);
    if (m_refusing) {
        return false;
    }
    m_items[menu].push_back(Item{false, command, label, state});
    return true;
}

void FakeClipboard::Hold(bool held) {
    const std::lock_guard lock(m_mutex);
    m_held = held;
}

void FakeClipboard::Clear() {
    const std::lock_guard lock(m_mutex);
    m_text.reset();
}

std::optional<std::string> FakeClipboard::Contents() const {
    const std::lock_guard lock(m_mutex);
    return m_text;
}

bool FakeClipboard::GetText(std::string& text) {
    const std::lock_guard lock(m_mutex);
    // A held clipboard and one with no text both fail and leave `text` as it was.
    if (m_held || !m_text) {
        return false;
    }
    text = *m_text;
    return true;
}

bool FakeClipboard::SetText(const std::string& text) {
    const std::lock_guard lock(m_mutex);
    // While held, the old contents stay; an empty string is stored as text, unlike Clear, which
    // leaves no text.
    if (m_held) {
        return false;
    }
    m_text = text;
    return true;
}

IconHandle FakeIcons::HandleFor(int resourceId) {
    // Stateless, so no lock: resource 5 gives 0x100050.
    return reinterpret_cast<IconHandle>(static_cast<std::uintptr_t>(0x100000 + resourceId * 16));
}

IconHandle FakeIcons::Load(int resourceId) {
    return HandleFor(resourceId);
}

// Null stays null, 0x100050 copies to 0x100051, and copying that copy gives 0x100051 again.
IconHandle FakeIcons::CopyOf(IconHandle icon) {
    // Handles of the fakes are multiples of 16: a copy is told apart by its
    // low bits.
    return icon == nullptr
               ? nullptr
               : reinterpret_cast<IconHandle>(reinterpret_cast<std::uintptr_t>(icon) | 1);
}

IconHandle FakeIcons::Copy(IconHandle icon) {
    return CopyOf(icon);
}

void FakeIcons::Destroy(IconHandle icon) {
    const std::lock_guard lock(m_mutex);
    // Every handle is recorded in order, duplicates and null included; nothing else changes.
    m_destroyed.push_back(icon);
}

std::vector<IconHandle> FakeIcons::Destroyed() const {
    const std::lock_guard lock(m_mutex);
    return m_destroyed;
}

void FakeMessageBoxes::Show(const std::string& text) {
    NothingHeldHere("message box");
    Record(Box{text, std::nullopt});
}

void FakeMessageBoxes::ShowCaptioned(const std::string& text, const std::string& caption) {
    NothingHeldHere("message box");
    Record(Box{text, caption});
}

void FakeMessageBoxes::Record(Box box) {
    // Same order as SetIcons: the observer runs unlocked and sees the box before Shown or Boxes
    // include it.
    std::function<void(const Box&)> observer;
    {
        const std::lock_guard lock(m_mutex);
        observer = m_observer;
    }
    if (observer) {
        observer(box);
    }
    const std::lock_guard lock(m_mutex);
    m_shown.push_back(std::move(box));
}

std::vector<std::string> FakeMessageBoxes::Shown() const {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const Box& box : m_shown) {
        texts.push_back(box.text);
    }
    return texts;
}

std::vector<FakeMessageBoxes::Box> FakeMessageBoxes::Boxes() const {
    const std::lock_guard lock(m_mutex);
    return m_shown;
}

void FakeMessageBoxes::OnShow(std::function<void(const Box&)> observer) {
    const std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

// m_previous is a copy of the Platform taken before its port fields are pointed at these members.
FakePlatform::FakePlatform() : m_previous(CurrentPlatform()) {
    Platform& platform = CurrentPlatform();
    platform.windows = &windows;
    platform.menus = &menus;
    platform.clipboard = &clipboard;
    platform.icons = &icons;
    platform.messageBoxes = &messageBoxes;
    g_installed = this;
}

FakePlatform::~FakePlatform() {
    // The saved copy replaces the whole Platform, and clearing g_installed makes
    // FakeSetWindowTextA give 0 from here on.
    CurrentPlatform() = m_previous;
    g_installed = nullptr;
}

int ZK_STDCALL FakeSetWindowTextA(WindowHandle window, const char* text) {
    // Without an installed platform this gives 0, the same result SetTitle gives for a missing
    // window.
    return g_installed ? g_installed->windows.SetTitle(window, text) : 0;
}

}  // namespace zk::test
