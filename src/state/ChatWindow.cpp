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
// answers first still shows its own icon.
void CaptureNeutralIcon(Windows& windows, WindowHandle window) {
    PluginState& state = TheState();
    {
        const std::lock_guard lock(state.mutex);
        if (state.neutralIconCaptured) {
            return;
        }
    }
    const IconHandle icon = windows.SmallIcon(window);
    const std::lock_guard lock(state.mutex);
    if (!state.neutralIconCaptured) {
        // From here on the slot holds the messenger's icon, which the plugin
        // must not destroy at exit; the resource icon it replaces is kept
        // aside for release.
        state.replacedNeutralIcon = state.icons[kIconNeutral];
        state.icons[kIconNeutral] = icon;
        state.neutralIconCaptured = true;
    }
}

}  // namespace

bool UpdateChatIcon(ContactEntry entry) {
    Windows* windows = CurrentPlatform().windows;
    const WindowHandle window = entry.chatWindow;
    if (windows == nullptr || window == nullptr || !windows->Exists(window)) {
        return true;
    }
    CaptureNeutralIcon(*windows, window);

    IconHandle icon = nullptr;
    int limit = kPlainInputLimit;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        if (!entry.fingerprint.empty() && state.pluginActive != 0) {
            if (entry.encrypt) {
                icon = state.icons[kIconEncrypted];
                limit = kEncryptedInputLimit;
            } else {
                icon = state.icons[kIconUnencrypted];
            }
        } else {
            icon = state.icons[kIconNeutral];
        }
    }

    windows->SetIcons(window, icon);
    if (const WindowHandle input = windows->Child(window, kMessageInputControlId)) {
        windows->LimitText(input, limit);
    }
    return true;
}

}  // namespace zk
