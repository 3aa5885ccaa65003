// The i686 zamkowiec.dll keeps the stack as __stdcall says, on both sides of
// every call between it and the messenger: this program imports the five
// functions the plugin hooks, as the messenger does, and the testbed's host
// (powergg.dll) loads the plugin into it and patches its import slots. Each
// hooked function is then called through its slot, many times, from a
// function of its own that pushes the arguments by hand and reads the stack
// pointer after the call: a replacement that took more or fewer bytes off
// the stack than its arguments shows at once. The notices reach the
// notifier stand-ins with the arguments their decorated names promise.
//
// i686 only; run under 32-bit wine in the wine32 guest (tests/wine32).

#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/HostExports.h"
#include "win32/host/HostControl.h"
#include "win32/host/ImportPatch.h"

#if !defined(__i386__)
#error "the stack discipline test is for the i686 build"
#endif

// ---- Notices, as the testbed's notifier stand-ins hand them to the messenger ----

namespace {

struct Notice {
    std::string source;
    std::string text;
    std::vector<long long> arguments;
};

std::mutex g_noticesMutex;
std::vector<Notice> g_notices;

}  // namespace

extern "C" __declspec(dllexport) void ZkRecordNotice(const char* source, const char* text,
                                                     const long long* arguments, int count) {
    const std::lock_guard lock(g_noticesMutex);
    g_notices.push_back({source, text, std::vector<long long>(arguments, arguments + count)});
}

namespace {

namespace fs = std::filesystem;
using zk::testbed::win32::HostControl;

// ---- The decorations against the types the plugin calls through ----

// The bytes a __stdcall function of type F takes off the stack: each
// argument in whole 32-bit words.
template <typename F>
struct ArgumentBytes;
template <typename R, typename... A>
struct ArgumentBytes<R(ZK_STDCALL*)(A...)> {
    static constexpr int value = ((static_cast<int>(sizeof(A) + 3) / 4 * 4) + ... + 0);
};

// The N of a decorated name "_name@N".
constexpr int DecoratedBytes(std::string_view name) {
    const auto at = name.rfind('@');
    int bytes = 0;
    for (std::size_t i = at + 1; i < name.size(); ++i) {
        bytes = bytes * 10 + (name[i] - '0');
    }
    return bytes;
}

static_assert(ArgumentBytes<zk::host::TnShowNotifyFn>::value ==
              DecoratedBytes(zk::host::kNotifierExport));
static_assert(ArgumentBytes<zk::host::AcShowNotifyUinFn>::value ==
              DecoratedBytes(zk::host::kActivityCheckerExport));
static_assert(ArgumentBytes<zk::host::NotificationDoneFn>::value == 8);

// ---- Calls through an import slot, the stack pointer measured ----

// Calls the function whose address `slot` holds, through the slot itself
// (`call *(slot)`, as the messenger's code calls an import), with `count`
// 32-bit arguments pushed right to left. Returns its result; `shift`
// receives how far the stack pointer moved across the call, 0 when the
// callee took exactly its arguments off the stack. Never inlined, and the
// slot is read at each call, so a patched slot is always the one called.
__attribute__((noinline)) std::uint32_t CallThroughSlot(void* const* slot,
                                                        const std::uint32_t* arguments, int count,
                                                        long& shift) {
    std::uint32_t result = 0;
    long moved = 0;
    asm volatile(
        "movl %%esp, %%edi\n\t"
        "movl %[count], %%ecx\n"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%esi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "call *(%%ebx)\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "movl %%edi, %%esp\n\t"
        : "=&c"(moved), "=a"(result)
        : "S"(arguments), "b"(slot), [count] "g"(count)
        : "edx", "edi", "memory", "cc");
    shift = moved;
    return result;
}

template <typename... A>
std::uint32_t Call(void* const* slot, long& shift, A... arguments) {
    const std::uint32_t words[] = {static_cast<std::uint32_t>(arguments)...};
    return CallThroughSlot(slot, words, static_cast<int>(sizeof...(A)), shift);
}

template <typename T>
std::uint32_t Word(T* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// This program's own uses of the five functions, so that its import table
// has their slots by name, as the messenger's has (kept though unread).
__attribute__((used)) void* const g_imports[] = {
    reinterpret_cast<void*>(&::recv), reinterpret_cast<void*>(&::send),
    reinterpret_cast<void*>(&::SetWindowTextA), reinterpret_cast<void*>(&::MessageBoxA),
    reinterpret_cast<void*>(&::TrackPopupMenu)};

constexpr int kCalls = 500;

// A file beside this program, by its path relative to the program's folder.
fs::path Beside(const char* relative) {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(std::string(path, length)).parent_path() / relative;
}

bool InModule(HMODULE module, const void* address) {
    HMODULE owner = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<const char*>(address), &owner) != 0 &&
           owner == module;
}

// A profile folder of its own, as the host reports it (ending in a backslash).
std::string NewProfile(const char* name) {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    const fs::path folder =
        fs::path(temp) / ("zk-stack-" + std::to_string(GetCurrentProcessId())) / name;
    fs::create_directories(folder / "keys");
    std::string text = folder.string();
    for (char& c : text) {
        c = c == '/' ? '\\' : c;
    }
    return text + "\\";
}

// Answers the message boxes of this process while it runs: No where the box
// has it, otherwise OK.
class BoxAnswerer {
  public:
    BoxAnswerer()
        : m_thread([this] {
              while (!m_stop) {
                  EnumWindows(&BoxAnswerer::Answer, 0);
                  Sleep(20);
              }
          }) {}
    ~BoxAnswerer() {
        m_stop = true;
        m_thread.join();
    }

  private:
    static BOOL CALLBACK Answer(HWND window, LPARAM) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char name[16] = {};
        if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
            GetClassNameA(window, name, sizeof(name)) > 0 && std::strcmp(name, "#32770") == 0) {
            const int button = GetDlgItem(window, IDNO) != nullptr ? IDNO : IDOK;
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        }
        return TRUE;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::vector<Notice> Notices() {
    const std::lock_guard lock(g_noticesMutex);
    return g_notices;
}

// Whether `count` notices have come (the key generation may take its time
// on an emulated CPU); fails the test with those that came when not.
bool WaitForNotices(std::size_t count) {
    for (int i = 0; i < 1200 && Notices().size() < count; ++i) {
        Sleep(100);
    }
    EXPECT_EQ(count, Notices().size());
    return Notices().size() == count;
}

class StackDiscipline : public ::testing::Test {
  protected:
    // The messenger's part: a main window with a plugin menu, the host, the
    // activity checker (Notifier.dll comes later), the plugin, a profile.
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
        s_window = CreateWindowExA(0, "STATIC", "messenger", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, s_window);
        HMENU bar = CreateMenu();
        HMENU plugins = CreatePopupMenu();
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(plugins), "Wtyczki");
        SetMenu(s_window, bar);

        s_hostModule = LoadLibraryA(Beside(ZK_TESTBED_DIR "\\powergg.dll").string().c_str());
        ASSERT_NE(nullptr, s_hostModule);
        ASSERT_NE(nullptr,
                  LoadLibraryA(Beside(ZK_TESTBED_DIR "\\activitychecker.dll").string().c_str()));
        const auto accessor = reinterpret_cast<zk::testbed::win32::HostControlAccessor>(
            reinterpret_cast<void*>(GetProcAddress(s_hostModule, zk::testbed::kHostControlExport)));
        ASSERT_NE(nullptr, accessor);
        s_control = accessor();
        s_control->Attach(s_window, plugins, 40000);
        ASSERT_EQ(1, s_control->LoadPlugins(Beside(ZK_PLUGIN_DIR).string()));
        s_plugin = s_control->PluginModules().at(0);
        s_control->ReportProfile(NewProfile("first"));
    }

    void SetUp() override { ASSERT_NE(nullptr, s_plugin) << "the plugin did not start"; }

    static inline HWND s_window = nullptr;
    static inline HMODULE s_hostModule = nullptr;
    static inline HostControl* s_control = nullptr;
    static inline HMODULE s_plugin = nullptr;

    // The slot of an import of this program, checked to lead into the plugin.
    static void* const* Slot(const char* module, const char* function) {
        void** slot =
            zk::testbed::win32::FindImportSlot(GetModuleHandleA(nullptr), module, function);
        EXPECT_NE(nullptr, slot) << function;
        EXPECT_TRUE(slot != nullptr && InModule(s_plugin, *slot))
            << function << " is not patched into the plugin";
        return slot != nullptr && InModule(s_plugin, *slot) ? slot : nullptr;
    }
};

TEST_F(StackDiscipline, TheHostPatchedTheFiveSlots) {
    ASSERT_EQ(5u, s_control->Hooks().size());
    for (const auto& [module, function] :
         {std::pair{"wsock32.dll", "recv"}, std::pair{"wsock32.dll", "send"},
          std::pair{"user32.dll", "SetWindowTextA"}, std::pair{"user32.dll", "MessageBoxA"},
          std::pair{"user32.dll", "TrackPopupMenu"}}) {
        (void)Slot(module, function);
    }
}

// A connected loopback pair; each of many packets goes out through the send
// slot and comes back through the recv slot, the stack unmoved every time.
TEST_F(StackDiscipline, SendAndRecvThroughTheirSlots) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    int size = sizeof(address);
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
    ASSERT_EQ(0, listen(listener, 1));
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(INVALID_SOCKET, server);

    void* const* sendSlot = Slot("wsock32.dll", "send");
    ASSERT_NE(nullptr, sendSlot);
    void* const* recvSlot = Slot("wsock32.dll", "recv");
    ASSERT_NE(nullptr, recvSlot);
    // A packet of no chat (type 0x12, the contact list's end), and a chat
    // message to a contact without a key (type 0x0b), which passes in clear.
    const char ping[8] = {0x12, 0, 0, 0, 0, 0, 0, 0};
    std::vector<char> chat = {0x0b, 0, 0, 0, 16, 0, 0, 0, 123, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0};
    chat.insert(chat.end(), {'h', 'e', 'j', 0});
    chat[4] = static_cast<char>(chat.size() - 8);
    for (int i = 0; i < kCalls; ++i) {
        const std::vector<char> packet =
            i % 2 == 0 ? std::vector<char>(ping, ping + sizeof(ping)) : chat;
        long shift = -1;
        ASSERT_EQ(packet.size(),
                  Call(sendSlot, shift, client, Word(packet.data()), packet.size(), 0))
            << "call " << i;
        ASSERT_EQ(0, shift) << "send, call " << i;
        std::vector<char> received(packet.size());
        std::size_t got = 0;
        while (got < received.size()) {
            const auto n = static_cast<int>(
                Call(recvSlot, shift, server, Word(&received[got]), received.size() - got, 0));
            ASSERT_EQ(0, shift) << "recv, call " << i;
            ASSERT_GT(n, 0) << "call " << i;
            got += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(packet, received) << "call " << i;
    }
    closesocket(server);
    closesocket(client);
    closesocket(listener);
}

TEST_F(StackDiscipline, SetWindowTextAThroughItsSlot) {
    void* const* slot = Slot("user32.dll", "SetWindowTextA");
    ASSERT_NE(nullptr, slot);
    const char* const titles[] = {"messenger", "Ala (123)"};
    for (int i = 0; i < kCalls; ++i) {
        long shift = -1;
        ASSERT_NE(0u, Call(slot, shift, Word(s_window), Word(titles[i % 2])));
        ASSERT_EQ(0, shift) << "call " << i;
        char text[64] = {};
        GetWindowTextA(s_window, text, sizeof(text));
        ASSERT_STREQ(titles[i % 2], text);
    }
}

// A menu handle that is none: the call passes through the plugin's
// replacement to user32, which refuses it at once.
TEST_F(StackDiscipline, TrackPopupMenuThroughItsSlot) {
    void* const* slot = Slot("user32.dll", "TrackPopupMenu");
    ASSERT_NE(nullptr, slot);
    for (int i = 0; i < kCalls; ++i) {
        long shift = -1;
        ASSERT_EQ(0u, Call(slot, shift, 0, TPM_RETURNCMD, 10, 10, 0, Word(s_window), 0));
        ASSERT_EQ(0, shift) << "call " << i;
    }
}

// Real boxes, answered by another thread: the messenger's length warning,
// which the plugin replaces with its own box (shown through the function the
// slot held before), and a box that passes unchanged.
TEST_F(StackDiscipline, MessageBoxAThroughItsSlot) {
    void* const* slot = Slot("user32.dll", "MessageBoxA");
    ASSERT_NE(nullptr, slot);
    // "Wiadomość może mieć najwyżej 2000 znaków" in Windows-1250.
    const char* warning =
        "Wiadomo\x9c\xe6 mo\xbf"
        "e mie\xe6 najwy\xbf"
        "ej 2000 znak\xf3w";
    BoxAnswerer answerer;
    for (int i = 0; i < 10; ++i) {
        long shift = -1;
        EXPECT_EQ(static_cast<std::uint32_t>(IDNO),
                  Call(slot, shift, Word(s_window), Word(warning), Word("Gadu-Gadu"),
                       MB_YESNO | MB_ICONWARNING));
        ASSERT_EQ(0, shift) << "call " << i;
        EXPECT_EQ(static_cast<std::uint32_t>(IDOK),
                  Call(slot, shift, Word(s_window), Word("Inne okno"), Word("Gadu-Gadu"), MB_OK));
        ASSERT_EQ(0, shift) << "call " << i;
    }
}

// The notices of the two key generations: through activitychecker.dll's
// _AC_shownotifyuin@20 while it is the only notifier, with all five
// arguments as the plugin means them, then through Notifier.dll's
// _TN_shownotify@8 with its completion callback, a function of the plugin.
// The stand-ins themselves take off the stack what their names say.
TEST_F(StackDiscipline, NotifiersAreCalledWithTheirDecoratedArguments) {
    ASSERT_TRUE(WaitForNotices(1));
    EXPECT_EQ("activitychecker", Notices()[0].source);
    EXPECT_EQ("Generacja 1024 bitowych kluczy RSA", Notices()[0].text);
    EXPECT_EQ((std::vector<long long>{1, 0, 0, 0}), Notices()[0].arguments);

    HMODULE notifier = LoadLibraryA(Beside(ZK_TESTBED_DIR "\\Notifier.dll").string().c_str());
    ASSERT_NE(nullptr, notifier);
    s_control->ReportProfile(NewProfile("second"));
    ASSERT_TRUE(WaitForNotices(2));
    EXPECT_EQ("Notifier", Notices()[1].source);
    EXPECT_EQ("Generacja 1024 bitowych kluczy RSA", Notices()[1].text);
    EXPECT_EQ((std::vector<long long>{1}), Notices()[1].arguments);

    for (const auto& [module, name, arguments] :
         {std::tuple{notifier, zk::host::kNotifierExport, 2},
          std::tuple{GetModuleHandleA("activitychecker.dll"), zk::host::kActivityCheckerExport,
                     5}}) {
        SCOPED_TRACE(name);
        void* function = reinterpret_cast<void*>(GetProcAddress(module, name));
        ASSERT_NE(nullptr, function);
        const std::uint32_t words[] = {1, Word("stos"), 0, 0, 0};
        const std::uint32_t tnWords[] = {Word("stos"), 0};
        long shift = -1;
        EXPECT_EQ(1u,
                  CallThroughSlot(&function, arguments == 2 ? tnWords : words, arguments, shift));
        EXPECT_EQ(0, shift);
    }
}

}  // namespace
