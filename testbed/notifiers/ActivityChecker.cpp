// libactivitychecker.so: the stand-in of the activity checker plugin. It
// exports "_AC_shownotifyuin@20" (linked as the placeholder below and renamed
// after the link, see ExportRename.cpp) and shows the text as a notice on the
// desktop, keeping the number and the three further arguments with it.

#include <type_traits>

#include "desktop/Desktop.h"
#include "notifiers/NoticeText.h"
#include "platform/HostExports.h"

extern "C" __attribute__((visibility("default"))) int ZK_STDCALL
AcShowNotifyUin(int uin, const char* text, int a, int b, int c) __asm__("_AC_shownotifyuima20");

static_assert(std::is_same_v<decltype(&AcShowNotifyUin), zk::host::AcShowNotifyUinFn>);

int ZK_STDCALL AcShowNotifyUin(int uin, const char* text, int a, int b, int c) {
    if (text == nullptr) {
        return 0;
    }
    zk::desktop::ShowNotice({"activitychecker", zk::testbed::NoticeText(text), {uin, a, b, c}});
    return 1;
}
