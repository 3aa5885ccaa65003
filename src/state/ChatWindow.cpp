#include "state/ChatWindow.h"

#include <mutex>
#include <optional>

#include "state/PluginState.h"

namespace zk {

ChatKey ChatKeyFromTitle(std::string_view title) {
    ChatKey result;
    result.hasSemicolon = title.find(';') != std::string_view::npos;
    const std::size_t bracket = title.find('(');
    if (bracket == std::string_view::npos || bracket == 0) {
        result.key = title;
    } else {
        result.key = title.substr(0, bracket);
    }
    return result;
}

std::string MatchChatKey(const ContactTable& contacts, const std::string& titleKey) {
    const std::optional<ContactEntry> exact = contacts.Find(titleKey);
    if (exact && exact->uin != 0) {
        return titleKey;
    }
    const std::size_t end = titleKey.find_last_not_of(' ');
    if (end != std::string::npos && end + 1 < titleKey.size()) {
        std::string trimmed = titleKey.substr(0, end + 1);
        if (const std::optional<ContactEntry> record = contacts.Find(trimmed);
            record && (record->uin != 0 || !exact)) {
            return trimmed;
        }
    }
    return titleKey;
}

namespace {

// The neutral icon, captured from `window` when no chat window has given it
// yet. The window is asked without the lock held (the message is handled by
// the window's thread); the first capture stored wins. No icon of the plugin
// is set on any window before a capture has been stored, so whichever window
// answers first still shows its own icon. The plugin keeps a copy of the
// window's icon, not its handle: the messenger may destroy its icon with the
// window, and later windows would then get a stale or reused handle.
void CaptureNeutralIcon(Windows& windows, WindowHandle window) {
    PluginState& state = TheState();
    {
        const std::lock_guard lock(state.mutex);
        if (state.neutralIconCaptured) {
            return;
        }
    }
    Icons* icons = CurrentPlatform().icons;
    const IconHandle icon = icons != nullptr ? icons->Copy(windows.SmallIcon(window)) : nullptr;
    {
        const std::lock_guard lock(state.mutex);
        if (!state.neutralIconCaptured) {
            // From here on the slot holds the copy; the resource icon it
            // replaces is kept aside for release at exit.
            state.replacedNeutralIcon = state.icons[kIconNeutral];
            state.icons[kIconNeutral] = icon;
            state.neutralIconCaptured = true;
            return;
        }
    }
    if (icon != nullptr) {
        icons->Destroy(icon);  // another window's was stored first
    }
}

}  // namespace

namespace {

struct ChatIconState {
    IconHandle icon = nullptr;
    int limit = kPlainInputLimit;
    friend bool operator==(const ChatIconState&, const ChatIconState&) = default;
};

// What the record's window shows now. The caller holds the mutex.
ChatIconState IconStateLocked(const PluginState& state, const ContactEntry& entry) {
    if (entry.fingerprint.empty() || state.pluginActive == 0) {
        return {state.icons[kIconNeutral], kPlainInputLimit};
    }
    if (entry.encrypt) {
        return {state.icons[kIconEncrypted], kEncryptedInputLimit};
    }
    return {state.icons[kIconUnencrypted], kPlainInputLimit};
}

// What a window the messenger titled as a chat shows: the state of the record
// its texts are sent by, as the send hook finds it now (none: the neutral
// icon, the plain limit). Nullopt for a window never titled. The caller holds
// the mutex.
std::optional<ChatIconState> ChatIconStateLocked(const PluginState& state, WindowHandle window) {
    const ChatTitle* title = ChatTitleLocked(state, window);
    if (title == nullptr) {
        return std::nullopt;
    }
    const std::string key = TitleContactLocked(state, *title).key;
    const std::optional<ContactEntry> record =
        key.empty() ? std::nullopt : state.contacts.Find(key);
    return IconStateLocked(state, record.value_or(ContactEntry{}));
}

// A few rounds settle any number of writers: each one repaints after it wrote.
constexpr int kMaxChatIconRounds = 8;

}  // namespace

bool UpdateChatIcon(ContactEntry entry) {
    Windows* windows = CurrentPlatform().windows;
    const WindowHandle window = entry.chatWindow;
    if (windows == nullptr || window == nullptr || !windows->Exists(window)) {
        return true;
    }
    CaptureNeutralIcon(*windows, window);

    PluginState& state = TheState();
    ChatIconState shown;
    {
        const std::lock_guard lock(state.mutex);
        // A titled chat shows what its texts get, whichever record the
        // caller copied; the copy decides only for a window never titled.
        shown = ChatIconStateLocked(state, window).value_or(IconStateLocked(state, entry));
    }
    // The window is called without the lock, so a switch, a command or a key
    // may change the window's record (or publish another profile) between
    // the copy and the call, and its own repaint may land first. The record
    // the window's texts are sent by is looked at again after the call, and
    // the window shown that record when it differs: whoever changes a record
    // repaints after, so the last repaint shows what is in force.
    for (int round = 0; round < kMaxChatIconRounds; ++round) {
        windows->SetIcons(window, shown.icon);
        if (const WindowHandle input = windows->Child(window, kMessageInputControlId)) {
            windows->LimitText(input, shown.limit);
        }
        const std::lock_guard lock(state.mutex);
        const std::optional<ChatIconState> now = ChatIconStateLocked(state, window);
        if (!now || *now == shown) {
            break;
        }
        shown = *now;
    }
    return true;
}

}  // namespace zk
