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
// The menu item checked as "Active" of the profile in force is. The setting
// is read again after the host's call, and the call made again when it
// changed meanwhile: whoever changes the setting (a switch, the settings
// dialog) shows it this way after, so the last check shown is the one in
// force, also when a switch lands between a change and its call.
void ShowActiveInMenu();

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
