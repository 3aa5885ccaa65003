#pragma once
// The plugin's dialog templates on Linux: what the Windows resource script
// (res/zamkowiec.rc) gives for dialogs 9000 and 9015, described for the
// stand-in desktop, which makes the dialogs from them. A test reads the
// resource script and compares it with these, control by control.

#include "desktop/Desktop.h"

namespace zk {

// The template with that identifier; null for one the plugin does not have.
const desktop::DialogTemplate* DesktopDialogTemplate(int templateId);

}  // namespace zk
