// zk-desktop-keeper.exe: holds wine's desktop open in the wine32 guest.
//
// Wine's desktop process starts with the first program that creates a window
// and ends a moment after the last one is gone; a program waits 30 s for it
// to start and then fails to create windows. On the guest's emulated CPU two
// messengers starting at once can wait longer than that, so the guest's wine
// runner starts this program first: its hidden window keeps the desktop up
// until the wine server ends. It creates the file named by its argument once
// its window exists, and retries while the desktop is still starting.

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    HWND window = nullptr;
    for (int attempt = 0; window == nullptr && attempt < 10; ++attempt) {
        window = CreateWindowExA(0, "STATIC", "zk-desktop-keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    if (window == nullptr) {
        return 1;
    }
    if (argc > 1) {
        if (FILE* ready = std::fopen(argv[1], "w")) {
            (void)std::fclose(ready);
        }
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return 0;
}
