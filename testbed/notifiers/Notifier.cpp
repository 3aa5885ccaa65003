// libNotifier.so: the stand-in of the notifier plugin. It exports
// "_TN_shownotify@8" (linked as the placeholder below and renamed after the
// link, see ExportRename.cpp), shows the text as a notice on the desktop and
// then tells the caller through its completion callback that the notice is
// done, with two zeros.

#include <type_traits>

#include "desktop/Desktop.h"
#include "notifiers/NoticeText.h"
#include "platform/HostExports.h"

extern "C" __attribute__((visibility("default"))) int ZK_STDCALL
TnShowNotify(const char* text, zk::host::NotificationDoneFn done) __asm__("_TN_shownotifxa8");

static_assert(std::is_same_v<decltype(&TnShowNotify), zk::host::TnShowNotifyFn>);

int ZK_STDCALL TnShowNotify(const char* text, zk::host::NotificationDoneFn done) {
    if (text == nullptr) {
        return 0;
    }
    zk::desktop::ShowNotice({"Notifier", zk::testbed::NoticeText(text), {done != nullptr ? 1 : 0}});
    if (done != nullptr) {
        done(0, 0);  // outside the desktop's lock: the caller's code runs here
    }
    return 1;
}
