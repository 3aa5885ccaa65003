// activitychecker.dll: the Windows stand-in of the activity checker plugin.
// It exports "_AC_shownotifyuin@20" under exactly that name
// (activitychecker.def) and records the text as a notice, keeping the number
// and the three further arguments with it.

#include <type_traits>

#include "platform/HostExports.h"
#include "win32/notifiers/NoticeRecord.h"
#include "win32/notifiers/SymbolName.h"

extern "C" int ZK_STDCALL AcShowNotifyUin(int uin, const char* text, int a, int b,
                                          int c) __asm__(ZK_C_SYMBOL("_AC_shownotifyuin@20"));

static_assert(std::is_same_v<decltype(&AcShowNotifyUin), zk::host::AcShowNotifyUinFn>);

int ZK_STDCALL AcShowNotifyUin(int uin, const char* text, int a, int b, int c) {
    if (text == nullptr) {
        return 0;
    }
    zk::testbed::win32::RecordNotice("activitychecker", text, {uin, a, b, c});
    return 1;
}
