#pragma once
// The exports of the host, powergg.dll, as the plugin calls them, and the
// shapes of the callbacks it hands to the host. Shared by the plugin and the
// testbed's stand-in host, so that both sides agree on every signature.
// Everything here uses the standard calling convention (ZK_STDCALL).

#include "platform/Ports.h"

namespace zk::host {

// The menu item's handler: called with one 32-bit value when the user chooses
// the item; returns it unchanged. The handler also names the item in MenuSet.
using MenuHandler = int(ZK_STDCALL*)(int value);
// Called with the active profile's directory (ending in a path separator).
using ProfileChangeCallback = void(ZK_STDCALL*)(const char* profileDir);
// Called when the messenger's contact list has changed.
using BuddyListChangeCallback = void(ZK_STDCALL*)();

// Hook: the messenger's calls of `function` imported from `module` reach
// `replacement`; `*original` receives the underlying function.
using HookFn = int(ZK_STDCALL*)(const char* module, const char* function, void* replacement,
                                void** original);
using MenuInitFn = int(ZK_STDCALL*)(MenuHandler handler, const char* label, int flags);
using MenuSetFn = int(ZK_STDCALL*)(MenuHandler handler, int flags);
// Relabels the item that `handler` names (resolved, never called).
using MenuChangeTextFn = int(ZK_STDCALL*)(MenuHandler handler, const char* label);
using OnProfileChangeFn = int(ZK_STDCALL*)(ProfileChangeCallback callback);
using OnBuddyListChangeFn = int(ZK_STDCALL*)(BuddyListChangeCallback callback);
// Exports the plugin resolves but never calls.
using GetTextFn = const char*(ZK_STDCALL*)();
using PatchFn = int(ZK_STDCALL*)(void* address, const void* bytes, int size);

// MenuSet flags: a check mark beside the item, or none.
inline constexpr int kMenuChecked = 8;
inline constexpr int kMenuUnchecked = 0;

// The export names, in the order the plugin resolves them.
inline constexpr const char* kExportNames[] = {
    "GetCmdLine",     "GetFileVersion", "GetSystemDir", "GetSystemVersion",  "Hook",
    "MenuChangeText", "MenuInit",       "MenuSet",      "OnBuddyListChange", "OnProfileChange",
    "Patch",
};

// The functions the plugin hooks, with the shapes of the real ones.
using RecvFn = int(ZK_STDCALL*)(SocketHandle socket, char* buffer, int length, int flags);
using SendFn = int(ZK_STDCALL*)(SocketHandle socket, const char* buffer, int length, int flags);
using SetWindowTextFn = int(ZK_STDCALL*)(WindowHandle window, const char* text);
using MessageBoxFn = int(ZK_STDCALL*)(WindowHandle owner, const char* text, const char* caption,
                                      unsigned type);
struct OpaqueMenu;
using MenuHandle = OpaqueMenu*;  // HMENU
struct PopupRect;                // RECT, never read by the plugin
using TrackPopupMenuFn = int(ZK_STDCALL*)(MenuHandle menu, unsigned flags, int x, int y,
                                          int reserved, WindowHandle owner, const PopupRect* rect);

// Notifier plugins' exports (decorated names as they appear in the export table).
inline constexpr const char* kNotifierModule = "Notifier.dll";
inline constexpr const char* kNotifierExport = "_TN_shownotify@8";
inline constexpr const char* kActivityCheckerModule = "activitychecker.dll";
inline constexpr const char* kActivityCheckerExport = "_AC_shownotifyuin@20";
using NotificationDoneFn = void(ZK_STDCALL*)(int, int);
using TnShowNotifyFn = int(ZK_STDCALL*)(const char* text, NotificationDoneFn done);
using AcShowNotifyUinFn = int(ZK_STDCALL*)(int uin, const char* text, int, int, int);

}  // namespace zk::host
