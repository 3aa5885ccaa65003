/*
 * Converts between Windows-1250 and UTF-16 with a fixed code page. It also keeps the application
 * title in a never-destroyed wide string that holds kDefaultTitle until SetApplicationTitleFrom
 * replaces it. Both conversions size their output to the input length, which a single-byte code
 * page makes enough. Each returns an empty string when its input is empty, longer than INT_MAX, or
 * fails to convert.
 */
#include "platform/win32/Win32Text.h"

#include <array>
#include <climits>

#include "common/NeverDestroyed.h"

namespace zk::win32 {
namespace {

constexpr wchar_t kDefaultTitle[] = L"zamkowiec";

std::wstring& TitleStorage() {
    static NeverDestroyed<std::wstring> title(kDefaultTitle);
    return title.get();
}

}  // namespace

std::wstring WideFromCp1250(std::string_view text) {
    // The conversion API takes an int length, so a longer input is refused rather than truncated.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::wstring();
    }
    const int length = static_cast<int>(text.size());
    // A single-byte code page: one UTF-16 unit per byte.
    std::wstring wide(text.size(), L'\0');
    const int written =
        MultiByteToWideChar(kPluginCodePage, 0, text.data(), length, wide.data(), length);
    wide.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return wide;
}

std::string Cp1250FromWide(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    // At most one byte per UTF-16 unit (a surrogate pair becomes one '?').
    std::string narrow(text.size(), '\0');
    const int written = WideCharToMultiByte(kPluginCodePage, 0, text.data(), length, narrow.data(),
                                            length, "?", nullptr);
    narrow.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return narrow;
}

const std::wstring& ApplicationTitleWide() {
    return TitleStorage();
}

// MFC's application name: the module's file name, without its directory and
// without the last extension.
void SetApplicationTitleFrom(HMODULE module) {
    std::array<wchar_t, MAX_PATH + 1> path{};
    const DWORD length =
        GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size() - 1));
    std::wstring title;
    // GetModuleFileNameW returns the full buffer size when the name was cut, so a length of
    // path.size() - 1 counts as failure. For example, C:\dir\zamkowiec.dll becomes zamkowiec, and
    // an empty result falls back to kDefaultTitle.
    if (length > 0 && length < path.size() - 1) {
        std::wstring_view name(path.data(), length);
        const std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring_view::npos) {
            name.remove_prefix(slash + 1);
        }
        const std::size_t dot = name.find_last_of(L'.');
        if (dot != std::wstring_view::npos) {
            name = name.substr(0, dot);
        }
        title.assign(name);
    }
    TitleStorage() = title.empty() ? std::wstring(kDefaultTitle) : title;
}

}  // namespace zk::win32
