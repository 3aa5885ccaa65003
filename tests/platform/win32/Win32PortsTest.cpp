// The win32 adapters of the ports against the real Windows API (under wine):
// what each call does to real modules, windows, menus, icons, the clipboard,
// message boxes, threads and sockets. Texts with Polish letters show that the
// plugin's own Windows-1250 texts reach the wide functions converted, and that
// the messenger's bytes come back unchanged.

// Winsock 2 before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "Win32TestSupport.h"
#include "platform/Ports.h"
#include "platform/win32/Win32Platform.h"
#include "resource.h"  // res/: the resource identifiers

namespace zk {
namespace {

// "łódź Łukasz żółw ść" in Windows-1250, and as the wide functions show it.
constexpr char kPolish[] = "\xb3\xf3\x64\x9f \xa3ukasz \xbf\xf3\xb3w \x9c\xe6";
constexpr wchar_t kPolishWide[] =
    L"\u0142\u00f3d\u017a \u0141ukasz \u017c\u00f3\u0142w \u015b\u0107";

class Win32PortsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::InstallWin32ForTest(); }

    Platform& platform = CurrentPlatform();
};

// The port's handles are Windows handles passed through unchanged, as the comparisons with raw
// Windows calls in these tests assume.
WindowHandle AsWindow(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

// Resources come from the test program's own module, the one GetModuleHandleW(nullptr) gives.
TEST_F(Win32PortsTest, EveryPortIsInstalled) {
    EXPECT_NE(nullptr, platform.modules);
    EXPECT_NE(nullptr, platform.windows);
    EXPECT_NE(nullptr, platform.menus);
    EXPECT_NE(nullptr, platform.icons);
    EXPECT_NE(nullptr, platform.clipboard);
    EXPECT_NE(nullptr, platform.messageBoxes);
    EXPECT_NE(nullptr, platform.threads);
    EXPECT_NE(nullptr, platform.socketErrors);
    EXPECT_NE(nullptr, platform.dialogs);
    EXPECT_EQ(reinterpret_cast<ModuleHandle>(GetModuleHandleW(nullptr)), ResourceModule());
}

// ---- ModuleLookup ------------------------------------------------------------

TEST_F(Win32PortsTest, FindsLoadedModulesByNameInAnyCase) {
    // Lookup ignores case. A module not loaded gives null, and so do a null or empty name, instead
    // of the program's module.
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(nullptr, kernel);
    EXPECT_EQ(reinterpret_cast<ModuleHandle>(kernel), platform.modules->FindLoaded("kernel32.dll"));
    EXPECT_EQ(reinterpret_cast<ModuleHandle>(kernel), platform.modules->FindLoaded("KERNEL32.DLL"));
    EXPECT_EQ(nullptr, platform.modules->FindLoaded("powergg.dll"));
    // Not the program's own module, which GetModuleHandleA(nullptr) would give.
    EXPECT_EQ(nullptr, platform.modules->FindLoaded(nullptr));
    EXPECT_EQ(nullptr, platform.modules->FindLoaded(""));
}

// mapi32.dll is still not loaded after the lookup, so FindLoaded only looks among modules already
// loaded.
TEST_F(Win32PortsTest, NeverLoadsAModule) {
    // A system library that this program does not load.
    ASSERT_EQ(nullptr, GetModuleHandleA("mapi32.dll"));
    EXPECT_EQ(nullptr, platform.modules->FindLoaded("mapi32.dll"));
    EXPECT_EQ(nullptr, GetModuleHandleA("mapi32.dll"));
}

// Export names must match exactly, case included. A null module or a null name gives null.
TEST_F(Win32PortsTest, FindsExportsByExactName) {
    ModuleHandle kernel = platform.modules->FindLoaded("kernel32.dll");
    ASSERT_NE(nullptr, kernel);
    EXPECT_EQ(reinterpret_cast<void*>(
                  GetProcAddress(reinterpret_cast<HMODULE>(kernel), "GetCurrentProcessId")),
              platform.modules->FindExport(kernel, "GetCurrentProcessId"));
    EXPECT_NE(nullptr, platform.modules->FindExport(kernel, "GetCurrentProcessId"));
    EXPECT_EQ(nullptr, platform.modules->FindExport(kernel, "getcurrentprocessid"));
    EXPECT_EQ(nullptr, platform.modules->FindExport(kernel, "_TN_shownotify@8"));
    EXPECT_EQ(nullptr, platform.modules->FindExport(nullptr, "GetCurrentProcessId"));
    EXPECT_EQ(nullptr, platform.modules->FindExport(kernel, nullptr));
}

// ---- SocketErrors ------------------------------------------------------------

class WinsockSession {
  public:
    // Pairs each successful WSAStartup with one WSACleanup; a failed start is never cleaned up.
    WinsockSession() {
        WSADATA data{};
        m_ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (m_ok) {
            WSACleanup();
        }
    }
    bool Ok() const { return m_ok; }

  private:
    bool m_ok = false;
};

TEST_F(Win32PortsTest, ANonBlockingReceiveWithoutDataReportsWouldBlock) {
    WinsockSession winsock;
    ASSERT_TRUE(winsock.Ok());
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, listener);
    // The port stays 0, so bind lets the system choose one. getsockname then reads the chosen port
    // back into the address that connect uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(INVALID_SOCKET, server);
    u_long nonBlocking = 1;
    // Non-blocking, so a receive with nothing sent fails at once instead of waiting.
    ASSERT_EQ(0, ioctlsocket(server, FIONBIO, &nonBlocking));

    char byte = 0;
    EXPECT_EQ(SOCKET_ERROR, recv(server, &byte, 1, 0));
    // Read straight after the failed recv, before any other Windows call could change the thread's
    // code.
    const int code = platform.socketErrors->Last();
    EXPECT_EQ(WSAEWOULDBLOCK, code);
    EXPECT_TRUE(platform.socketErrors->IsWouldBlock(code));

    closesocket(server);
    closesocket(client);
    closesocket(listener);
}

TEST_F(Win32PortsTest, SocketErrorCodeIsKeptPerThread) {
    SocketErrors& errors = *platform.socketErrors;
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    // Written by the other thread and read only after join, which orders the two.
    int seenThere = -1;
    std::thread other([&] {
        while (!go.load()) {
        }
        errors.SetLast(WSAEWOULDBLOCK);
        // Reads the code on the other thread, where it must be that thread's own value.
        seenThere = errors.Last();
        done.store(true);
    });
    // Nothing between setting and reading calls Windows (any call may reset
    // the thread's code): the other thread runs while this one spins.
    errors.SetLast(WSAECONNRESET);
    go.store(true);
    while (!done.load()) {
    }
    // Read after the other thread has set its code, so the two threads' codes are in place
    // together.
    const int seenHere = errors.Last();
    other.join();
    EXPECT_EQ(WSAECONNRESET, seenHere);
    EXPECT_EQ(WSAEWOULDBLOCK, seenThere);
    EXPECT_FALSE(errors.IsWouldBlock(seenHere));
    EXPECT_TRUE(errors.IsWouldBlock(seenThere));
    // SetLast sets the same per-thread code that WSAGetLastError reads.
    errors.SetLast(WSAENOTSOCK);
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
}

// The hooks' own failures reach the messenger as Winsock's codes.
TEST_F(Win32PortsTest, HooksOwnFailuresUseWinsockCodes) {
    EXPECT_EQ(WSAEINVAL, platform.socketErrors->InvalidArgumentCode());
    EXPECT_EQ(WSAETIMEDOUT, platform.socketErrors->TimedOutCode());
}

// ---- Threads -----------------------------------------------------------------

TEST_F(Win32PortsTest, StartsTheBodyWithItsArgumentOnAThreadOfItsOwn) {
    // threadId is stored last, so once it is non-zero the value has already been stored. argument
    // is only read by the new thread and needs no atomic.
    struct Seen {
        std::atomic<DWORD> threadId{0};
        std::atomic<int> value{0};
        int argument = 42;
    } seen;
    ASSERT_TRUE(platform.threads->Start(
        [](void* context) {
            auto& s = *static_cast<Seen*>(context);
            s.value.store(s.argument);
            s.threadId.store(GetCurrentThreadId());
        },
        &seen));
    ASSERT_TRUE(test::WaitUntil([&] { return seen.threadId.load() != 0; }));
    EXPECT_EQ(42, seen.value.load());
    EXPECT_NE(GetCurrentThreadId(), seen.threadId.load());
    // A null body starts no thread, and Start reports false.
    EXPECT_FALSE(platform.threads->Start(nullptr, nullptr));
}

// ---- Clipboard ---------------------------------------------------------------

void EmptyTheClipboard() {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
}

// The port's text goes through the wide conversion and back. The CF_TEXT read below shows the
// clipboard holds the same bytes for programs that paste it as ANSI text.
TEST_F(Win32PortsTest, ClipboardTextRoundTripsByteForByte) {
    const std::string text = std::string("Tekst: ") + kPolish;
    ASSERT_TRUE(platform.clipboard->SetText(text));
    std::string read;
    ASSERT_TRUE(platform.clipboard->GetText(read));
    EXPECT_EQ(text, read);

    // Others read it as CF_TEXT, as the messenger pastes.
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(text, std::string(static_cast<const char*>(GlobalLock(data))));
    GlobalUnlock(data);
    CloseClipboard();
}

TEST_F(Win32PortsTest, ClipboardTakesTextUpToItsFirstNul) {
    // Seven bytes with a NUL after "abc": only "abc" is stored.
    ASSERT_TRUE(platform.clipboard->SetText(std::string("abc\0def", 7)));
    std::string read;
    ASSERT_TRUE(platform.clipboard->GetText(read));
    EXPECT_EQ("abc", read);
}

TEST_F(Win32PortsTest, EmptyClipboardHoldsNoText) {
    EmptyTheClipboard();
    // A failed read leaves the output string as it was.
    std::string read = "unchanged";
    EXPECT_FALSE(platform.clipboard->GetText(read));
    EXPECT_EQ("unchanged", read);
}

// ---- Windows -----------------------------------------------------------------

// A chat window as the messenger makes one: a "#32770" dialog titled
// "Name (number)" with an input control 1022.
class ChatWindowTest : public Win32PortsTest {
  protected:
    // The edit control's identifier is passed through the menu argument, as Windows takes a child
    // window's identifier.
    void SetUp() override {
        chat = CreateWindowExA(0, "#32770", "Ania (123)", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                               100, 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, chat);
        input = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 200, 300, 30,
                                chat, reinterpret_cast<HMENU>(1022), nullptr, nullptr);
        ASSERT_NE(nullptr, input);
    }
    // Destroying the chat window destroys its input too. chat is null when a test has destroyed it
    // already.
    void TearDown() override {
        if (chat != nullptr) {
            DestroyWindow(chat);
        }
    }

    HWND chat = nullptr;
    HWND input = nullptr;
};

// Windows reports the class as "Edit" although it was created as "EDIT". The port gives the name
// Windows reports. A top-level window has no parent, and an identifier no child has gives null.
TEST_F(ChatWindowTest, ClassTitleParentAndChild) {
    Windows& windows = *platform.windows;
    EXPECT_TRUE(windows.Exists(AsWindow(chat)));
    EXPECT_EQ("#32770", windows.ClassName(AsWindow(chat)));
    EXPECT_EQ("Edit", windows.ClassName(AsWindow(input)));
    EXPECT_EQ("Ania (123)", windows.Title(AsWindow(chat)));
    EXPECT_EQ(AsWindow(chat), windows.Parent(AsWindow(input)));
    EXPECT_EQ(nullptr, windows.Parent(AsWindow(chat)));
    EXPECT_EQ(AsWindow(input), windows.Child(AsWindow(chat), 1022));
    EXPECT_EQ(nullptr, windows.Child(AsWindow(chat), 1023));
}

TEST_F(ChatWindowTest, TitleGivesBackTheMessengersBytes) {
    // Whatever the system's code page, the bytes the messenger set through
    // SetWindowTextA come back as they were.
    const std::string title = std::string(kPolish) + " (7)";
    ASSERT_TRUE(SetWindowTextA(chat, title.c_str()));
    EXPECT_EQ(title, platform.windows->Title(AsWindow(chat)));
    ASSERT_TRUE(SetWindowTextA(chat, ""));
    EXPECT_EQ("", platform.windows->Title(AsWindow(chat)));
}

// A new chat window has no small icon. SetIcons sets both sizes from one icon, and both are read
// back.
TEST_F(ChatWindowTest, IconsAndTextLimit) {
    Windows& windows = *platform.windows;
    EXPECT_EQ(nullptr, windows.SmallIcon(AsWindow(chat)));
    IconHandle padlock = platform.icons->Load(IDI_ENCRYPTED);
    ASSERT_NE(nullptr, padlock);
    windows.SetIcons(AsWindow(chat), padlock);
    EXPECT_EQ(padlock, windows.SmallIcon(AsWindow(chat)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(padlock), SendMessageW(chat, WM_GETICON, ICON_BIG, 0));

    windows.LimitText(AsWindow(input), 1356);
    EXPECT_EQ(1356, SendMessageW(input, EM_GETLIMITTEXT, 0, 0));
    // A limit below one character lifts no limit and sets none.
    windows.LimitText(AsWindow(input), 0);
    EXPECT_EQ(1356, SendMessageW(input, EM_GETLIMITTEXT, 0, 0));
    // The icons are taken off the window before the icon is destroyed, so the window never keeps a
    // destroyed icon.
    windows.SetIcons(AsWindow(chat), nullptr);
    platform.icons->Destroy(padlock);
}

// The centre of the input control in screen coordinates. SetCursorPos can fail where there is no
// desktop to move a cursor on, so AtCursor is checked only when it succeeded.
TEST_F(ChatWindowTest, WindowAtAPointOfTheScreen) {
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(input, &rect));
    const int x = (rect.left + rect.right) / 2;
    const int y = (rect.top + rect.bottom) / 2;
    EXPECT_EQ(AsWindow(input), platform.windows->AtPoint(x, y));
    if (SetCursorPos(x, y)) {
        EXPECT_EQ(AsWindow(input), platform.windows->AtCursor());
    }
}

TEST_F(ChatWindowTest, ADestroyedWindowNoLongerExists) {
    // The handle is kept after destruction to show that Exists tests the window itself; a null
    // handle exists neither.
    ASSERT_TRUE(DestroyWindow(chat));
    EXPECT_FALSE(platform.windows->Exists(AsWindow(chat)));
    EXPECT_FALSE(platform.windows->Exists(nullptr));
    // Cleared so TearDown does not destroy the window a second time.
    chat = nullptr;
}

TEST_F(Win32PortsTest, ClassNamesAreCutTo39Characters) {
    // A class name of 50 characters, of which ClassName gives back only the first 39.
    const std::wstring longName(50, L'K');
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = longName.c_str();
    ASSERT_NE(0, RegisterClassW(&windowClass));
    // A message-only window, so nothing appears on screen.
    HWND window = CreateWindowExW(0, longName.c_str(), L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(std::string(39, 'K'), platform.windows->ClassName(AsWindow(window)));
    DestroyWindow(window);
    UnregisterClassW(longName.c_str(), GetModuleHandleW(nullptr));
}

// ---- Menus -------------------------------------------------------------------

TEST_F(Win32PortsTest, AppendsSeparatorsAndItemsWithTheirState) {
    HMENU menu = CreatePopupMenu();
    ASSERT_NE(nullptr, menu);
    auto* handle = reinterpret_cast<MenuHandle>(menu);
    Menus& menus = *platform.menus;
    EXPECT_TRUE(menus.AppendSeparator(handle));
    // The first field of MenuItemState becomes the check mark and the second the gray state, as
    // the expected table below shows.
    EXPECT_TRUE(menus.AppendItem(handle, 1333, kPolish, MenuItemState{true, false}));
    EXPECT_TRUE(menus.AppendItem(handle, 1334, "Nie szyfruj", MenuItemState{false, true}));
    EXPECT_TRUE(menus.AppendItem(handle, 1335, "Odszyfruj schowek", MenuItemState{}));

    ASSERT_EQ(4, GetMenuItemCount(menu));
    // The separator is the first item, at position 0.
    EXPECT_NE(0u, GetMenuState(menu, 0, MF_BYPOSITION) & MF_SEPARATOR);
    const struct {
        UINT command;
        UINT checked;
        UINT grayed;
    } expected[] = {{1333, MF_CHECKED, 0}, {1334, 0, MF_GRAYED}, {1335, 0, 0}};
    for (const auto& item : expected) {
        SCOPED_TRACE(item.command);
        const UINT state = GetMenuState(menu, item.command, MF_BYCOMMAND);
        ASSERT_NE(static_cast<UINT>(-1), state);
        EXPECT_EQ(item.checked, state & MF_CHECKED);
        EXPECT_EQ(item.grayed, state & MF_GRAYED);
    }
    std::array<wchar_t, 64> label{};
    ASSERT_GT(
        GetMenuStringW(menu, 1333, label.data(), static_cast<int>(label.size()), MF_BYCOMMAND), 0);
    EXPECT_EQ(std::wstring(kPolishWide), std::wstring(label.data()));

    // A null menu takes nothing, and both calls report false.
    EXPECT_FALSE(menus.AppendSeparator(nullptr));
    EXPECT_FALSE(menus.AppendItem(nullptr, 1, "x", MenuItemState{}));
    DestroyMenu(menu);
}

// ---- Icons -------------------------------------------------------------------

TEST_F(Win32PortsTest, LoadsThePluginsIconsAtTheirOwnSize) {
    // Each plugin icon loads at 16 by 16 pixels.
    for (const int id : {IDI_UNENCRYPTED, IDI_ENCRYPTED, IDI_PLAIN}) {
        SCOPED_TRACE(id);
        IconHandle icon = platform.icons->Load(id);
        ASSERT_NE(nullptr, icon);
        ICONINFO info{};
        // GetIconInfo makes copies of the icon's bitmaps that the caller must delete, as the two
        // DeleteObject calls below do.
        ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(icon), &info));
        BITMAP colour{};
        ASSERT_NE(0, GetObjectW(info.hbmColor, sizeof(colour), &colour));
        EXPECT_EQ(16, colour.bmWidth);
        EXPECT_EQ(16, colour.bmHeight);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        platform.icons->Destroy(icon);
    }
    // The bitmap and an identifier the module lacks are no icons.
    EXPECT_EQ(nullptr, platform.icons->Load(IDB_ABOUT));
    EXPECT_EQ(nullptr, platform.icons->Load(4321));
    // Identifier 0 gives no icon, and destroying a null icon does nothing.
    EXPECT_EQ(nullptr, platform.icons->Load(0));
    platform.icons->Destroy(nullptr);
}

// Two loads of the same icon give different handles, and the second can still be read after the
// first is destroyed.
TEST_F(Win32PortsTest, EachLoadIsAnIconOfItsOwn) {
    // Not a shared icon: destroying one leaves the other usable.
    IconHandle first = platform.icons->Load(IDI_PLAIN);
    IconHandle second = platform.icons->Load(IDI_PLAIN);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    platform.icons->Destroy(first);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(second), &info));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    platform.icons->Destroy(second);
}

// ---- MessageBoxes ------------------------------------------------------------

// Shows a box on this thread while another thread reads and answers it.
test::BoxTexts ShowAndAnswer(const std::function<void()>& show) {
    const DWORD threadId = GetCurrentThreadId();
    test::BoxTexts seen;
    std::atomic<bool> answered{false};
    std::thread answerer([&] {
        HWND box = nullptr;
        if (test::WaitUntil([&] { return (box = test::FindMessageBox(threadId, nullptr)); })) {
            seen = test::ReadMessageBox(box);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            answered.store(true);
        }
    });
    show();
    answerer.join();
    EXPECT_TRUE(answered.load()) << "no message box appeared";
    return seen;
}

TEST_F(Win32PortsTest, ApplicationTitleIsTheModuleNameWithoutExtension) {
    EXPECT_EQ("platform_win32_test", ApplicationTitle());
}

TEST_F(Win32PortsTest, MessageBoxesShowTheTextUnderTheRightCaption) {
    // Show uses the application title as caption and converts the Windows-1250 text.
    const test::BoxTexts plain = ShowAndAnswer([&] { platform.messageBoxes->Show(kPolish); });
    EXPECT_EQ(L"platform_win32_test", plain.caption);
    EXPECT_EQ(kPolishWide, plain.text);

    // ShowCaptioned takes the text first and the caption second, and converts both.
    const test::BoxTexts captioned = ShowAndAnswer(
        [&] { platform.messageBoxes->ShowCaptioned("Zamkowiec", std::string("Tytu\xb3")); });
    EXPECT_EQ(L"Tytu\u0142", captioned.caption);
    EXPECT_EQ(L"Zamkowiec", captioned.text);
}

// The plugin's text in place of a box of the messenger's (its length
// warning): on a Windows whose ANSI code page is not Windows-1250 it is shown
// through the wide functions, with the messenger's buttons and the user's
// answer; where it is Windows-1250 the messenger's MessageBoxA shows it.
TEST_F(Win32PortsTest, PluginTextInPlaceOfAMessengerBoxKeepsItsLetters) {
    // Under Windows-1250 the port shows nothing and reports false, leaving the box to the
    // messenger. Otherwise it shows the box and returns the button pressed.
    if (GetACP() == 1250) {
        EXPECT_FALSE(platform.messageBoxes->ShowInPlaceOfMessenger(nullptr, kPolish, "Zamkowiec",
                                                                   MB_OKCANCEL));
        return;
    }
    std::optional<int> pressed;
    const test::BoxTexts seen = ShowAndAnswer([&] {
        pressed = platform.messageBoxes->ShowInPlaceOfMessenger(nullptr, kPolish, "Zamkowiec",
                                                                MB_OKCANCEL);
    });
    EXPECT_EQ(kPolishWide, seen.text);
    EXPECT_EQ(L"Zamkowiec", seen.caption);
    EXPECT_EQ(std::optional<int>(IDOK), pressed);
}

// The code page this run was started with (the test is run on a Polish and on
// a Western Windows, as wine makes them from the locale).
TEST_F(Win32PortsTest, RunsUnderTheAnsiCodePageAskedFor) {
    // Set by the run that picks the locale. Without it there is nothing to compare, so the test is
    // skipped.
    const char* expected = std::getenv("ZK_EXPECT_ANSI_CODE_PAGE");
    if (expected == nullptr) {
        GTEST_SKIP() << "no code page asked for";
    }
    EXPECT_EQ(static_cast<UINT>(std::atoi(expected)), GetACP());
}

}  // namespace
}  // namespace zk
