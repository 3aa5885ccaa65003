#pragma once
// The messenger's import table: every call of the five functions that a plugin
// may hook goes through it, so that the host's Hook reaches the messenger as
// patching a Windows program's imports does. The table starts with the
// messenger's own implementations: BSD recv and send with the Winsock shape,
// and the desktop's SetWindowTextA, MessageBoxA and TrackPopupMenu.

#include <cstddef>

#include "host/HostControl.h"
#include "platform/HostExports.h"

namespace zk::testbed::messenger {

enum ImportIndex : std::size_t {
    kImportRecv,
    kImportSend,
    kImportSetWindowText,
    kImportMessageBox,
    kImportTrackPopupMenu,
    kImportCount,
};

// The table, kImportCount slots, handed to the host.
ImportSlot* Imports();

// The messenger's calls; each loads the slot afresh and calls what it holds.
int CallRecv(SocketHandle socket, char* buffer, int length, int flags);
int CallSend(SocketHandle socket, const char* buffer, int length, int flags);
int CallSetWindowText(WindowHandle window, const char* text);
int CallMessageBox(WindowHandle owner, const char* text, const char* caption, unsigned type);
int CallTrackPopupMenu(host::MenuHandle menu, unsigned flags, int x, int y, int reserved,
                       WindowHandle owner, const host::PopupRect* rect);

}  // namespace zk::testbed::messenger
