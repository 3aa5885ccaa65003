#include "chatui/SetWindowTextHook.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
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
    // The window is remembered with its title's key: a record that appears
    // later (a contact-list change, a switch, a key) is tied to it then. A
    // title whose key names no record leaves no empty record behind, which
    // would otherwise keep the window from its contact's record for good.
    std::string key;
    bool known = false;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state.mutex);
        RememberChatTitleLocked(state, window, title.key);
        key = MatchChatKey(state.contacts, title.key);
        if (state.contacts.Find(key)) {
            state.contacts.FindOrCreate(key).chatWindow = window;
            known = true;
        }
        generation = state.profileGeneration;
    }
    if (!known) {
        const std::int32_t number = ParseIntLikeAtoi(key);
        if (number != 0) {
            // Reads the address book and the key file: outside the lock. The
            // number's contact may have a record under its name already (a
            // bare-number title of a named contact): that record, with the
            // switch the user set, gets the window and is not made afresh.
            const KeyedContact fresh = FreshContact(static_cast<std::uint32_t>(number));
            const std::lock_guard lock(state.mutex);
            if (state.profileGeneration == generation) {
                if (!state.contacts.Find(fresh.key)) {
                    state.contacts.Store(fresh.key, fresh.entry);
                }
                key = fresh.key;
                state.contacts.FindOrCreate(key).chatWindow = window;
                known = true;
            }
        }
    }
    if (!known) {
        return;  // no record: the window keeps its own icon
    }
    ContactEntry copy;
    {
        const std::lock_guard lock(state.mutex);
        copy = state.contacts.Find(key).value_or(ContactEntry{});
    }
    copy.chatWindow = window;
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
