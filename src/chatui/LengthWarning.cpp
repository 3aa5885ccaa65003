#include "chatui/LengthWarning.h"

#include <cstring>
#include <optional>
#include <type_traits>

#include "chatui/ChatUiTexts.h"

namespace zk {

host::MessageBoxFn g_underlyingMessageBox = nullptr;

static_assert(std::is_same_v<decltype(&MessageBoxHook), host::MessageBoxFn>);

bool IsLengthWarning(const char* text) {
    // The messenger's text is a C string, as MessageBoxA itself reads it.
    return text != nullptr && std::strstr(text, texts::kLengthWarningTrigger) != nullptr;
}

int ZK_STDCALL MessageBoxHook(WindowHandle owner, const char* text, const char* caption,
                              unsigned type) {
    const host::MessageBoxFn underlying = g_underlyingMessageBox;
    if (underlying == nullptr) {
        return 0;
    }
    if (IsLengthWarning(text)) {
        // The plugin's Windows-1250 text goes through MessageBoxA only where
        // that shows it as Polish; on another code page the platform shows it
        // through the wide functions.
        if (MessageBoxes* boxes = CurrentPlatform().messageBoxes) {
            if (const std::optional<int> pressed = boxes->ShowInPlaceOfMessenger(
                    owner, texts::kLengthWarningText, texts::kLengthWarningCaption, type)) {
                return *pressed;
            }
        }
        return underlying(owner, texts::kLengthWarningText, texts::kLengthWarningCaption, type);
    }
    return underlying(owner, text, caption, type);
}

}  // namespace zk
