/*
 * Holds the plugin's one shared state and the helpers that work on it: the list of titled chat
 * windows, the look-up of whom a chat's texts go to, the tying of windows to records, the profile
 * snapshot and the reset. RememberChatTitleLocked records a title, SendingContactLocked and
 * TitleContactLocked resolve it to a contact, and RematchChatWindowsLocked ties windows to records
 * and returns copies that the caller hands to UpdateChatIcon once the lock is released. Functions
 * named ...Locked expect the caller to hold the mutex; TakeProfile and ResetPluginState take it
 * themselves.
 */
#include "state/PluginState.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "common/Atoi.h"
#include "common/NeverDestroyed.h"
#include "state/ChatWindow.h"

namespace zk {

PluginState& TheState() {
    // Kept in a NeverDestroyed holder, so the state is not torn down by static destruction.
    static NeverDestroyed<PluginState> state;
    return state.get();
}

namespace {

// A template so that one search serves both the mutable list (erase in RememberChatTitleLocked)
// and the const one (ChatTitleLocked).
template <typename Titles>
auto FindChatTitle(Titles& titles, WindowHandle window) {
    return std::find_if(titles.begin(), titles.end(),
                        [window](const ChatTitle& title) { return title.window == window; });
}

}  // namespace

std::string RememberChatTitleLocked(PluginState& state, WindowHandle window, std::string key,
                                    bool namesContact, const std::vector<WindowHandle>& closed) {
    std::string before;
    // The window's earlier entry is removed so that the re-added one sits at the end as the
    // newest; its old sending key is kept to be returned.
    const auto it = FindChatTitle(state.chatTitles, window);
    if (it != state.chatTitles.end()) {
        before = std::move(it->sendingKey);
        state.chatTitles.erase(it);
    }
    // Only a full list is pruned: closed windows' entries go first, and if none of them was listed
    // the oldest entry at the front goes next.
    if (state.chatTitles.size() >= kMaxChatTitles) {
        std::erase_if(state.chatTitles, [&closed](const ChatTitle& title) {
            return std::find(closed.begin(), closed.end(), title.window) != closed.end();
        });
    }
    if (state.chatTitles.size() >= kMaxChatTitles) {
        state.chatTitles.erase(state.chatTitles.begin());
    }
    ChatTitle title{window, std::move(key), namesContact, {}};
    // A title that names no contact keeps an empty sendingKey and uin 0.
    if (namesContact) {
        ChatContact contact = SendingContactLocked(state, title.key);
        title.uin = contact.uin;
        title.sendingKey = std::move(contact.key);
    }
    state.chatTitles.push_back(std::move(title));
    return before;
}

std::vector<WindowHandle> ChatTitleWindowsLocked(const PluginState& state) {
    std::vector<WindowHandle> windows;
    windows.reserve(state.chatTitles.size());
    for (const ChatTitle& title : state.chatTitles) {
        windows.push_back(title.window);
    }
    return windows;
}

const ChatTitle* ChatTitleLocked(const PluginState& state, WindowHandle window) {
    const auto it = FindChatTitle(state.chatTitles, window);
    return it == state.chatTitles.end() ? nullptr : &*it;
}

ChatContact SendingContactLocked(const PluginState& state, const std::string& titleKey) {
    const std::string key = MatchChatKey(state.contacts, titleKey);
    const std::optional<ContactEntry> record = state.contacts.Find(key);
    // A record with a number decides; otherwise the key itself is parsed, so a title "123" with no
    // record gives number 123 (named false), and a key that parses to 0 gives an empty contact.
    const bool named = record && record->uin != 0;
    const std::uint32_t uin =
        named ? record->uin : static_cast<std::uint32_t>(ParseIntLikeAtoi(key));
    if (uin == 0) {
        return {};
    }
    return {uin, ContactKeyFor(uin), named};
}

ChatContact TitleContactLocked(const PluginState& state, const ChatTitle& title) {
    if (!title.namesContact) {
        return {};
    }
    // A number found once wins over the title's text, so a later rename in the address book does
    // not move the chat to another record.
    if (title.uin != 0) {
        return {title.uin, ContactKeyFor(title.uin), true};
    }
    return SendingContactLocked(state, title.key);
}

std::vector<ContactEntry> RematchChatWindowsLocked(PluginState& state) {
    // Newest title first: a record goes to the window titled last of those
    // naming it. An older one may be a closed chat of the same contact, whose
    // handle stays behind here and may sort either side of the open one's.
    std::vector<ContactEntry> changed;
    std::set<std::string> tied;
    for (auto title = state.chatTitles.rbegin(); title != state.chatTitles.rend(); ++title) {
        if (!title->namesContact) {
            continue;
        }
        ChatContact contact = TitleContactLocked(state, *title);
        title->uin = contact.uin;
        std::string key = std::move(contact.key);
        if (key != title->sendingKey) {
            // Its texts go by another record now: whatever that record holds,
            // the window shows its state.
            title->sendingKey = key;
            changed.push_back(WindowOnly(title->window));
        }
        // Skipped: no key, no record under it (the re-match creates none), or a newer title
        // already tied that record.
        if (key.empty() || !state.contacts.Find(key) || !tied.insert(key).second) {
            continue;
        }
        ContactEntry& record = state.contacts.FindOrCreate(key);
        // Only a real change is returned, so windows already tied are not repainted.
        if (record.chatWindow != title->window) {
            record.chatWindow = title->window;
            changed.push_back(record);
        }
    }
    return changed;
}

ProfileView TakeProfileLocked(const PluginState& state) {
    return {state.profileGeneration, state.keysDir, state.configPath, state.cipherGeneration};
}

ProfileView TakeProfile() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return TakeProfileLocked(state);
}

void ResetPluginState() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Clear();
    // Atomic, but written under the mutex like every other writer of "Active".
    state.pluginActive = 0;
    state.profileDir.clear();
    state.keysDir.clear();
    state.configPath.clear();
    state.addressBookPath.clear();
    state.profileGeneration = 0;
    state.cipherGeneration = 0;
    state.icons = {};
    state.neutralIconCaptured = false;
    state.replacedNeutralIcon = nullptr;
    state.settings = SettingsValues{};
    state.chatTitles.clear();
    state.socket = 0;
}

}  // namespace zk
