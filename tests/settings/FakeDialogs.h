#pragma once
// A fake of the dialog port for unit tests of the dialog layer and the
// settings dialog. RunModal runs on the calling thread: it makes a fake
// window, initialises the dialog, then plays the user's steps scripted for
// that template, one after another, until the dialog ends. Every window made
// is kept for inspection afterwards. Not for use from several threads.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace zk::test {

struct FakeControl {
    std::string text;
    bool checkBox = false;  // a click toggles it
    bool checked = false;
    int limit = -1;  // -1: never limited
    std::vector<std::string> entries;
    int chosen = -1;
    IconHandle icon = nullptr;
};

class FakeDialogWindow : public DialogWindow {
  public:
    FakeDialogWindow(int dialogTemplate, ScreenRect windowRect)
        : templateId(dialogTemplate), rect(windowRect) {}

    const int templateId;
    std::map<int, FakeControl> controls;
    ScreenRect rect;
    std::vector<ScreenRect> moves;
    IconHandle bigIcon = nullptr;
    int focus = 0;
    std::vector<std::string> messages;  // ShowMessage, in order
    std::optional<int> endResult;
    bool initResult = false;

    // The user's doing: a click (toggling a check box first), typing at the
    // end of an edit (bounded by its limit), choosing a list entry.
    void Click(DialogEvents& events, int controlId);
    void Type(DialogEvents& events, int controlId, const std::string& text);
    void Choose(DialogEvents& events, int controlId, const std::string& entry);

    WindowHandle Handle() override;
    bool IsChecked(int controlId) override;
    void SetChecked(int controlId, bool checked) override;
    std::string Text(int controlId) override;
    void SetText(int controlId, const std::string& text) override;
    void LimitText(int controlId, int characters) override;
    void ClearList(int controlId) override;
    void AddListEntry(int controlId, const std::string& text) override;
    std::string ChosenListEntry(int controlId) override;
    void ChooseListEntry(int controlId, const std::string& text) override;
    void SetControlIcon(int controlId, IconHandle icon) override;
    void SetBigIcon(IconHandle icon) override;
    ScreenRect Rect() override;
    void Move(const ScreenRect& rect) override;
    void FocusControl(int controlId) override;
    void ShowMessage(const std::string& text) override;
    void End(int result) override;

  private:
    FakeControl* Find(int controlId);
};

// One step of the user in a running dialog.
using DialogStep = std::function<void(FakeDialogWindow&, DialogEvents&)>;

class FakeDialogs : public Dialogs {
  public:
    // RunModal's result when the script ran out before the dialog ended.
    static constexpr int kScriptRanOut = -100;

    // The steps of the next run of `templateId` (runs without a script end
    // right after their initialisation with kScriptRanOut).
    void Script(int templateId, std::vector<DialogStep> steps);
    // Called with each new window before the dialog's initialisation, to give
    // it its controls. By default the settings dialog gets its two check
    // boxes and the window size of its template.
    std::function<void(FakeDialogWindow&)> onCreate;
    // Called in RunModal before the initialisation (for races with EndAll).
    std::function<void()> beforeInit;

    // Every window made, oldest first.
    const std::vector<std::unique_ptr<FakeDialogWindow>>& Windows() const { return m_windows; }
    FakeDialogWindow* Last() { return m_windows.empty() ? nullptr : m_windows.back().get(); }
    int EndAllCalls() const { return m_endAllCalls; }

    int RunModal(int templateId, DialogEvents& events) override;
    void EndAll() override;

  private:
    std::map<int, std::vector<std::vector<DialogStep>>> m_scripts;
    std::vector<std::unique_ptr<FakeDialogWindow>> m_windows;
    int m_endAllCalls = 0;
};

// Installs a FakeDialogs as CurrentPlatform().dialogs for its lifetime.
class FakeDialogsInstalled {
  public:
    FakeDialogsInstalled();
    ~FakeDialogsInstalled();
    FakeDialogsInstalled(const FakeDialogsInstalled&) = delete;
    FakeDialogsInstalled& operator=(const FakeDialogsInstalled&) = delete;

    FakeDialogs dialogs;

  private:
    Dialogs* m_previous;
};

// The window of a dialog made from template 9000: 493 x 444 pixels.
inline constexpr ScreenRect kSettingsWindowRect{10, 20, 503, 464};

}  // namespace zk::test
