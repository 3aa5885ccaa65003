#pragma once
// The testbed's desktop: an in-memory window system that the stand-in
// messenger and the plugin's posix adapter share inside one process, in place
// of user32. It holds windows (class, text, parent, children with control
// identifiers, small and big icons, the text limit of edit controls), the
// window under the mouse pointer, the clipboard, icons made from resource
// identifiers, popup menus, message boxes and dialogs made from templates.
// Nobody sits in front of it: a script queues the choice that the user makes
// in the next popup menu and the button pressed in the next message box,
// sends a dialog its clicks and keys, and reads back what was shown. The
// notifier stand-ins show their notices here too.
//
// Handles are small non-zero numbers drawn from one counter for windows, icons
// and menus alike. A destroyed icon's or menu's handle stays invalid; a
// destroyed window's goes to a window made later (the latest destroyed
// first), as Windows hands a closed window's HWND to a new one: a stale window
// handle may name another window. Texts are Windows-1250 byte strings.
//
// Every function is thread-safe: the desktop keeps its state behind one lock,
// and calls nothing outside itself, so no caller's code ever runs under it.
// Only SendDialogInput, TakeDialogInput and WaitForDialog wait (without the
// lock held while waiting), each at most for the time it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostExports.h"
#include "platform/Ports.h"

#define ZK_DESKTOP_API __attribute__((visibility("default")))

namespace zk::desktop {

using Window = WindowHandle;
using Icon = IconHandle;
using Menu = host::MenuHandle;

// ---- Windows --------------------------------------------------------------

// A new window. `parent` must be null or an existing window; `controlId` names
// a child among its parent's children. Null when the parent does not exist.
ZK_DESKTOP_API Window CreateWindow(const std::string& className, const std::string& text,
                                   Window parent = nullptr, int controlId = 0);
// Destroys the window and all its descendants. False when it does not exist.
ZK_DESKTOP_API bool DestroyWindow(Window window);
ZK_DESKTOP_API bool IsWindow(Window window);
// Empty for a window that does not exist.
ZK_DESKTOP_API std::string ClassName(Window window);
// The title of a top-level window, the contents of a control (as WM_GETTEXT).
ZK_DESKTOP_API std::string WindowText(Window window);
// WM_SETTEXT: not bound by an edit control's limit (only typing is).
ZK_DESKTOP_API bool SetWindowText(Window window, const std::string& text);
ZK_DESKTOP_API Window Parent(Window window);
// The first child, in creation order, with that control identifier.
ZK_DESKTOP_API Window Child(Window window, int controlId);
ZK_DESKTOP_API std::vector<Window> Children(Window window);
ZK_DESKTOP_API int ControlId(Window window);

enum class IconSize { kSmall, kBig };
// WM_GETICON.
ZK_DESKTOP_API Icon GetIcon(Window window, IconSize size);
// WM_SETICON: returns the icon the window had before (null when none or when
// the window does not exist). The icon is not checked, as Windows does not.
ZK_DESKTOP_API Icon SetIcon(Window window, IconSize size, Icon icon);

// ---- Edit controls ("Edit", and "RichEdit..." in any case) -----------------

// What an edit control accepts before EM_LIMITTEXT: 32767 characters.
inline constexpr int kDefaultTextLimit = 32767;
// EM_LIMITTEXT with 0 (or less): the largest limit of a single-line control.
inline constexpr int kLargestTextLimit = 0x7FFFFFFE;
// EM_LIMITTEXT. False, changing nothing, for a window that is no edit control.
ZK_DESKTOP_API bool LimitText(Window control, int characters);
// The control's limit; -1 for a window that is no edit control.
ZK_DESKTOP_API int TextLimit(Window control);
// The user types `text` at the end of the control: characters beyond the limit
// are refused, as the real control beeps. Returns how many were taken, -1 for a
// window that is no edit control.
ZK_DESKTOP_API int TypeText(Window control, const std::string& text);
// Appends to a control's contents without regard to its limit (how the
// messenger adds a line to a chat's history).
ZK_DESKTOP_API bool AppendText(Window control, const std::string& text);

// ---- The mouse pointer -------------------------------------------------------

// Puts the pointer over `window` (null: over no window of ours). The desktop
// has no geometry: the pointer is where the script says it is.
ZK_DESKTOP_API void MoveCursor(Window window);
// The window under the pointer; null when it has been destroyed since.
ZK_DESKTOP_API Window WindowAtCursor();

// ---- Icons ----------------------------------------------------------------

// An icon loaded from resource `resourceId` of module `owner` ("messenger",
// "zamkowiec").
ZK_DESKTOP_API Icon CreateIcon(const std::string& owner, int resourceId);
ZK_DESKTOP_API bool DestroyIcon(Icon icon);
// A new icon with the picture of `icon` (CopyIcon); null for a null or
// destroyed icon.
ZK_DESKTOP_API Icon CopyIcon(Icon icon);
struct IconInfo {
    std::string owner;
    int resourceId = 0;
};
// Where an icon came from; nullopt for null, unknown or destroyed icons.
ZK_DESKTOP_API std::optional<IconInfo> DescribeIcon(Icon icon);

// ---- Clipboard (text only) -----------------------------------------------------

// False, changing nothing, while the clipboard is held by another program.
ZK_DESKTOP_API bool SetClipboardText(const std::string& text);
// False when the clipboard holds no text or cannot be opened.
ZK_DESKTOP_API bool GetClipboardText(std::string& text);
ZK_DESKTOP_API void ClearClipboard();
// Another program keeps the clipboard open: OpenClipboard fails meanwhile.
ZK_DESKTOP_API void HoldClipboard(bool held);

// ---- Popup menus ------------------------------------------------------------

// Menu item flags and TrackPopupMenu flags, with their Win32 values.
inline constexpr unsigned kMfString = 0x0;
inline constexpr unsigned kMfGrayed = 0x1;
inline constexpr unsigned kMfDisabled = 0x2;
inline constexpr unsigned kMfChecked = 0x8;
inline constexpr unsigned kMfPopup = 0x10;
inline constexpr unsigned kMfSeparator = 0x800;
inline constexpr unsigned kTpmRightButton = 0x2;
inline constexpr unsigned kTpmReturnCmd = 0x100;

struct MenuItem {
    int id = 0;
    std::string label;
    unsigned flags = kMfString;
    bool IsSeparator() const { return (flags & kMfSeparator) != 0; }
    bool IsChecked() const { return (flags & kMfChecked) != 0; }
    bool IsGrayed() const { return (flags & (kMfGrayed | kMfDisabled)) != 0; }
};

ZK_DESKTOP_API Menu CreatePopupMenu();
ZK_DESKTOP_API bool DestroyMenu(Menu menu);
// AppendMenuA. Submenus (kMfPopup) are not supported: false, nothing added.
ZK_DESKTOP_API bool AppendMenu(Menu menu, unsigned flags, int id, const std::string& label);
ZK_DESKTOP_API std::vector<MenuItem> MenuItems(Menu menu);

// The user's next choice in a popup menu: the item with identifier `command`,
// or 0 to close the menu without a choice. Answers are used in the order
// given; without one, the menu is closed without a choice.
ZK_DESKTOP_API void ScriptPopupChoice(int command);

struct PopupRecord {
    Menu menu = nullptr;
    Window owner = nullptr;
    int x = 0;
    int y = 0;
    unsigned flags = 0;
    std::vector<MenuItem> items;  // as shown
    int chosen = 0;               // the item chosen, 0 for none
    // The scripted choice named a separator, a greyed item or no item at all:
    // the user cannot pick it, so the menu closed without a choice.
    bool choiceRefused = false;
};

// TrackPopupMenu: shows the menu, takes the next scripted choice and records
// it. With kTpmReturnCmd it returns the chosen identifier (0 for none);
// without, nonzero once the menu was shown (the choice would go to the owner as
// WM_COMMAND). Returns 0, recording nothing, for an unknown menu or owner.
ZK_DESKTOP_API int TrackPopupMenu(Menu menu, unsigned flags, int x, int y, Window owner);
ZK_DESKTOP_API std::vector<PopupRecord> ShownPopups();
// The next popup menu shown, on any thread, stays open (its thread's loop
// running) until ReleaseHeldPopup gives its choice (0: none), or a minute has
// passed (no choice); a scripted choice waiting is kept for a later menu.
ZK_DESKTOP_API void HoldNextPopup();
ZK_DESKTOP_API bool ReleaseHeldPopup(int command);
// Whether a popup is held open now.
ZK_DESKTOP_API bool PopupHeld();

// ---- Message boxes ----------------------------------------------------------

// Button sets and the default-button field of the type, and the buttons'
// results, with their Win32 values. The icon bits of a type are kept but do
// not change the answer.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbAbortRetryIgnore = 0x2;
inline constexpr unsigned kMbYesNoCancel = 0x3;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbRetryCancel = 0x5;
inline constexpr unsigned kMbCancelTryContinue = 0x6;
inline constexpr unsigned kMbButtonsMask = 0xF;
inline constexpr unsigned kMbDefButton2 = 0x100;
inline constexpr unsigned kMbDefButton3 = 0x200;
inline constexpr unsigned kMbDefButtonMask = 0xF00;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTryAgain = 10;
inline constexpr int kIdContinue = 11;

// The button pressed in the next message box. Answers are used in the order
// given; an answer naming a button the box lacks cannot be pressed, and the
// box's default button answers instead. Without an answer the default button
// (the first, or the one MB_DEFBUTTONn names) answers, as pressing Enter does.
ZK_DESKTOP_API void ScriptMessageBoxAnswer(int button);

struct MessageBoxRecord {
    Window owner = nullptr;
    std::string text;
    std::string caption;
    unsigned type = 0;
    int answer = 0;
};

// MessageBoxA. Returns the button pressed; 0, recording nothing, for an owner
// that is not a window or a type without a known button set. A box is
// recorded once it closes.
ZK_DESKTOP_API int ShowMessageBox(Window owner, const std::string& text, const std::string& caption,
                                  unsigned type);
ZK_DESKTOP_API std::vector<MessageBoxRecord> ShownMessageBoxes();

// The next message box shown, on any thread, stays open until
// ReleaseHeldMessageBox presses a button in it (or a minute has passed, when
// the box's default button answers).
ZK_DESKTOP_API void HoldNextMessageBox();
// Presses `button` in the box held open (a button it lacks presses the
// default one); false when no box is held open.
ZK_DESKTOP_API bool ReleaseHeldMessageBox(int button);
// The box held open now (its answer not known yet).
ZK_DESKTOP_API std::optional<MessageBoxRecord> HeldMessageBox();

// ---- The thread's message loop --------------------------------------------------

// A thread's message loop: handles what has arrived for the thread (work
// handed to it, its sockets' readiness), waiting at most `timeoutMs`.
using MessageLoop = void (*)(void* context, int timeoutMs);
// Registers the calling thread's loop (null: none). A message box or popup
// menu shown on that thread runs it while it is open, as user32's modal loops
// dispatch the thread's messages: once before it takes its answer, and for
// as long as a held box stays open. On a thread without a loop a held box
// simply waits.
ZK_DESKTOP_API void SetThreadMessageLoop(MessageLoop loop, void* context);

// ---- Notices of the notifier plugins -------------------------------------------

struct Notice {
    std::string source;  // the plugin that showed it: "Notifier", "activitychecker"
    std::string text;
    // The call's other arguments, in order, as numbers (a callback: 1 when one
    // was given, 0 for none).
    std::vector<long long> arguments;
};

ZK_DESKTOP_API void ShowNotice(const Notice& notice);
ZK_DESKTOP_API std::vector<Notice> ShownNotices();

// ---- Dialogs ------------------------------------------------------------------
//
// A dialog is made from a template description: a "#32770" window with one
// child per control, in the template's (tab) order. Sizes are given in dialog
// units and turned into pixels with fixed base units, as Windows does for the
// templates' font ("MS Sans Serif", 8 points, at 96 dpi). A dialog exists
// hidden until its code has initialised it (ShowDialog); scripts see only the
// shown ones.
//
// A script's input (a click, typing, a choice, a key, the close box) is
// queued for the dialog and handled on the dialog's own thread, as a message
// loop would: that thread takes it (TakeDialogInput, which applies it to the
// control as the window system does and names the notification for the
// dialog's code), runs the dialog's code, and marks it handled
// (FinishDialogInput). The script's SendDialogInput returns then, or after
// its timeout.

// The controls a template may hold; each is a child window of the class
// given beside it.
enum class ControlKind {
    kPushButton,    // "Button"
    kAutoCheckBox,  // "Button": a click toggles its check mark
    kGroupBox,      // "Button"
    kEdit,          // "Edit"
    kStatic,        // "Static": text
    kIcon,          // "Static": an icon resource
    kBitmap,        // "Static": a bitmap resource
    kComboBox,      // "ComboBox", always a drop-down list (no edit field)
};

// Style bits of a control that change how it behaves on the desktop.
inline constexpr unsigned kStyleTabStop = 0x1;    // WS_TABSTOP: may get the first focus
inline constexpr unsigned kStyleDisabled = 0x2;   // WS_DISABLED: refuses input
inline constexpr unsigned kStyleReadOnly = 0x4;   // ES_READONLY: typing is refused
inline constexpr unsigned kStyleUpperCase = 0x8;  // ES_UPPERCASE: recorded, texts kept as set
inline constexpr unsigned kStyleSorted = 0x10;    // CBS_SORT: the list sorts its entries

// A rectangle in dialog units.
struct DialogUnits {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DialogUnits&) const = default;
};

struct ControlTemplate {
    int id = 0;  // -1 for a control nothing refers to
    ControlKind kind = ControlKind::kStatic;
    std::string text;  // Windows-1250; empty for edits, combo boxes, pictures
    DialogUnits rect;
    unsigned styles = 0;
    int imageId = 0;  // the icon or bitmap resource of a picture
};

struct DialogTemplate {
    int id = 0;
    std::string caption;  // Windows-1250; empty without a caption bar
    DialogUnits rect;     // the client area
    bool hasCaption = false;
    bool hasCloseBox = false;               // WS_SYSMENU: the caption bar's close box
    std::string module;                     // whose resources the pictures are ("zamkowiec")
    std::vector<ControlTemplate> controls;  // in tab order
};

// Dialog base units in pixels (a dialog unit is a quarter of the first, an
// eighth of the second), and the frame that a window adds around its client
// area: a one-pixel border, and a caption bar when it has one.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;
inline constexpr int kBorderWidth = 1;
inline constexpr int kCaptionHeight = 19;

// A rectangle in screen pixels, or for a control in its dialog's client area.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Rect&) const = default;
};

// Creates the dialog and its controls, hidden; `owner` is null or the dialog
// it is modal over. Picture controls get their resource from the template's
// module (as icons of CreateIcon). Null when the owner does not exist.
ZK_DESKTOP_API Window CreateDialogWindow(const DialogTemplate& dialog, Window owner);
// Shows a dialog made by CreateDialogWindow: scripts see it from now on.
ZK_DESKTOP_API bool ShowDialog(Window dialog);
// Hides it again (as a dialog that has ended is, before it is destroyed):
// scripts no longer see it, and input sent to it is refused.
ZK_DESKTOP_API bool HideDialog(Window dialog);
// The template of a dialog; 0 for any other window.
ZK_DESKTOP_API int DialogTemplateId(Window dialog);

struct DialogInfo {
    Window window = nullptr;
    int templateId = 0;
    Window owner = nullptr;
    bool enabled = true;
};
// The shown dialogs, oldest first.
ZK_DESKTOP_API std::vector<DialogInfo> ShownDialogs();
// The newest shown dialog of that template, waiting up to `timeoutMs` for one
// to be shown; null when none is.
ZK_DESKTOP_API Window WaitForDialog(int templateId, int timeoutMs);

// EnableWindow. Disabling a dialog refuses the input queued for it. False for
// a window that does not exist.
ZK_DESKTOP_API bool EnableWindow(Window window, bool enabled);
ZK_DESKTOP_API bool IsWindowEnabled(Window window);
// GetWindowRect (a control's rectangle is in its dialog's client area);
// nullopt for a window that does not exist.
ZK_DESKTOP_API std::optional<Rect> WindowRect(Window window);
// MoveWindow. False for a window that does not exist.
ZK_DESKTOP_API bool MoveWindow(Window window, const Rect& rect);
// SetFocus: the control becomes the focus of its dialog.
ZK_DESKTOP_API bool SetFocus(Window control);
// The control that has the dialog's focus; null for none.
ZK_DESKTOP_API Window Focus(Window dialog);
// The first enabled control with a tab stop, in tab order; null for none.
ZK_DESKTOP_API Window FirstTabStop(Window dialog);
// The kind and styles of a control made from a template; nullopt for other windows.
ZK_DESKTOP_API std::optional<ControlKind> KindOf(Window control);
ZK_DESKTOP_API unsigned StylesOf(Window control);

// Check boxes (BM_SETCHECK, BM_GETCHECK). False for a window that is no
// check box.
ZK_DESKTOP_API bool SetCheck(Window control, bool checked);
ZK_DESKTOP_API bool IsChecked(Window control);

// Combo boxes: CB_RESETCONTENT; CB_ADDSTRING, which in a sorted list puts the
// entry before the first that compares greater without regard to ASCII case
// (after equal ones); the entries in list order; the chosen entry (nullopt
// for none); choosing the entry equal to `text` (none chosen, and false, when
// there is no such entry). False for a window that is no combo box.
ZK_DESKTOP_API bool ResetList(Window control);
ZK_DESKTOP_API bool AddListEntry(Window control, const std::string& text);
ZK_DESKTOP_API std::vector<std::string> ListEntries(Window control);
ZK_DESKTOP_API std::optional<std::string> ChosenListEntry(Window control);
ZK_DESKTOP_API bool ChooseListEntry(Window control, const std::string& text);

// Picture controls: STM_SETICON (returns false for a window that is no
// picture) and the picture shown (null for none).
ZK_DESKTOP_API bool SetImage(Window control, Icon image);
ZK_DESKTOP_API Icon Image(Window control);

// ---- Input into dialogs ----------------------------------------------------------

enum class InputKind {
    kClick,   // a push button or check box
    kType,    // typing `text` at the end of an edit control (bounded by its limit)
    kClear,   // selecting all of an edit control's text and deleting it
    kChoose,  // choosing the list entry equal to `text` in a combo box
    kEnter,   // the Enter key: the default button, IDOK
    kEscape,  // the Escape key: IDCANCEL
    kClose,   // the caption bar's close box: IDCANCEL
};

struct DialogInput {
    InputKind kind = InputKind::kClick;
    int controlId = 0;
    std::string text;  // Windows-1250
};

enum class InputOutcome {
    kHandled,          // applied, and the dialog's code has run
    kNoDialog,         // no such shown dialog, or it closed before handling it
    kDialogDisabled,   // the dialog is disabled (a modal dialog is open over it)
    kNoControl,        // the dialog has no control with that identifier
    kControlDisabled,  // the control is disabled
    kReadOnly,         // typing into a read-only edit control
    kNotApplicable,    // the input does not fit the control (a click on a text)
    kNoEntry,          // the combo box has no such entry
    kNoCloseBox,       // the dialog has no close box
    kTimedOut,         // the dialog's thread did not handle it in time
};

struct InputResult {
    InputOutcome outcome = InputOutcome::kHandled;
    int taken = 0;  // kType: the characters the control took
};

// Queues the input for the dialog and waits until its thread has handled it,
// at most `timeoutMs`. Input counts as handled once the dialog's code for it
// has returned, or once that code has opened a modal dialog of its own on the
// same thread (whose loop then waits for input again).
ZK_DESKTOP_API InputResult SendDialogInput(Window dialog, const DialogInput& input, int timeoutMs);

// The notification that an input sends to the dialog's code (WM_COMMAND).
enum class Notification {
    kClicked,           // BN_CLICKED, also IDOK and IDCANCEL from the keyboard
    kSelectionChanged,  // CBN_SELCHANGE
    kEditChanged,       // EN_CHANGE
};

struct DialogCommand {
    int controlId = 0;
    Notification notification = Notification::kClicked;
};

struct TakenInput {
    std::uint64_t ticket = 0;
    // What the dialog's code is told; nothing for an input that changed
    // nothing (typing that a full control refused).
    std::optional<DialogCommand> command;
};

// On the dialog's thread: waits up to `timeoutMs` for the next input queued
// for the dialog and applies it to its control. Input that the control
// refuses is answered at once and the wait goes on. nullopt after the
// timeout, after WakeDialog, or when the dialog does not exist.
ZK_DESKTOP_API std::optional<TakenInput> TakeDialogInput(Window dialog, int timeoutMs);
// The input taken under `ticket` has been handled: its sender returns. A
// ticket already finished (or given up by its sender) is ignored.
ZK_DESKTOP_API void FinishDialogInput(std::uint64_t ticket);
// Makes the dialog's current or next TakeDialogInput return at once (from
// any thread), so that its loop looks at its state again.
ZK_DESKTOP_API void WakeDialog(Window dialog);

// ---- For tests ----------------------------------------------------------------

// Forgets every window, icon, menu, record and queued answer and empties the
// clipboard. Handles keep counting up, so none handed out before becomes valid.
ZK_DESKTOP_API void Reset();

}  // namespace zk::desktop
