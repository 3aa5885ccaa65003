#pragma once
// What the feature rooms and the application (plugin/ZamkowiecApp.h) hand
// each other without the rooms depending on the application: the operations
// the application installs when it is made (until then, in a test without
// the application, they do nothing: no notice is shown (0), the menu stays as
// it is), and the settings dialog that the settings room installs for the
// shell to run.

namespace zk {

struct AppOperations {
    // Shows `text` through a notifier plugin: 1 when one was handed it, 0
    // when none is available (the caller may show a message box instead).
    int (*showNotification)(const char* text) = nullptr;
    // Checks the plugin's menu item, or clears its check mark.
    void (*updateMenuCheck)(bool checked) = nullptr;
};

void InstallAppOperations(const AppOperations& operations);

int ShowNotification(const char* text);
void UpdateMenuCheck(bool checked);

// The settings dialog as the shell drives it. `run` shows it modally on the
// settings thread and returns when the user closes it; `detach` makes it let
// go of its window at unload without destroying the window. Either may be
// null (nothing to show, nothing to detach).
struct SettingsDialogRuntime {
    void (*run)() = nullptr;
    void (*detach)() = nullptr;
};
void SetSettingsDialogRuntime(const SettingsDialogRuntime& runtime);
SettingsDialogRuntime CurrentSettingsDialogRuntime();

}  // namespace zk
