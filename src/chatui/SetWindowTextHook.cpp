#include "chatui/SetWindowTextHook.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The remembered chat windows that have closed, when the remembered titles
// are full and room must be made. Looked at without the lock: a window's
// existence is asked of the window system.
std::vector<WindowHandle> ClosedChatWindows(Windows& windows) {
    PluginState& state = TheState();
    std::vector<WindowHandle> remembered;
    {
        const std::lock_guard lock(state.mutex);
        if (state.chatTitles.size() < kMaxChatTitles) {
            return {};
        }
        remembered = ChatTitleWindowsLocked(state);
    }
    std::erase_if(remembered, [&windows](WindowHandle window) { return windows.Exists(window); });
    return remembered;
}

void TrackChatWindowTitle(WindowHandle window, const char* text) {
    if (text == nullptr || !IsChatWindowClass(window)) {
        return;
    }
    const ChatKey title = ChatKeyFromTitle(text);
    const std::vector<WindowHandle> closed = ClosedChatWindows(*CurrentPlatform().windows);
    PluginState& state = TheState();
    // The window is remembered with its title's key: a record that appears
    // later (a contact-list change, a switch, a key) is tied to it then. It
    // is tied to the record its texts will be sent by, the record the
    // padlock shows. A title whose key names no number leaves no empty record
    // behind, which would otherwise keep the window from its contact's record
    // for good; one with a ';' (a conference) names no contact at all.
    ChatContact contact;
    bool known = false;
    bool wasChat = false;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state.mutex);
        wasChat =
            !RememberChatTitleLocked(state, window, title.key, !title.hasSemicolon, closed).empty();
        if (!title.hasSemicolon) {
            contact = SendingContactLocked(state, title.key);
        }
        if (!contact.key.empty() && state.contacts.Find(contact.key)) {
            state.contacts.FindOrCreate(contact.key).chatWindow = window;
            known = true;
        }
        generation = state.profileGeneration;
    }
    if (!known && contact.uin != 0 && !contact.named) {
        // A bare-number title: the number's record is made afresh. Reads the
        // address book and the key file: outside the lock. The number's
        // contact may have a record under its name already (a bare-number
        // title of a named contact): that record, with the switch the user
        // set, gets the window and is not made afresh. (A title naming a
        // record whose number the address book now names otherwise, or not
        // at all, makes nothing: the window shows that no record of the
        // number is in force, and the menu offers the number's commands.)
        const KeyedContact fresh = FreshContact(contact.uin);
        const std::lock_guard lock(state.mutex);
        if (state.profileGeneration == generation) {
            if (!state.contacts.Find(fresh.key)) {
                state.contacts.Store(fresh.key, fresh.entry);
            }
            state.contacts.FindOrCreate(fresh.key).chatWindow = window;
            known = true;
        }
    }
    if (!known && !wasChat) {
        return;  // no contact, before or now: the window keeps its own icon
    }
    // The window shows the state of the record its texts are sent by; a
    // window retitled for a chat without one (a conference, a name without a
    // record) loses the padlock of the chat it showed before.
    UpdateChatIcon(WindowOnly(window));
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
