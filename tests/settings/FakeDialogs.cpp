/*
 * Implements the fake dialog port. FakeDialogWindow keeps each control's state in a map keyed by
 * control id, and most setters create an entry on first write. Click, Type and Choose change that
 * state as a user would, then send the matching command notification to the dialog's events.
 * FakeDialogs::RunModal makes a window, seeds it, takes one queued script for the template, runs
 * the dialog's initialisation and plays the steps until the window has an end result.
 * FakeDialogsInstalled swaps the fake into the current platform for its lifetime.
 */
#include "FakeDialogs.h"

#include <cstdint>

#include "platform/ResourceIds.h"

namespace zk::test {

void FakeDialogWindow::Click(DialogEvents& events, int controlId) {
    // Only a control that already exists and is marked checkBox toggles. Clicking an unknown id
    // still sends the notification without creating a control.
    if (FakeControl* control = Find(controlId); control != nullptr && control->checkBox) {
        control->checked = !control->checked;
    }
    events.OnCommand(*this, controlId, ControlNotification::kClicked);
}

void FakeDialogWindow::Type(DialogEvents& events, int controlId, const std::string& text) {
    FakeControl& control = controls[controlId];
    std::string typed = control.text + text;
    // Input past the limit is cut, but a text already over the limit is never shortened. With
    // limit 5, "abc" + "defgh" gives "abcde", and a 7-character text + "8" stays the same 7
    // characters.
    if (control.limit >= 0 && typed.size() > static_cast<std::size_t>(control.limit)) {
        typed.resize(std::max(control.text.size(), static_cast<std::size_t>(control.limit)));
    }
    control.text = typed;
    events.OnCommand(*this, controlId, ControlNotification::kOther);
}

void FakeDialogWindow::Choose(DialogEvents& events, int controlId, const std::string& entry) {
    ChooseListEntry(controlId, entry);
    events.OnCommand(*this, controlId, ControlNotification::kSelectionChanged);
}

FakeControl* FakeDialogWindow::Find(int controlId) {
    const auto it = controls.find(controlId);
    return it == controls.end() ? nullptr : &it->second;
}

WindowHandle FakeDialogWindow::Handle() {
    // Gives each template its own handle value.
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(0x9000 + templateId));
}

bool FakeDialogWindow::IsChecked(int controlId) {
    const FakeControl* control = Find(controlId);
    return control != nullptr && control->checked;
}

void FakeDialogWindow::SetChecked(int controlId, bool checked) {
    controls[controlId].checked = checked;
}

std::string FakeDialogWindow::Text(int controlId) {
    const FakeControl* control = Find(controlId);
    return control == nullptr ? std::string() : control->text;
}

void FakeDialogWindow::SetText(int controlId, const std::string& text) {
    controls[controlId].text = text;
}

void FakeDialogWindow::LimitText(int controlId, int characters) {
    controls[controlId].limit = characters;
}

void FakeDialogWindow::ClearList(int controlId) {
    controls[controlId].entries.clear();
    // The selection is dropped too, so chosen never points past the emptied entries.
    controls[controlId].chosen = -1;
}

void FakeDialogWindow::AddListEntry(int controlId, const std::string& text) {
    controls[controlId].entries.push_back(text);
}

std::string FakeDialogWindow::ChosenListEntry(int controlId) {
    const FakeControl* control = Find(controlId);
    if (control == nullptr || control->chosen < 0) {
        return std::string();
    }
    return control->entries[static_cast<std::size_t>(control->chosen)];
}

void FakeDialogWindow::ChooseListEntry(int controlId, const std::string& text) {
    FakeControl& control = controls[controlId];
    // With no match nothing is chosen. With duplicate entries the first one wins.
    control.chosen = -1;
    for (std::size_t i = 0; i < control.entries.size(); ++i) {
        if (control.entries[i] == text) {
            control.chosen = static_cast<int>(i);
            break;
        }
    }
}

void FakeDialogWindow::SetControlIcon(int controlId, IconHandle icon) {
    controls[controlId].icon = icon;
}

void FakeDialogWindow::SetBigIcon(IconHandle icon) {
    bigIcon = icon;
}

ScreenRect FakeDialogWindow::Rect() {
    return rect;
}

void FakeDialogWindow::Move(const ScreenRect& newRect) {
    rect = newRect;
    moves.push_back(newRect);
}

void FakeDialogWindow::FocusControl(int controlId) {
    focus = controlId;
}

void FakeDialogWindow::ShowMessage(const std::string& text) {
    messages.push_back(text);
}

void FakeDialogWindow::End(int result) {
    endResult = result;
}

void FakeDialogs::Script(int templateId, std::vector<DialogStep> steps) {
    m_scripts[templateId].push_back(std::move(steps));
}

int FakeDialogs::RunModal(int templateId, DialogEvents& events) {
    m_windows.push_back(std::make_unique<FakeDialogWindow>(
        templateId, templateId == kSettingsDialogTemplate ? kSettingsWindowRect : ScreenRect{}));
    FakeDialogWindow& window = *m_windows.back();
    if (templateId == kSettingsDialogTemplate) {
        window.controls[kIdPluginActive].checkBox = true;
        window.controls[kIdProtectActiveAttacks].checkBox = true;
    }
    if (onCreate) {
        onCreate(window);
    }
    std::vector<DialogStep> steps;
    // Scripts queue per template and each run takes the oldest one, so a test can script several
    // runs ahead. A run without a script gets no steps.
    if (auto& queued = m_scripts[templateId]; !queued.empty()) {
        steps = std::move(queued.front());
        queued.erase(queued.begin());
    }
    if (beforeInit) {
        beforeInit();
    }
    // endResult is checked before each step, so an end during initialisation or inside a step
    // stops the script at that point.
    window.initResult = events.OnInit(window);
    for (const DialogStep& step : steps) {
        if (window.endResult) {
            break;
        }
        step(window, events);
    }
    // A run whose window never got an end result returns kScriptRanOut.
    return window.endResult.value_or(kScriptRanOut);
}

void FakeDialogs::EndAll() {
    // Only counts the call. Windows already made keep their state.
    ++m_endAllCalls;
}

// Saves the platform's previous port and restores it in the destructor, so installs nest.
FakeDialogsInstalled::FakeDialogsInstalled() : m_previous(CurrentPlatform().dialogs) {
    CurrentPlatform().dialogs = &dialogs;
}

FakeDialogsInstalled::~FakeDialogsInstalled() {
    CurrentPlatform().dialogs = m_previous;
}

}  // namespace zk::test
