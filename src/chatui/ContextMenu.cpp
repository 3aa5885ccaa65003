#include "chatui/ContextMenu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "chatui/ChatUiTexts.h"
#include "contacts/ContactTable.h"
#include "crypto/CryptoTexts.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "intercept/PublicKeyMessage.h"
#include "intercept/SocketHooks.h"
#include "settings/PluginSettings.h"
#include "state/AppOperations.h"
#include "state/ChatWindow.h"
#include "state/PluginState.h"

namespace zk {

host::TrackPopupMenuFn g_underlyingTrackPopupMenu = nullptr;

static_assert(std::is_same_v<decltype(&TrackPopupMenuHook), host::TrackPopupMenuFn>);
static_assert(std::is_same_v<host::MenuHandle, MenuHandle>);

namespace {

// The decryption output: the clipboard copy decrypted, or passed through
// behind the marker of unencrypted text (at most 255 + 1999 characters).
constexpr std::size_t kDecryptionOutputSize = 4000;

// "Internet Explorer_Server" sits this many levels below its chat window.
constexpr int kBrowserControlDepth = 5;

struct ChatControlClass {
    std::string_view name;
    int depth;  // how many times the parent is taken to reach the chat window
};
constexpr std::array<ChatControlClass, 3> kChatControlClasses = {{
    {"RICHEDIT", 1},
    {"AfxWnd42s", 1},
    {"Internet Explorer_Server", kBrowserControlDepth},
}};

// Class names are compared as Windows compares them, without regard to case.
bool SameClassName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The contact a chat window's menu is about: the key of its record in the
// table and a copy of the record as it stood when the menu was built.
struct MenuContact {
    std::string key;
    ContactEntry record;
    // The chat window the menu was opened over.
    WindowHandle chat = nullptr;
    // The profile the menu was built on (PluginState::profileGeneration): a
    // command chosen after a switch published another changes nothing of it.
    std::uint64_t generation = 0;
};

// Which of the plugin's items made it into the menu: only those are the
// plugin's to carry out.
struct AppendedCommands {
    bool sendMyKey = false;
    bool dontEncrypt = false;
    bool decryptClipboard = false;

    bool Has(int command) const {
        return (command == ID_SEND_MY_KEY && sendMyKey) ||
               (command == ID_DONT_ENCRYPT && dontEncrypt) ||
               (command == ID_DECRYPT_CLIPBOARD && decryptClipboard);
    }
};

bool PluginActive() {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.pluginActive != 0;
}

// The contact of the chat window under the menu's point, when the point lies
// over a chat control and the window's title names a contact: the record a
// text typed in that chat is sent by, the one its padlock shows (made afresh,
// as a chat titled with a bare number makes it, when the table has none).
std::optional<MenuContact> ContactUnderMenu(int x, int y) {
    Windows* windows = CurrentPlatform().windows;
    if (windows == nullptr) {
        return std::nullopt;
    }
    const WindowHandle chat = ChatWindowOfControl(*windows, windows->AtPoint(x, y));
    if (chat == nullptr) {
        return std::nullopt;
    }
    const ChatKey title = ChatKeyFromTitle(windows->Title(chat));
    if (title.hasSemicolon) {
        return std::nullopt;
    }
    PluginState& state = TheState();
    ChatContact contact;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state.mutex);
        // The chat the window was found to be with when it was titled so, as
        // its padlock shows it. A window never titled through the hook (open
        // before the plugin came) is remembered now, as the hook would have:
        // once 1334 ties a record to it, later changes of whom its texts are
        // sent by (the address book, a switch) must reach its padlock too.
        const ChatTitle* remembered = ChatTitleLocked(state, chat);
        if (remembered == nullptr || remembered->key != title.key) {
            (void)RememberChatTitleLocked(state, chat, title.key, true);
            remembered = ChatTitleLocked(state, chat);
        }
        contact = TitleContactLocked(state, *remembered);
        generation = state.profileGeneration;
        if (contact.uin == 0) {
            return std::nullopt;
        }
        if (std::optional<ContactEntry> record = state.contacts.Find(contact.key)) {
            return MenuContact{std::move(contact.key), std::move(*record), chat, generation};
        }
    }
    // Reads the address book and the key file: outside the lock. The record
    // is stored only by a command chosen from the menu.
    KeyedContact fresh = FreshContact(contact.uin);
    return MenuContact{std::move(fresh.key), std::move(fresh.entry), chat, generation};
}

AppendedCommands AppendCommands(MenuHandle menu, const MenuContact& contact,
                                std::size_t clipboardLength) {
    AppendedCommands appended;
    Menus* menus = CurrentPlatform().menus;
    if (menus == nullptr) {
        return appended;
    }
    (void)menus->AppendSeparator(menu);
    appended.sendMyKey = menus->AppendItem(menu, ID_SEND_MY_KEY, texts::kSendMyKeyLabel, {});
    // Checked ("do not encrypt") unless messages to the contact are encrypted,
    // which takes both the switch and the contact's key.
    const bool encrypted = contact.record.encrypt && !contact.record.fingerprint.empty();
    appended.dontEncrypt = menus->AppendItem(menu, ID_DONT_ENCRYPT, DontEncryptLabel(contact.key),
                                             MenuItemState{.checked = !encrypted});
    // An encrypted message has at least 192 characters, exactly 192 when it
    // holds nothing; only a longer text can hold something to show.
    const bool decryptable =
        clipboardLength >= kShortestDecryptableClipboard && clipboardLength <= kClipboardCopyLength;
    appended.decryptClipboard =
        menus->AppendItem(menu, ID_DECRYPT_CLIPBOARD, texts::kDecryptClipboardLabel,
                          MenuItemState{.grayed = !decryptable});
    return appended;
}

void ShowMessage(const char* text) {
    if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
        boxes->Show(text);
    }
}

void ShowCaptionedMessage(const std::string& text, const char* caption) {
    if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
        boxes->ShowCaptioned(text, caption);
    }
}

// The messenger's underlying send in the key store's shape (the hooked
// functions use the standard calling convention, the key store does not).
// Command 1333: the user's own public key goes to the contact directly on the
// messenger's socket. Every failure is told here, so that a key that never
// left is not taken for sent.
void SendMyKey(const MenuContact& contact) {
    // A record without a number (an empty one) names nobody: nothing goes to
    // number 0.
    if (contact.record.uin == 0) {
        ShowMessage(texts::kNoContactNumber);
        return;
    }
    SocketHandle socket = 0;
    {
        PluginState& state = TheState();
        const std::lock_guard lock(state.mutex);
        socket = state.socket;
    }
    switch (SendOwnPublicKey(contact.record.uin, g_underlyingSend, socket)) {
        case SendKeyResult::kSent:
            break;
        case SendKeyResult::kNoPublicKeyFile:
            ShowMessage(texts::kCannotOpenPublicKey);
            break;
        case SendKeyResult::kKeyFileUnusable:
            ShowMessage(texts::kOwnKeyFileUnusable);
            break;
        case SendKeyResult::kSendFailed:
            ShowMessage(texts::kSendKeyFailed);
            break;
    }
}

// Command 1334. The user chose the switch the item showed the other way: the
// copy taken when the menu was built is what the user saw. The menu is modal,
// and so is the warning, so the packet hooks may have changed the record
// meanwhile (a key arrived, the chat was retitled): only the switch is
// written into the record as it stands now, so nothing they stored is lost.
// Should the key have gone from the table, the copy is stored under it again.
// The key the chat's texts are sent by now: the contact may have been renamed
// in the address book while the menu was open, its record moved to the new
// name. The caller holds the state's mutex.
std::string SendingKeyNowLocked(const MenuContact& contact) {
    return contact.record.uin != 0 ? ContactKeyFor(contact.record.uin) : contact.key;
}

void ToggleEncryption(const MenuContact& contact) {
    PluginState& state = TheState();
    bool encrypt = !contact.record.encrypt;
    bool keyHeld = false;
    {
        const std::lock_guard lock(state.mutex);
        const std::optional<ContactEntry> current =
            state.contacts.Find(SendingKeyNowLocked(contact));
        keyHeld = !(current ? current->fingerprint : contact.record.fingerprint).empty();
    }
    if (!keyHeld) {
        // Without the contact's key nothing can be encrypted to it.
        encrypt = false;
        ShowCaptionedMessage(texts::kNoContactKeyText, texts::kNoContactKeyCaption);
        (void)ShowNotification(texts::kNoContactKeyNotice);
    }
    ContactEntry stored;
    {
        const std::lock_guard lock(state.mutex);
        // The menu showed the left profile's switch: nothing of it applies to
        // the profile published since.
        if (state.profileGeneration != contact.generation) {
            return;
        }
        const std::string key = SendingKeyNowLocked(contact);
        if (std::optional<ContactEntry> current = state.contacts.Find(key)) {
            stored = std::move(*current);
        } else {
            stored = contact.record;
            stored.name = key;
        }
        stored.encrypt = encrypt;
        if (stored.chatWindow == nullptr) {
            stored.chatWindow = contact.chat;
        }
        state.contacts.Store(key, stored);
    }
    // The icon goes to the chat of the menu, and to the window that the
    // record holds if that is another.
    ContactEntry shown = stored;
    shown.chatWindow = contact.chat;
    (void)UpdateChatIcon(std::move(shown));
    if (stored.chatWindow != contact.chat) {
        (void)UpdateChatIcon(stored);
    }
    if (SaveProfileSettings(contact.generation) == SaveResult::kCannotWrite) {
        ShowMessage(std::string(kCannotWriteSettingsText).c_str());
    }
}

// The text without the blanks, tabs and line breaks around it. An encrypted
// text holds none (it is Base64 alone), but a copy from a chat or an editor
// often brings its line break along.
std::string_view TrimWhiteSpace(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kWhiteSpace) + 1 - begin);
}

// Command 1335: the clipboard's text, trimmed of surrounding white space,
// decrypted with the user's own key pair (UIN 1). A text that is no message to
// the user comes back behind the marker of unencrypted text, and is shown as
// such.
void DecryptClipboard(const std::string& clipboard) {
    std::array<char, kDecryptionOutputSize> output{};
    const int length = DecryptMessage(TrimWhiteSpace(clipboard), output, kOwnKeyUin);
    if (length <= 0) {
        return;
    }
    // The output is a C string, or fills the buffer when cut.
    const auto end = std::find(output.begin(), output.end(), '\0');
    const std::string text(output.begin(), end);
    ShowCaptionedMessage(text, texts::kDecryptedClipboardCaption);
}

}  // namespace

WindowHandle ChatWindowOfControl(Windows& windows, WindowHandle control) {
    if (control == nullptr) {
        return nullptr;
    }
    const std::string className = windows.ClassName(control);
    for (const ChatControlClass& chatClass : kChatControlClasses) {
        if (!SameClassName(className, chatClass.name)) {
            continue;
        }
        WindowHandle window = control;
        for (int i = 0; i < chatClass.depth && window != nullptr; ++i) {
            window = windows.Parent(window);
        }
        return window;
    }
    return nullptr;
}

std::string ClipboardCopy() {
    std::string text;
    Clipboard* clipboard = CurrentPlatform().clipboard;
    if (clipboard == nullptr || !clipboard->GetText(text)) {
        return std::string();
    }
    // CF_TEXT ends at its first NUL.
    const std::size_t end = text.find('\0');
    if (end != std::string::npos) {
        text.resize(end);
    }
    if (text.size() > kClipboardCopyLength) {
        text.resize(kClipboardCopyLength);
    }
    return text;
}

// The label has room for 99 characters, so the key for 84. A longer key (a
// long display name, or a title without a number) is cut to fit and ends in
// "..." to show that it was cut: the item stays of a usable width, and the
// command acts on the whole key, not on the label.
std::string DontEncryptLabel(std::string_view contactKey) {
    constexpr std::string_view kEllipsis = "...";
    std::string label = texts::kDontEncryptLabelPrefix;
    const std::size_t room = kDontEncryptLabelLength - label.size();
    if (contactKey.size() <= room) {
        label += contactKey;
    } else {
        label += contactKey.substr(0, room - kEllipsis.size());
        label += kEllipsis;
    }
    return label;
}

int ZK_STDCALL TrackPopupMenuHook(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                                  WindowHandle owner, const host::PopupRect* rect) {
    const host::TrackPopupMenuFn underlying = g_underlyingTrackPopupMenu;
    if (underlying == nullptr) {
        return 0;
    }
    std::optional<MenuContact> contact;
    AppendedCommands appended;
    std::string clipboard;
    // Without TPM_RETURNCMD the choice would go to the owner window as a
    // command message that only the messenger sees; the plugin's items would
    // do nothing, so they are not offered.
    if ((flags & kTpmReturnCmd) != 0 && PluginActive()) {
        contact = ContactUnderMenu(x, y);
        if (contact) {
            clipboard = ClipboardCopy();
            appended = AppendCommands(menu, *contact, clipboard.size());
        }
    }
    // The items stay in the menu after it has closed, as the messenger made
    // it; the messenger discards its menu itself.
    const int chosen = underlying(menu, flags, x, y, reserved, owner, rect);
    if (!contact || !appended.Has(chosen)) {
        return chosen;
    }
    switch (chosen) {
        case ID_SEND_MY_KEY:
            SendMyKey(*contact);
            break;
        case ID_DONT_ENCRYPT:
            ToggleEncryption(*contact);
            break;
        case ID_DECRYPT_CLIPBOARD:
            DecryptClipboard(clipboard);
            break;
        default:
            break;
    }
    // The messenger has no command of that number to carry out.
    return 0;
}

}  // namespace zk
