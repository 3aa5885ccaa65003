#include "chatui/SetWindowTextHook.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/Atoi.h"
#include "contacts/ContactTable.h"
#include "state/ChatWindow.h"
#include "state/PluginState.h"
#include "state/SharedContacts.h"

namespace zk {

SetWindowTextFn g_underlyingSetWindowText = nullptr;

namespace {

bool IsChatWindowClass(WindowHandle window) {
    Windows* windows = CurrentPlatform().windows;
    return windows != nullptr && windows->ClassName(window) == kChatWindowClass;
}

}  // namespace

void TrackChatWindowTitle(WindowHandle window, const char* text) {
    if (text == nullptr || !IsChatWindowClass(window)) {
        return;
    }
    const ChatKey title = ChatKeyFromTitle(text);
    if (title.hasSemicolon) {
        return;
    }
    PluginState& state = TheState();
    std::string key;
    bool known = false;
    {
        const std::lock_guard lock(state.mutex);
        key = MatchChatKey(state.contacts, title.key);
        if (state.contacts.Find(key)) {
            state.contacts.FindOrCreate(key).chatWindow = window;
            known = true;
        }
    }
    if (!known) {
        const std::int32_t number = ParseIntLikeAtoi(key);
        if (number != 0) {
            // Reads the address book and the key file: outside the lock.
            RefreshContact(static_cast<std::uint32_t>(number));
            const std::lock_guard lock(state.mutex);
            state.contacts.FindOrCreate(key).chatWindow = window;
        }
    }
    ContactEntry copy;
    {
        const std::lock_guard lock(state.mutex);
        copy = state.contacts.FindOrCreate(key);
    }
    UpdateChatIcon(std::move(copy));
}

int ZK_STDCALL SetWindowTextHook(WindowHandle window, const char* text) {
    TrackChatWindowTitle(window, text);
    // The title is never blocked: the underlying function runs in every case,
    // after the icon has been set.
    if (g_underlyingSetWindowText == nullptr) {
        return 0;
    }
    return g_underlyingSetWindowText(window, text);
}

}  // namespace zk
