/*
 * Puts the messenger's front end on the desktop layer. Chat windows are desktop windows with the
 * messenger's own icons, and their titles, context menu and message boxes go through the
 * import-table calls. Queries read back what the desktop recorded as shown: boxes, menus, notices
 * and the clipboard. Plugins load either through a host library found with dlsym, which then
 * answers for names, errors, menu items and hooks, or by opening each .so directly, which leaves
 * only a count and the failures. A WindowId is a desktop::Window's pointer value cast to an
 * integer and back.
 */
#include "messenger/posix/DesktopFrontEnd.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

// LeakSanitizer runs with AddressSanitizer (gcc announces it with
// __SANITIZE_ADDRESS__, clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define ZK_LEAK_CHECK_BEFORE_UNLOAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_LEAK_CHECK_BEFORE_UNLOAD 1
#endif
#endif
#if defined(ZK_LEAK_CHECK_BEFORE_UNLOAD)
#include <sanitizer/lsan_interface.h>
#endif

#include "messenger/CommandWords.h"
#include "messenger/LineProtocol.h"
#include "messenger/posix/ImportTable.h"

namespace zk::testbed::messenger {
namespace {

// The chat window as the plugin finds it.
constexpr const char* kChatClass = "#32770";
constexpr const char* kHistoryClass = "RICHEDIT";
constexpr const char* kInputClass = "Edit";
// The ids OpenChatWindow gives the two controls, by which desktop::Child finds them again.
constexpr int kHistoryControlId = 1021;
constexpr int kInputControlId = 1022;

// The messenger's own icons, as resources of the module "messenger": the small
// one is what a chat window shows before any plugin changes it.
constexpr const char* kOwnModule = "messenger";
// DescribeIconText reports the messenger's small icon as "neutral" and any other of its icons as
// "messenger:" followed by the id, for example "messenger:129" for the big one.
constexpr int kChatSmallIconId = 128;
constexpr int kChatBigIconId = 129;

// The chat history's context menu (Windows-1250 texts).
constexpr int kCommandCopy = 57634;       // "Kopiuj": copy
// Only Copy is acted on after the menu closes; Select all is just returned.
constexpr int kCommandSelectAll = 57642;  // "Zaznacz wszystko": select all
// Where the pointer is when the user right-clicks, in screen coordinates.
constexpr int kClickX = 200;
// Handed to CallTrackPopupMenu as the menu's position; the cursor itself is placed by MoveCursor.
constexpr int kClickY = 150;

// How long a dialog command waits: for a dialog to open, and for the
// dialog's thread to handle an input.
constexpr int kDialogWaitMs = 10000;

desktop::Window AsWindow(WindowId window) {
    return reinterpret_cast<desktop::Window>(window);
}

WindowId IdOf(desktop::Window window) {
    return reinterpret_cast<WindowId>(window);
}

// Accepts 1 through INT64_MAX, so "0", a negative or a non-number gives null. A parsed value is
// not checked against existing windows; ParseDialog does that through DialogTemplateId.
desktop::Window ParseWindow(const std::string& word) {
    long long value = 0;
    if (!ParseInt(word, 1, INT64_MAX, value)) {
        return nullptr;
    }
    return reinterpret_cast<desktop::Window>(static_cast<std::uintptr_t>(value));
}

// Gives "none" for no icon, "destroyed" when the desktop no longer describes it, and the bare
// resource id for a module other than the messenger.
std::string DescribeIconText(desktop::Icon icon) {
    if (icon == nullptr) {
        return "none";
    }
    const auto info = desktop::DescribeIcon(icon);
    if (!info) {
        return "destroyed";
    }
    if (info->owner == kOwnModule) {
        return info->resourceId == kChatSmallIconId
                   ? "neutral"
                   : "messenger:" + std::to_string(info->resourceId);
    }
    return std::to_string(info->resourceId);
}

ShownBox AsShownBox(const desktop::MessageBoxRecord& box) {
    return ShownBox{box.text, box.caption, box.type, box.answer};
}

}  // namespace

// The two icons are created once and shared by every chat window this front end opens.
DesktopFrontEnd::DesktopFrontEnd(GuiLoop& loop, std::string commandLine)
    : m_loop(loop),
      m_commandLine(std::move(commandLine)),
      m_smallIcon(desktop::CreateIcon(kOwnModule, kChatSmallIconId)),
      m_bigIcon(desktop::CreateIcon(kOwnModule, kChatBigIconId)) {}

// ---- Windows ----------------------------------------------------------------------

ChatWindows DesktopFrontEnd::OpenChatWindow(const std::string& title) {
    // The window is complete, with its icons and controls, before the
    // messenger titles it; the title goes through the import table.
    const desktop::Window dialog = desktop::CreateWindow(kChatClass, "");
    desktop::SetIcon(dialog, desktop::IconSize::kSmall, m_smallIcon);
    desktop::SetIcon(dialog, desktop::IconSize::kBig, m_bigIcon);
    ChatWindows chat;
    chat.dialog = IdOf(dialog);
    // The controls are children of the dialog with fixed ids, which is how TextLimit later finds
    // them.
    chat.history = IdOf(desktop::CreateWindow(kHistoryClass, "", dialog, kHistoryControlId));
    chat.input = IdOf(desktop::CreateWindow(kInputClass, "", dialog, kInputControlId));
    (void)CallSetWindowText(dialog, title.c_str());
    return chat;
}

void DesktopFrontEnd::DestroyWindow(WindowId window) {
    desktop::DestroyWindow(AsWindow(window));
}

bool DesktopFrontEnd::IsWindow(WindowId window) {
    return desktop::IsWindow(AsWindow(window));
}

std::string DesktopFrontEnd::WindowText(WindowId window) {
    return desktop::WindowText(AsWindow(window));
}

int DesktopFrontEnd::SetWindowTextThroughImports(WindowId window, const std::string& text) {
    return CallSetWindowText(AsWindow(window), text.c_str());
}

std::optional<std::string> DesktopFrontEnd::DescribeIcon(WindowId window, bool big,
                                                         std::string& /*error*/) {
    return DescribeIconText(desktop::GetIcon(
        AsWindow(window), big ? desktop::IconSize::kBig : desktop::IconSize::kSmall));
}

std::optional<long> DesktopFrontEnd::TextLimit(WindowId window, int controlId, std::string& error) {
    // A window that has no such control yields "no control N" instead of a limit.
    const desktop::Window control = desktop::Child(AsWindow(window), controlId);
    if (!desktop::IsWindow(control)) {
        error = "no control " + std::to_string(controlId);
        return std::nullopt;
    }
    return desktop::TextLimit(control);
}

int DesktopFrontEnd::TypeText(WindowId control, const std::string& text) {
    return desktop::TypeText(AsWindow(control), text);
}

void DesktopFrontEnd::AppendText(WindowId control, const std::string& text) {
    (void)desktop::AppendText(AsWindow(control), text);
}

int DesktopFrontEnd::ShowHistoryMenu(const ChatWindows& chat, bool overInput) {
    // The cursor is moved over the input or the history, whichever the command names.
    desktop::MoveCursor(AsWindow(overInput ? chat.input : chat.history));
    const desktop::Menu menu = desktop::CreatePopupMenu();
    desktop::AppendMenu(menu, desktop::kMfString, kCommandCopy, "Kopiuj");
    desktop::AppendMenu(menu, desktop::kMfString, kCommandSelectAll, "Zaznacz wszystko");
    // The messenger asks for the chosen command to be returned.
    const int chosen = CallTrackPopupMenu(menu, desktop::kTpmReturnCmd | desktop::kTpmRightButton,
                                          kClickX, kClickY, 0, AsWindow(chat.dialog), nullptr);
    // The menu is destroyed before the choice is handled, whatever was chosen.
    desktop::DestroyMenu(menu);
    if (chosen == kCommandCopy) {
        // Copies the history's whole text, not a selection.
        desktop::SetClipboardText(desktop::WindowText(AsWindow(chat.history)));
    }
    return chosen;
}

int DesktopFrontEnd::MessageBoxThroughImports(WindowId owner, const std::string& text,
                                              const std::optional<std::string>& caption,
                                              unsigned type) {
    // A missing caption is passed as null rather than as an empty string.
    return CallMessageBox(AsWindow(owner), text.c_str(), caption ? caption->c_str() : nullptr,
                          type);
}

// ---- What the user was shown ------------------------------------------------------------

std::optional<ShownBox> DesktopFrontEnd::HeldBox() {
    const auto held = desktop::HeldMessageBox();
    return held ? std::optional(AsShownBox(*held)) : std::nullopt;
}

std::optional<ShownMenu> DesktopFrontEnd::LastMenu() {
    // Only the most recent popup is reported, with its chosen command and each item's separator,
    // checked and grayed flags.
    const auto popups = desktop::ShownPopups();
    if (popups.empty()) {
        return std::nullopt;
    }
    ShownMenu menu;
    menu.chosen = popups.back().chosen;
    for (const auto& item : popups.back().items) {
        menu.items.push_back(ShownMenuItem{static_cast<unsigned>(item.id), item.label,
                                           item.IsSeparator(), item.IsChecked(), item.IsGrayed()});
    }
    return menu;
}

std::vector<ShownBox> DesktopFrontEnd::Boxes() {
    std::vector<ShownBox> boxes;
    for (const auto& box : desktop::ShownMessageBoxes()) {
        boxes.push_back(AsShownBox(box));
    }
    return boxes;
}

std::vector<RecordedNotice> DesktopFrontEnd::Notices() {
    std::vector<RecordedNotice> notices;
    for (const auto& notice : desktop::ShownNotices()) {
        notices.push_back(RecordedNotice{notice.source, notice.text, notice.arguments});
    }
    return notices;
}

bool DesktopFrontEnd::GetClipboardText(std::string& text) {
    return desktop::GetClipboardText(text);
}

bool DesktopFrontEnd::SetClipboardText(const std::string& text) {
    return desktop::SetClipboardText(text);
}

bool DesktopFrontEnd::ClearClipboard() {
    desktop::ClearClipboard();
    // The desktop's clipboard calls give no result here, so success is always reported.
    return true;
}

bool DesktopFrontEnd::HoldClipboard(bool held) {
    desktop::HoldClipboard(held);
    return true;
}

// ---- Libraries, the host and its plugins ---------------------------------------------

void* DesktopFrontEnd::LoadLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here instead of at its first
    // call; RTLD_LOCAL keeps each library's symbols from serving the next one loaded.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        // The path stands in as the reason when dlerror has none.
        error = why != nullptr ? why : path;
    }
    return library;
}

void DesktopFrontEnd::FreeLibrary(void* library) {
    dlclose(library);
}

bool DesktopFrontEnd::LoadHost(const std::string& path, std::string& error) {
    void* library = LoadLibrary(path, error);
    if (library == nullptr) {
        error = "cannot load the host: " + error;
        return false;
    }
    // The accessor is found by name and then called. A missing export and a null result both end
    // in the same "is not the testbed's host" error.
    auto accessor = reinterpret_cast<HostControlAccessor>(dlsym(library, kHostControlExport));
    m_host = accessor != nullptr ? accessor() : nullptr;
    if (m_host == nullptr) {
        error = path + " is not the testbed's host";
        return false;
    }
    // The host receives the import table, its entry count and the rebuilt command line.
    m_host->Attach(Imports(), kImportCount, m_commandLine);
    return true;
}

void DesktopFrontEnd::LoadPlugins(const std::optional<std::string>& folder) {
    // No folder means no plugins, in either mode.
    if (!folder) {
        return;
    }
    if (m_host != nullptr) {
        m_host->LoadPlugins(*folder);
        // With a host, the host loads the folder and its failures are only printed here;
        // PluginErrors asks the host for them again later.
        for (const auto& why : m_host->PluginErrors()) {
            (void)std::fprintf(stderr, "zk-messenger: plugin not loaded: %s\n", why.c_str());
        }
        return;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code form does not throw: a folder that cannot be opened, or an iteration error,
    // ends the listing and leaves what was found so far.
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".so") {
            files.push_back(it->path());
        }
    }
    // Sorting makes the load order the path order, whatever order the directory lists them in.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string why;
        if (void* handle = LoadLibrary(file, why)) {
            m_directPlugins.push_back(handle);
        } else {
            // The file's name and the quoted reason are kept for PluginErrors; the full reason
            // also goes to stderr.
            m_directFailures.push_back(PluginLoadError{file.filename().string(), Quote(why)});
            (void)std::fprintf(stderr, "zk-messenger: plugin not loaded: %s\n", why.c_str());
        }
    }
}

void DesktopFrontEnd::UnloadPlugins() {
#if defined(ZK_LEAK_CHECK_BEFORE_UNLOAD)
    // The leak check runs now, while the plugins are still loaded, and not at
    // the end of the process. A plugin may keep memory for the life of the
    // process through its globals; once the library is unmapped nothing points
    // at that memory any more and the end-of-process check would call it a
    // leak. Checked here, it is reachable, real leaks are still found (and
    // their frames in the plugin still have names), and a leak fails the run
    // with LeakSanitizer's exit status.
    __lsan_do_leak_check();
#endif
    if (m_host != nullptr) {
        m_host->UnloadPlugins();
    }
    // Libraries loaded directly are closed in the reverse of their load order.
    while (!m_directPlugins.empty()) {
        dlclose(m_directPlugins.back());
        m_directPlugins.pop_back();
    }
}

bool DesktopFrontEnd::ReloadPlugins(const std::optional<std::string>& folder) {
    // Reload needs a host; plugins opened directly cannot be reloaded, and false says so.
    if (m_host == nullptr || !folder) {
        return false;
    }
    // The host unloads its plugins first, and LoadPlugins then takes the host branch again with
    // the folder.
    m_host->UnloadPlugins();
    LoadPlugins(folder);
    return true;
}

std::vector<std::string> DesktopFrontEnd::Plugins() {
    // Without a host no names are known, so the list holds one empty string for each library
    // loaded directly.
    return m_host != nullptr ? m_host->Plugins() : std::vector<std::string>(m_directPlugins.size());
}

std::vector<PluginLoadError> DesktopFrontEnd::PluginErrors() {
    if (m_host == nullptr) {
        return m_directFailures;
    }
    std::vector<PluginLoadError> errors;
    for (const auto& why : m_host->PluginErrors()) {
        // The host gives only words for a failure, so "-" fills the second field.
        errors.push_back(PluginLoadError{why, "-"});
    }
    return errors;
}

std::vector<PluginMenuEntry> DesktopFrontEnd::PluginMenu() {
    std::vector<PluginMenuEntry> entries;
    for (const auto& item : m_host->MenuItems()) {
        // A menu entry is checked when the host's flags carry kMenuChecked.
        entries.push_back(PluginMenuEntry{item.label, (item.flags & host::kMenuChecked) != 0});
    }
    return entries;
}

bool DesktopFrontEnd::ChoosePluginMenuItem(const std::string& label, int value, int& result,
                                           std::string& /*error*/) {
    return m_host->ChooseMenuItem(label, value, result);
}

std::vector<HookEntry> DesktopFrontEnd::Hooks() {
    std::vector<HookEntry> hooks;
    for (const auto& hook : m_host->Hooks()) {
        hooks.push_back(HookEntry{hook.module, hook.function});
    }
    return hooks;
}

void DesktopFrontEnd::ReportProfile(const std::string& profileDir) {
    if (m_host != nullptr) {
        m_host->ReportProfile(profileDir);
    }
}

void DesktopFrontEnd::ReportBuddyListChange() {
    if (m_host != nullptr) {
        m_host->ReportBuddyListChange();
    }
}

// ---- Files --------------------------------------------------------------------------

bool DesktopFrontEnd::MakeProfileFolder(const std::string& word, std::string& folder,
                                        std::string& error) {
    std::error_code failure;
    // A relative word is made absolute against the current directory and normalized, so "a/../b"
    // becomes the current directory followed by "b".
    const std::filesystem::path absolute =
        std::filesystem::absolute(word, failure).lexically_normal();
    if (failure || absolute.empty()) {
        error = "cannot use " + word + " as profile";
        return false;
    }
    std::filesystem::path clean = absolute;
    if (!clean.has_filename()) {
        clean = clean.parent_path();  // "/a/b/" names the directory "/a/b"
    }
    // Missing parents are created as well, and a directory that already exists is not an error.
    std::filesystem::create_directories(clean, failure);
    if (failure) {
        error = "cannot create " + clean.string() + ": " + failure.message();
        return false;
    }
    folder = clean.string();
    return true;
}

std::string DesktopFrontEnd::QuotePath(const std::string& path) {
    return Quote(path);
}

// ---- Its own commands ---------------------------------------------------------------

std::optional<std::string> DesktopFrontEnd::ExecuteOwn(const std::vector<std::string>& words) {
    // Expects at least one word; nullopt for any command other than dialogs and dialog.
    if (words[0] == "dialogs") {
        return Dialogs(words);
    }
    if (words[0] == "dialog") {
        return Dialog(words);
    }
    return std::nullopt;
}

// ---- The plugins' dialogs ---------------------------------------------------------------

namespace {

// A dialog that a word names: a shown dialog of the desktop.
desktop::Window ParseDialog(const std::string& word) {
    const desktop::Window window = ParseWindow(word);
    // A window counts as a dialog only when the desktop gives it a nonzero template id.
    return desktop::DialogTemplateId(window) != 0 ? window : nullptr;
}

// A control of `dialog` that a word names (its identifier); null when the
// dialog has none such.
desktop::Window ParseControl(desktop::Window dialog, const std::string& word) {
    long long id = 0;
    // Any 32-bit id is accepted, negatives included. The control must also be of a kind the
    // desktop knows; otherwise the result is null.
    if (!ParseInt(word, INT32_MIN, INT32_MAX, id)) {
        return nullptr;
    }
    const desktop::Window control = desktop::Child(dialog, static_cast<int>(id));
    return desktop::KindOf(control) ? control : nullptr;
}

std::string InputError(const desktop::InputResult& result, const std::string& control) {
    switch (result.outcome) {
        case desktop::InputOutcome::kHandled:
            break;
        case desktop::InputOutcome::kNoDialog:
            return "the dialog is not open";
        case desktop::InputOutcome::kDialogDisabled:
            return "the dialog is disabled";
        case desktop::InputOutcome::kNoControl:
            return "the dialog has no control " + control;
        case desktop::InputOutcome::kControlDisabled:
            return "control " + control + " is disabled";
        case desktop::InputOutcome::kReadOnly:
            return "control " + control + " is read-only";
        case desktop::InputOutcome::kNotApplicable:
            return "control " + control + " does not take that input";
        case desktop::InputOutcome::kNoEntry:
            return "control " + control + " has no such entry";
        case desktop::InputOutcome::kNoCloseBox:
            return "the dialog has no close box";
        case desktop::InputOutcome::kTimedOut:
            // The wait is given in whole seconds: 10000 ms gives "within 10 s".
            return "the dialog did not handle the input within " +
                   std::to_string(kDialogWaitMs / 1000) + " s";
    }
    // Reached only for kHandled, which callers never pass on as an error.
    return "";
}

std::string RectText(const desktop::Rect& rect) {
    return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
           std::to_string(rect.right) + " " + std::to_string(rect.bottom);
}

}  // namespace

// The answer is the count of shown dialogs, then for each one its handle, template id and enabled
// state.
std::string DesktopFrontEnd::Dialogs(const std::vector<std::string>& words) {
    if (words.size() != 1) {
        return Error("usage: dialogs");
    }
    const auto dialogs = desktop::ShownDialogs();
    std::string answer = std::to_string(dialogs.size());
    for (const auto& dialog : dialogs) {
        answer += " " + HandleText(dialog.window) + " " + std::to_string(dialog.templateId) + " " +
                  (dialog.enabled ? "enabled" : "disabled");
    }
    return Ok(answer);
}

std::string DesktopFrontEnd::Dialog(const std::vector<std::string>& words) {
    static const char* const kUsage =
        "usage: dialog wait TEMPLATE [MS] | dialog text|enabled|rect D [ID] | "
        "dialog checked|list|chosen|limit|image D ID | dialog focus D | "
        "dialog click|clear D ID | dialog type|choose D ID TEXT | dialog key D enter|escape | "
        "dialog close D";
    // Every form has at least the verb and a dialog or template word.
    if (words.size() < 3) {
        return Error(kUsage);
    }
    const std::string& what = words[1];
    if (what == "wait") {
        long long templateId = 0;
        long long timeoutMs = kDialogWaitMs;
        // The template must be 1 through 0xFFFF and the optional timeout 0 through 600000 ms,
        // kDialogWaitMs when absent; a fifth word is refused.
        if (words.size() > 4 || !ParseInt(words[2], 1, 0xFFFF, templateId) ||
            (words.size() == 4 && !ParseInt(words[3], 0, 600000, timeoutMs))) {
            return Error(kUsage);
        }
        // The GUI thread's messages keep flowing while it waits.
        desktop::Window dialog = nullptr;
        (void)m_loop.WaitUntil(
            [&] {
                // A zero timeout makes each check return at once, so all the waiting is left to
                // m_loop, which keeps dispatching. Whether WaitUntil timed out is read from
                // `dialog` instead of from its result.
                dialog = desktop::WaitForDialog(static_cast<int>(templateId), 0);
                return dialog != nullptr;
            },
            static_cast<int>(timeoutMs));
        return dialog != nullptr ? Ok(HandleText(dialog))
                                 : Error("no dialog " + words[2] + " opened");
    }
    const desktop::Window dialog = ParseDialog(words[2]);
    if (dialog == nullptr) {
        return Error("no dialog " + words[2]);
    }

    // Input, handled on the dialog's thread.
    const auto send = [&](desktop::InputKind kind, const std::string& control,
                          const std::string& utf8Text) -> std::string {
        desktop::DialogInput input;
        input.kind = kind;
        long long id = 0;
        // An empty control word, as for key and close, leaves the id at 0.
        if (!control.empty() && !ParseInt(control, INT32_MIN, INT32_MAX, id)) {
            return Error(kUsage);
        }
        input.controlId = static_cast<int>(id);
        std::string error;
        // The text goes to the dialog in Windows-1250; a conversion failure is answered with its
        // error and nothing is sent.
        if (!ToCp1250(utf8Text, input.text, error)) {
            return Error(error);
        }
        const desktop::InputResult result = desktop::SendDialogInput(dialog, input, kDialogWaitMs);
        if (result.outcome != desktop::InputOutcome::kHandled) {
            return Error(InputError(result, control));
        }
        // Typing answers with how much the control took; every other input answers a bare success.
        return kind == desktop::InputKind::kType ? Ok(std::to_string(result.taken)) : Ok();
    };
    // Each input verb is matched only with its exact word count; a wrong count falls through to
    // the reading forms and ends in the usage error.
    if ((what == "click" || what == "clear") && words.size() == 4) {
        return send(what == "click" ? desktop::InputKind::kClick : desktop::InputKind::kClear,
                    words[3], "");
    }
    if ((what == "type" || what == "choose") && words.size() == 5) {
        return send(what == "type" ? desktop::InputKind::kType : desktop::InputKind::kChoose,
                    words[3], words[4]);
    }
    if (what == "key" && words.size() == 4 && (words[3] == "enter" || words[3] == "escape")) {
        return send(words[3] == "enter" ? desktop::InputKind::kEnter : desktop::InputKind::kEscape,
                    "", "");
    }
    if (what == "close" && words.size() == 3) {
        return send(desktop::InputKind::kClose, "", "");
    }

    // Reading: the dialog itself, or one of its controls.
    if (what == "focus" && words.size() == 3) {
        const desktop::Window focus = desktop::Focus(dialog);
        // Answers the focused control's id, or "none" when nothing in the dialog has the focus.
        return Ok(focus == nullptr ? "none" : std::to_string(desktop::ControlId(focus)));
    }
    // With three words these three verbs read the dialog itself; with four they read one of its
    // controls below.
    if ((what == "text" || what == "enabled" || what == "rect") && words.size() == 3) {
        if (what == "text") {
            return Ok(QuoteCp1250(desktop::WindowText(dialog)));
        }
        if (what == "enabled") {
            return Ok(desktop::IsWindowEnabled(dialog) ? "enabled" : "disabled");
        }
        // A window with no rect is reported with a default-constructed Rect.
        return Ok(RectText(desktop::WindowRect(dialog).value_or(desktop::Rect{})));
    }
    // Every remaining form names a control, so it needs exactly four words.
    if (words.size() != 4) {
        return Error(kUsage);
    }
    const desktop::Window control = ParseControl(dialog, words[3]);
    if (control == nullptr) {
        return Error("the dialog has no control " + words[3]);
    }
    if (what == "text") {
        return Ok(QuoteCp1250(desktop::WindowText(control)));
    }
    if (what == "enabled") {
        return Ok(desktop::IsWindowEnabled(control) ? "enabled" : "disabled");
    }
    if (what == "rect") {
        return Ok(RectText(desktop::WindowRect(control).value_or(desktop::Rect{})));
    }
    if (what == "checked") {
        return Ok(desktop::IsChecked(control) ? "checked" : "unchecked");
    }
    if (what == "list") {
        // The answer is the entry count followed by each entry quoted from Windows-1250.
        const auto entries = desktop::ListEntries(control);
        std::string answer = std::to_string(entries.size());
        for (const auto& entry : entries) {
            answer += " " + QuoteCp1250(entry);
        }
        return Ok(answer);
    }
    if (what == "chosen") {
        const auto chosen = desktop::ChosenListEntry(control);
        return Ok(chosen ? QuoteCp1250(*chosen) : "none");
    }
    if (what == "limit") {
        return Ok(std::to_string(desktop::TextLimit(control)));
    }
    if (what == "image") {
        return Ok(DescribeIconText(desktop::Image(control)));
    }
    // An unknown verb, or a control verb used on the dialog itself, ends here.
    return Error(kUsage);
}

}  // namespace zk::testbed::messenger
