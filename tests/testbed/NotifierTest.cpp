// The notifier stand-ins: their functions are exported by the decorated
// Windows names, and what they are given shows on the desktop.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "desktop/Desktop.h"
#include "platform/HostExports.h"

namespace zk {
namespace {

// Holds one library handle for the length of a test. RTLD_NOW resolves every symbol at load, so a
// library with an unresolved symbol gives a null handle. RTLD_LOCAL keeps its symbols out of
// lookups made through other handles. Copying is deleted so the destructor calls dlclose exactly
// once.
class Library {
  public:
    explicit Library(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* handle() const { return m_handle; }
    // dlsym returns null when the library exports no symbol of exactly this name, which is how the
    // tests detect absent exports.
    void* Find(const char* name) const { return dlsym(m_handle, name); }

  private:
    void* m_handle;
};

// Counts calls to Done across the whole program, so each test that checks it sets it to zero
// first.
int g_doneCalls = 0;
// Declared with ZK_STDCALL to match the callback type the notifier expects. Each call must pass
// zero for both arguments.
void ZK_STDCALL Done(int a, int b) {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    ++g_doneCalls;
}

class NotifierTest : public testing::Test {
  protected:
    // Resetting before and after each test keeps notices from one test out of another test's
    // ShownNotices.
    void SetUp() override { desktop::Reset(); }
    void TearDown() override { desktop::Reset(); }
};

TEST_F(NotifierTest, EachExportsOnlyItsDecoratedName) {
    const Library notifier(ZK_NOTIFIER_LIBRARY);
    const Library checker(ZK_ACTIVITYCHECKER_LIBRARY);
    ASSERT_NE(notifier.handle(), nullptr);
    ASSERT_NE(checker.handle(), nullptr);
    EXPECT_NE(notifier.Find(host::kNotifierExport), nullptr);
    EXPECT_NE(checker.Find(host::kActivityCheckerExport), nullptr);
    // These names are near misses of the real export: no leading underscore, a missing suffix, or
    // a changed suffix. Only the exact decorated name may resolve.
    for (const char* absent : {"_TN_shownotify", "TN_shownotify", "_TN_shownotifxa8"}) {
        EXPECT_EQ(notifier.Find(absent), nullptr) << absent;
    }
    for (const char* absent : {"_AC_shownotifyuin", "_AC_shownotifyuima20"}) {
        EXPECT_EQ(checker.Find(absent), nullptr) << absent;
    }
    // Each library exports only its own entry point and not the other's.
    EXPECT_EQ(notifier.Find(host::kActivityCheckerExport), nullptr);
    EXPECT_EQ(checker.Find(host::kNotifierExport), nullptr);
}

TEST_F(NotifierTest, NotifierShowsTheTextAndCallsBack) {
    const Library notifier(ZK_NOTIFIER_LIBRARY);
    const auto show = reinterpret_cast<host::TnShowNotifyFn>(notifier.Find(host::kNotifierExport));
    ASSERT_NE(show, nullptr);
    g_doneCalls = 0;
    // The callback runs before show returns, because the count is checked straight after the call.
    EXPECT_EQ(show("Generacja 1024 bitowych kluczy RSA", Done), 1);
    EXPECT_EQ(g_doneCalls, 1);
    // A null callback still shows the notice and returns 1. The non-ASCII byte must come back
    // unchanged in the recorded text.
    EXPECT_EQ(show("bez wywo\xb3"
                   "ania zwrotnego",
                   nullptr),
              1);
    // Null text returns 0, shows nothing and skips the callback: the count stays at 1 and only two
    // notices are recorded.
    EXPECT_EQ(show(nullptr, Done), 0) << "no text, nothing shown";
    EXPECT_EQ(g_doneCalls, 1);

    const auto notices = desktop::ShownNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].source, "Notifier");
    EXPECT_EQ(notices[0].text, "Generacja 1024 bitowych kluczy RSA");
    // The single argument records whether a callback was given: 1 with Done, 0 with nullptr.
    EXPECT_EQ(notices[0].arguments, (std::vector<long long>{1}));
    EXPECT_EQ(notices[1].text,
              "bez wywo\xb3"
              "ania zwrotnego");
    EXPECT_EQ(notices[1].arguments, (std::vector<long long>{0}));
}

TEST_F(NotifierTest, ActivityCheckerKeepsTheNumberAndTheOtherArguments) {
    const Library checker(ZK_ACTIVITYCHECKER_LIBRARY);
    const auto show =
        reinterpret_cast<host::AcShowNotifyUinFn>(checker.Find(host::kActivityCheckerExport));
    ASSERT_NE(show, nullptr);
    // The leading number and the three trailing numbers are recorded in order as four arguments,
    // for example 7,1,2,3.
    EXPECT_EQ(show(1, "ZAMKOWIEC: brak klucza publicznego", 0, 0, 0), 1);
    EXPECT_EQ(show(7, "x", 1, 2, 3), 1);
    // Null text is refused with 0 and leaves no notice.
    EXPECT_EQ(show(1, nullptr, 0, 0, 0), 0);

    const auto notices = desktop::ShownNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].source, "activitychecker");
    EXPECT_EQ(notices[0].text, "ZAMKOWIEC: brak klucza publicznego");
    EXPECT_EQ(notices[0].arguments, (std::vector<long long>{1, 0, 0, 0}));
    EXPECT_EQ(notices[1].arguments, (std::vector<long long>{7, 1, 2, 3}));
}

TEST_F(NotifierTest, ALongTextIsCutAtTheNoticeLength) {
    const Library notifier(ZK_NOTIFIER_LIBRARY);
    const auto show = reinterpret_cast<host::TnShowNotifyFn>(notifier.Find(host::kNotifierExport));
    ASSERT_NE(show, nullptr);
    // Of 10000 characters, only the first 4096 reach the notice.
    const std::string text(10000, 'a');
    EXPECT_EQ(show(text.c_str(), nullptr), 1);
    EXPECT_EQ(desktop::ShownNotices().at(0).text, std::string(4096, 'a'));
}

}  // namespace
}  // namespace zk
