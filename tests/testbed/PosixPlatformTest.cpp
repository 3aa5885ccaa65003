// The posix adapters of the ports: modules found among the loaded libraries by
// their Windows names, windows and the rest through the stand-in desktop,
// threads, and socket errors through errno.

#include "platform/posix/PosixPlatform.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include "desktop/Desktop.h"
#include "platform/Ports.h"

namespace zk {
namespace {

class PosixPlatformTest : public testing::Test {
  protected:
    // Resetting the desktop before installing means each test starts with no windows, icons,
    // clipboard text or shown message boxes left by an earlier test; TearDown resets it again
    // afterwards.
    void SetUp() override {
        desktop::Reset();
        InstallPosixPlatform();
    }
    void TearDown() override { desktop::Reset(); }
    // This reference is bound when the fixture is constructed, which is before SetUp runs
    // InstallPosixPlatform; the tests then read the installed ports through it.
    Platform& platform = CurrentPlatform();
};

// A null port here would make the dereferences in the later tests crash instead of fail.
TEST_F(PosixPlatformTest, InstallFillsEveryPort) {
    EXPECT_NE(platform.modules, nullptr);
    EXPECT_NE(platform.windows, nullptr);
    EXPECT_NE(platform.icons, nullptr);
    EXPECT_NE(platform.clipboard, nullptr);
    EXPECT_NE(platform.messageBoxes, nullptr);
    EXPECT_NE(platform.threads, nullptr);
    EXPECT_NE(platform.socketErrors, nullptr);
}

// Only the three listed module names map, in any letter case. Other DLL names, a name without
// ".dll", and the shared-object name itself all give an empty string.
TEST_F(PosixPlatformTest, WindowsModulesMapToTheStandInsIgnoringCase) {
    struct Case {
        const char* windowsName;
        const char* sharedObject;
    };
    // Each case pairs a Windows module name with the expected shared-object name; an empty string
    // means no mapping.
    for (const Case c :
         {Case{"powergg.dll", "libpowergg.so"}, Case{"POWERGG.DLL", "libpowergg.so"},
          Case{"Notifier.dll", "libNotifier.so"}, Case{"notifier.DLL", "libNotifier.so"},
          Case{"activitychecker.dll", "libactivitychecker.so"}, Case{"kernel32.dll", ""},
          Case{"powergg", ""}, Case{"libpowergg.so", ""}}) {
        EXPECT_EQ(SharedObjectFor(c.windowsName), c.sharedObject) << c.windowsName;
    }
}

// A module is found only while something else keeps it loaded; looking it up
// neither loads it nor keeps it.
TEST_F(PosixPlatformTest, ModulesAreFoundOnlyWhileLoaded) {
    // The look-up before dlopen must miss, so the library is not already loaded by the test
    // binary.
    ModuleLookup& modules = *platform.modules;
    EXPECT_EQ(modules.FindLoaded("Notifier.dll"), nullptr);

    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so FindExport has to go
    // through the handle.
    void* library = dlopen(ZK_NOTIFIER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The upper-case name finds the same handle that dlopen returned, so name matching ignores
    // case here as in SharedObjectFor.
    ModuleHandle found = modules.FindLoaded("NOTIFIER.DLL");
    EXPECT_EQ(static_cast<void*>(found), library);
    // Only the decorated export name with "@8" resolves; the undecorated name and a null module
    // both give null.
    EXPECT_NE(modules.FindExport(found, "_TN_shownotify@8"), nullptr);
    EXPECT_EQ(modules.FindExport(found, "_TN_shownotify"), nullptr);
    EXPECT_EQ(modules.FindExport(nullptr, "_TN_shownotify@8"), nullptr);
    // A mapped name whose library is not loaded misses, as do an unmapped name and a null name.
    EXPECT_EQ(modules.FindLoaded("activitychecker.dll"), nullptr);
    EXPECT_EQ(modules.FindLoaded("kernel32.dll"), nullptr);
    EXPECT_EQ(modules.FindLoaded(nullptr), nullptr);

    // If FindLoaded or FindExport had taken a reference of their own, this dlclose would not
    // unload the library and the look-up below would still succeed.
    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(modules.FindLoaded("Notifier.dll"), nullptr)
        << "the look-ups kept a reference, so the library could not unload";
}

TEST_F(PosixPlatformTest, WindowsPortReadsAndChangesDesktopWindows) {
    Windows& windows = *platform.windows;
    // A 50-character class name is longer than the port's buffer, so it shows the truncation.
    const std::string longClass(50, 'C');
    const auto dialog = desktop::CreateWindow("#32770", "Ala (123)");
    const auto input = desktop::CreateWindow("Edit", "", dialog, 1022);
    const auto odd = desktop::CreateWindow(longClass, "", dialog, 7);
    const auto own = desktop::CreateIcon("messenger", 128);
    desktop::SetIcon(dialog, desktop::IconSize::kSmall, own);

    EXPECT_TRUE(windows.Exists(dialog));
    EXPECT_EQ(windows.ClassName(dialog), "#32770");
    // A 40-byte buffer holds 39 characters plus the terminating NUL, so the 50-character name
    // comes back cut to 39.
    EXPECT_EQ(windows.ClassName(odd), std::string(39, 'C')) << "a 40-byte buffer";
    EXPECT_EQ(windows.Title(dialog), "Ala (123)");
    EXPECT_EQ(windows.Parent(input), dialog);
    EXPECT_EQ(windows.Child(dialog, 1022), input);
    EXPECT_EQ(windows.SmallIcon(dialog), own);

    // SetIcons puts one icon into both the small and the big slot, as the two GetIcon checks show.
    const IconHandle padlock = platform.icons->Load(9013);
    windows.SetIcons(dialog, padlock);
    EXPECT_EQ(desktop::GetIcon(dialog, desktop::IconSize::kSmall), padlock);
    EXPECT_EQ(desktop::GetIcon(dialog, desktop::IconSize::kBig), padlock);

    windows.LimitText(input, 1356);
    EXPECT_EQ(desktop::TextLimit(input), 1356);

    // Before any MoveCursor the cursor is over no window, so AtCursor gives null.
    EXPECT_EQ(windows.AtCursor(), nullptr);
    desktop::MoveCursor(input);
    EXPECT_EQ(windows.AtCursor(), input);

    // Once the dialog is destroyed, every query on its handle fails softly: Exists is false, and
    // Child and SmallIcon give null.
    desktop::DestroyWindow(dialog);
    EXPECT_FALSE(windows.Exists(dialog));
    EXPECT_EQ(windows.Child(dialog, 1022), nullptr);
    EXPECT_EQ(windows.SmallIcon(dialog), nullptr);
}

// Icons 9010, 9013 and 9016 load as resources owned by kApplicationTitle and carry their own ids.
// Destroy removes each one from the desktop.
TEST_F(PosixPlatformTest, IconsAreTheLibrarysOwnResources) {
    for (const int id : {9010, 9013, 9016}) {
        const IconHandle icon = platform.icons->Load(id);
        ASSERT_NE(icon, nullptr) << id;
        const auto info = desktop::DescribeIcon(icon);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->owner, kApplicationTitle);
        EXPECT_EQ(info->resourceId, id);
        platform.icons->Destroy(icon);
        EXPECT_FALSE(desktop::DescribeIcon(icon).has_value());
    }
    // 9011 lies between ids that load, but the library has no icon with that id, so Load gives
    // null.
    EXPECT_EQ(platform.icons->Load(9011), nullptr) << "the library has no such icon";
}

TEST_F(PosixPlatformTest, ClipboardAndMessageBoxesGoToTheDesktop) {
    std::string text;
    // The clipboard starts empty after Reset, so GetText fails.
    EXPECT_FALSE(platform.clipboard->GetText(text));
    ASSERT_TRUE(platform.clipboard->SetText("szyfrogram"));
    ASSERT_TRUE(desktop::GetClipboardText(text));
    EXPECT_EQ(text, "szyfrogram");
    // While the clipboard is held, GetText fails even though text was set; it is released again so
    // TearDown starts from a normal state.
    desktop::HoldClipboard(true);
    EXPECT_FALSE(platform.clipboard->GetText(text));
    desktop::HoldClipboard(false);

    // The message box takes the caption "zamkowiec", the OK-only type and no owner window; the
    // caller passes only the text.
    platform.messageBoxes->Show("Nie moge otworzy\xe6 pliku");
    const auto boxes = desktop::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Nie moge otworzy\xe6 pliku");
    EXPECT_EQ(boxes[0].caption, "zamkowiec");
    EXPECT_EQ(boxes[0].type, desktop::kMbOk);
    EXPECT_EQ(boxes[0].owner, nullptr);
}

TEST_F(PosixPlatformTest, ThreadsRunTheBodyWithItsArgument) {
    struct Run {
        // The promise carries the id of the thread the body ran on. Waiting on its future blocks
        // until the body has run.
        std::promise<std::thread::id> ran;
    } run;
    const auto body = [](void* argument) {
        static_cast<Run*>(argument)->ran.set_value(std::this_thread::get_id());
    };
    ASSERT_TRUE(platform.threads->Start(body, &run));
    // A different id proves the body ran on a new thread, not inline in Start.
    EXPECT_NE(run.ran.get_future().get(), std::this_thread::get_id());
    // Start refuses a null body instead of starting a thread.
    EXPECT_FALSE(platform.threads->Start(nullptr, nullptr));
}

TEST_F(PosixPlatformTest, SocketErrorsAreErrno) {
    SocketErrors& errors = *platform.socketErrors;
    // SetLast and Last write and read errno directly. Either direction can be checked by touching
    // errno.
    errors.SetLast(ECONNRESET);
    EXPECT_EQ(errno, ECONNRESET);
    errno = EAGAIN;
    EXPECT_EQ(errors.Last(), EAGAIN);
    EXPECT_TRUE(errors.IsWouldBlock(EAGAIN));
    // Both EAGAIN and EWOULDBLOCK must count as would-block; where the two are the same value the
    // check still holds.
    EXPECT_TRUE(errors.IsWouldBlock(EWOULDBLOCK));
    EXPECT_FALSE(errors.IsWouldBlock(ECONNRESET));
    // Zero is no error, so it is not would-block.
    EXPECT_FALSE(errors.IsWouldBlock(0));
    EXPECT_EQ(EINVAL, errors.InvalidArgumentCode());
    EXPECT_EQ(ETIMEDOUT, errors.TimedOutCode());
}

}  // namespace
}  // namespace zk
