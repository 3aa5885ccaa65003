// Notifier.dll: the Windows stand-in of the notifier plugin. It exports
// "_TN_shownotify@8" under exactly that name (Notifier.def), records the text
// as a notice and then tells the caller through its completion callback that
// the notice is done, with two zeros.

#include <type_traits>

#include "platform/HostExports.h"
#include "win32/notifiers/NoticeRecord.h"
#include "win32/notifiers/SymbolName.h"

extern "C" int ZK_STDCALL TnShowNotify(const char* text, zk::host::NotificationDoneFn done) __asm__(
    ZK_C_SYMBOL("_TN_shownotify@8"));

static_assert(std::is_same_v<decltype(&TnShowNotify), zk::host::TnShowNotifyFn>);

int ZK_STDCALL TnShowNotify(const char* text, zk::host::NotificationDoneFn done) {
    if (text == nullptr) {
        return 0;
    }
    zk::testbed::win32::RecordNotice("Notifier", text, {done != nullptr ? 1 : 0});
    if (done != nullptr) {
        done(0, 0);
    }
    return 1;
}
