#include "win32/messenger/ScriptedUser.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "win32/messenger/CommandHelpers.h"

namespace zk::testbed::win32 {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(15);
// A menu or box that does not close this long after its answer is left
// alone, so that one stuck window cannot stop the user for good.
constexpr ULONGLONG kCloseTimeoutMs = 10000;
// How long a held box waits for its button, or a held menu for its choice, at most.
constexpr ULONGLONG kHeldBoxLimitMs = 60000;
// Sent to a popup menu window for its menu (MN_GETHMENU).
constexpr UINT kMenuGetHandle = 0x01E1;

bool IsButtonAnswer(int id) {
    return id >= IDOK && id <= IDCONTINUE;
}

// What a message box shows, read from its controls.
struct BoxLayout {
    std::string text;
    std::vector<std::pair<int, HWND>> buttons;  // in the order the box shows them
    int defaultButton = 0;
    HICON icon = nullptr;
};

// Reads a message box's controls. False for a dialog that is no message box:
// one with a control other than buttons of the standard answers, text and an
// icon (a picture control, an edit field, a list are not found in a box).
bool ReadBoxLayout(HWND window, BoxLayout& layout) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const std::string kind = ClassOf(child);
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if (lstrcmpiA(kind.c_str(), "Button") == 0) {
            const int id = GetDlgCtrlID(child);
            if (!IsButtonAnswer(id) && id != IDHELP) {
                return false;
            }
            if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                layout.defaultButton = id;
            }
            layout.buttons.emplace_back(id, child);
        } else if (lstrcmpiA(kind.c_str(), "Static") == 0) {
            const LONG type = style & SS_TYPEMASK;
            if (type == SS_ICON) {
                DWORD_PTR icon = 0;
                SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kControlTimeoutMs,
                                    &icon);
                layout.icon = reinterpret_cast<HICON>(icon);
            } else if (type == SS_BITMAP || type == SS_ENHMETAFILE) {
                return false;
            } else if (layout.text.empty()) {
                layout.text = TextOf(child);
            }
        } else {
            return false;
        }
    }
    return !layout.buttons.empty();
}

// The MB_ flags that a box's buttons, icon and default button stand for.
UINT BoxType(const BoxLayout& layout) {
    std::vector<int> ids;
    for (const auto& button : layout.buttons) {
        if (button.first != IDHELP) {
            ids.push_back(button.first);
        }
    }
    std::sort(ids.begin(), ids.end());
    const auto is = [&ids](std::vector<int> set) {
        std::sort(set.begin(), set.end());
        return ids == set;
    };
    UINT type = MB_OK;
    if (is({IDOK, IDCANCEL})) {
        type = MB_OKCANCEL;
    } else if (is({IDABORT, IDRETRY, IDIGNORE})) {
        type = MB_ABORTRETRYIGNORE;
    } else if (is({IDYES, IDNO, IDCANCEL})) {
        type = MB_YESNOCANCEL;
    } else if (is({IDYES, IDNO})) {
        type = MB_YESNO;
    } else if (is({IDRETRY, IDCANCEL})) {
        type = MB_RETRYCANCEL;
    } else if (is({IDCANCEL, IDTRYAGAIN, IDCONTINUE})) {
        type = MB_CANCELTRYCONTINUE;
    }
    if (std::any_of(layout.buttons.begin(), layout.buttons.end(),
                    [](const auto& b) { return b.first == IDHELP; })) {
        type |= MB_HELP;
    }
    if (layout.icon != nullptr) {
        // The system's shared icons, which the box shows for these flags.
        const std::pair<LPCSTR, UINT> icons[] = {{IDI_HAND, MB_ICONHAND},
                                                 {IDI_QUESTION, MB_ICONQUESTION},
                                                 {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                                                 {IDI_ASTERISK, MB_ICONASTERISK}};
        for (const auto& [name, flag] : icons) {
            if (LoadIconA(nullptr, name) == layout.icon) {
                type |= flag;
            }
        }
    }
    for (std::size_t i = 0; i < layout.buttons.size() && i < 4; ++i) {
        if (layout.buttons[i].first == layout.defaultButton) {
            type |= static_cast<UINT>(i) * MB_DEFBUTTON2;
        }
    }
    return type;
}

struct Found {
    HWND menu = nullptr;
    HWND box = nullptr;
    HWND held = nullptr;      // the box held open: not answered again
    HWND heldMenu = nullptr;  // the menu held open: not answered again
};

BOOL CALLBACK FindAnswerable(HWND window, LPARAM parameter) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) {
        return TRUE;
    }
    auto& found = *reinterpret_cast<Found*>(parameter);
    const std::string kind = ClassOf(window);
    if (kind == "#32768" && found.menu == nullptr && window != found.heldMenu) {
        found.menu = window;
    } else if (kind == "#32770" && found.box == nullptr && window != found.held) {
        BoxLayout layout;
        if (ReadBoxLayout(window, layout)) {
            found.box = window;
        }
    }
    return TRUE;
}

}  // namespace

ScriptedUser::~ScriptedUser() {
    Stop();
}

void ScriptedUser::Start() {
    if (!m_thread.joinable()) {
        m_stop = false;
        m_thread = std::thread(&ScriptedUser::Watch, this);
    }
}

void ScriptedUser::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ScriptedUser::QueueMenuChoice(int command) {
    const std::lock_guard lock(m_mutex);
    m_menuChoices.push_back(command);
}

void ScriptedUser::QueueBoxAnswer(int button) {
    const std::lock_guard lock(m_mutex);
    m_boxAnswers.push_back(button);
}

std::vector<ShownMenu> ScriptedUser::Menus() const {
    const std::lock_guard lock(m_mutex);
    return m_menus;
}

std::vector<ShownBox> ScriptedUser::Boxes() const {
    const std::lock_guard lock(m_mutex);
    return m_boxes;
}

void ScriptedUser::Watch() {
    // A box held open is watched here while menus and other boxes are
    // answered meanwhile: a box is modal only to its owner window, so the
    // user goes on using the messenger's other windows.
    HeldWindow held;
    HeldMenu heldMenu;
    while (!m_stop) {
        if (held.window != nullptr && HeldBoxDone(held)) {
            WaitUntilClosed(held.window);
            held = HeldWindow{};
        }
        if (heldMenu.window != nullptr && HeldMenuDone(heldMenu)) {
            WaitUntilClosed(heldMenu.window);
            heldMenu = HeldMenu{};
        }
        Found found;
        found.held = held.window;
        found.heldMenu = heldMenu.window;
        EnumWindows(FindAnswerable, reinterpret_cast<LPARAM>(&found));
        if (found.menu != nullptr) {
            if (AnswerMenu(found.menu, heldMenu)) {
                WaitUntilClosed(found.menu);
            }
        } else if (found.box != nullptr) {
            if (AnswerBox(found.box, held)) {
                WaitUntilClosed(found.box);
            }
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool ScriptedUser::AnswerMenu(HWND window, HeldMenu& held) {
    int wanted = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_holdNextMenu && held.window == nullptr) {
            // The menu stays open, its thread's loop running, until a choice
            // is given (or the time is up: then it is closed).
            m_holdNextMenu = false;
            m_menuHeld = true;
            m_menuRelease.reset();
            held = HeldMenu{window, GetTickCount64() + kHeldBoxLimitMs};
            return false;
        }
        if (!m_menuChoices.empty()) {
            wanted = m_menuChoices.front();
            m_menuChoices.pop_front();
        }
    }
    Choose(window, wanted);
    return true;
}

bool ScriptedUser::HeldMenuDone(HeldMenu& held) {
    int wanted = 0;
    {
        const std::lock_guard lock(m_mutex);
        const bool gone = !IsWindow(held.window) || !IsWindowVisible(held.window);
        if (!m_menuRelease && !gone && GetTickCount64() < held.deadline) {
            return false;
        }
        wanted = m_menuRelease.value_or(0);
        m_menuHeld = false;
        m_menuRelease.reset();
        if (gone) {
            return true;
        }
    }
    Choose(held.window, wanted);
    return true;
}

void ScriptedUser::HoldNextMenu() {
    const std::lock_guard lock(m_mutex);
    m_holdNextMenu = true;
}

bool ScriptedUser::ReleaseHeldMenu(int command) {
    const std::lock_guard lock(m_mutex);
    if (!m_menuHeld || m_menuRelease) {
        return false;
    }
    m_menuRelease = command;
    return true;
}

bool ScriptedUser::MenuHeld() const {
    const std::lock_guard lock(m_mutex);
    return m_menuHeld && !m_menuRelease;
}

void ScriptedUser::Choose(HWND window, int wanted) {
    DWORD_PTR handle = 0;
    SendMessageTimeoutA(window, kMenuGetHandle, 0, 0, SMTO_ABORTIFHUNG, kControlTimeoutMs, &handle);
    const auto menu = reinterpret_cast<HMENU>(handle);
    ShownMenu shown;
    const int count = menu != nullptr ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < count; ++i) {
        char label[256] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = label;
        info.cch = sizeof label - 1;
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) {
            continue;
        }
        ShownMenuItem item;
        item.id = info.wID;
        item.separator = (info.fType & MFT_SEPARATOR) != 0;
        item.label = item.separator ? std::string() : std::string(label);
        item.checked = (info.fState & MFS_CHECKED) != 0;
        item.grayed = (info.fState & MFS_DISABLED) != 0;
        shown.items.push_back(item);
    }
    // Down arrows from no selection: the first goes to the first item, each
    // further one to the next that is no separator. A greyed item, a
    // separator or an absent one cannot be chosen: the menu is closed.
    int downs = 0;
    bool reachable = false;
    for (const auto& item : shown.items) {
        if (item.separator) {
            continue;
        }
        ++downs;
        if (wanted != 0 && static_cast<int>(item.id) == wanted) {
            reachable = !item.grayed;
            break;
        }
    }
    shown.chosen = reachable ? wanted : 0;
    {
        const std::lock_guard lock(m_mutex);
        m_menus.push_back(shown);
    }
    if (!reachable) {
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
    for (int i = 0; i < downs; ++i) {
        PostMessageA(window, WM_KEYDOWN, VK_DOWN, 0);
    }
    PostMessageA(window, WM_KEYDOWN, VK_RETURN, 0);
}

void ScriptedUser::HoldNextBox() {
    const std::lock_guard lock(m_mutex);
    m_holdNextBox = true;
}

bool ScriptedUser::ReleaseHeldBox(int button) {
    const std::lock_guard lock(m_mutex);
    if (!m_held || m_release) {
        return false;
    }
    m_release = button;
    return true;
}

std::optional<ShownBox> ScriptedUser::HeldBox() const {
    const std::lock_guard lock(m_mutex);
    return m_release ? std::nullopt : m_held;
}

bool ScriptedUser::AnswerBox(HWND window, HeldWindow& held) {
    BoxLayout layout;
    if (!ReadBoxLayout(window, layout)) {
        return false;
    }
    ShownBox shown;
    shown.text = layout.text;
    shown.caption = TextOf(window);
    shown.type = BoxType(layout);
    int answer = layout.defaultButton != 0 ? layout.defaultButton : layout.buttons.front().first;
    {
        const std::lock_guard lock(m_mutex);
        if (m_holdNextBox && held.window == nullptr) {
            // The box stays open, its thread's loop running, until a button
            // is given (or the time is up: then its default button).
            m_holdNextBox = false;
            m_held = shown;
            m_release.reset();
            held = HeldWindow{window, shown, answer, GetTickCount64() + kHeldBoxLimitMs};
            return false;
        }
        if (!m_boxAnswers.empty()) {
            answer = m_boxAnswers.front();
            m_boxAnswers.pop_front();
        }
    }
    Press(window, shown, answer);
    return true;
}

bool ScriptedUser::HeldBoxDone(HeldWindow& held) {
    int answer = held.answer;
    {
        const std::lock_guard lock(m_mutex);
        const bool gone = !IsWindow(held.window);
        if (!m_release && !gone && GetTickCount64() < held.deadline) {
            return false;
        }
        if (m_release) {
            answer = *m_release;
        }
        m_held.reset();
        m_release.reset();
        if (gone) {
            return true;
        }
    }
    Press(held.window, held.shown, answer);
    return true;
}

void ScriptedUser::Press(HWND window, ShownBox shown, int answer) {
    shown.answer = answer;
    {
        const std::lock_guard lock(m_mutex);
        m_boxes.push_back(shown);
    }
    // The button's click, as the box's own button sends it.
    HWND button = GetDlgItem(window, answer);
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

void ScriptedUser::WaitUntilClosed(HWND window) const {
    const ULONGLONG deadline = GetTickCount64() + kCloseTimeoutMs;
    while (!m_stop && IsWindow(window) && IsWindowVisible(window) && GetTickCount64() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace zk::testbed::win32
