#pragma once
// Identifiers of messenger.exe's resources and of its chat window's controls.
// Plain macros, so that both the resource compiler and C++ code can use them.

#define IDD_CHAT 100      // the chat window, a dialog
#define IDC_HISTORY 1021  // the chat's history, a RICHEDIT control
#define IDC_INPUT 1022    // the message input, an edit control
