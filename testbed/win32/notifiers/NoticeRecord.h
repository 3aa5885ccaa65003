#pragma once
// What the notifier stand-ins do with a notice: they hand it to the
// executable of the process when it keeps a record of notices (the testbed's
// messenger.exe exports ZkRecordNotice for that), and otherwise drop it. The
// text is bounded as the native stand-ins bound it (notifiers/NoticeText.h).

#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "notifiers/NoticeText.h"

namespace zk::testbed::win32 {

// Records one notice: its source ("Notifier", "activitychecker"), its text
// and the caller's other arguments.
using RecordNoticeFn = void (*)(const char* source, const char* text, const long long* arguments,
                                int count);
inline constexpr const char* kRecordNoticeExport = "ZkRecordNotice";

inline void RecordNotice(const char* source, const char* text,
                         std::initializer_list<long long> arguments) {
    FARPROC found = GetProcAddress(GetModuleHandleA(nullptr), kRecordNoticeExport);
    if (found == nullptr) {
        return;
    }
    // Through the one function type that converts to every other.
    const auto record = reinterpret_cast<RecordNoticeFn>(reinterpret_cast<void (*)()>(found));
    const std::string bounded = NoticeText(text);
    record(source, bounded.c_str(), arguments.begin(), static_cast<int>(arguments.size()));
}

}  // namespace zk::testbed::win32
