// zk-crypto-timing: the message cipher's work timed the same way on every
// build, so that the i686 Windows build under 32-bit wine and the x86_64
// build can be compared where both run, inside the wine32 guest (its
// emulated CPU makes absolute times meaningless; their ratio is the figure,
// bench/README.md). Google Benchmark has no MinGW build here, hence a loop.
//
//   zk-crypto-timing [ROUNDS]
//
// Prints one line per operation: its name, how often it ran and the mean
// nanoseconds per run. Exits 1 when an operation gives a wrong result.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/CryptoLibrary.h"
#include "crypto/KeyFiles.h"
#include "crypto/MessageFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
bool Time(const char* name, int rounds, Work work) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!work()) {
            std::fprintf(stderr, "%s failed\n", name);
            return false;
        }
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    std::printf("%s %d %.0f\n", name, rounds, static_cast<double>(ns.count()) / rounds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zk;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: zk-crypto-timing [ROUNDS]\n");
        return 2;
    }
    UniquePkey key = GenerateRsaKey();
    if (!key) {
        std::fprintf(stderr, "no key\n");
        return 1;
    }
    bool ok = Time("GenerateRsaKey", rounds / 20 + 1, [] { return GenerateRsaKey() != nullptr; });
    for (const std::size_t length : {std::size_t{100}, kMaxChatMessageLength}) {
        const std::string message(length, 'z');
        std::vector<char> text(EncryptedTextLength(length));
        std::vector<char> plain(kCipherBufferSize);
        SessionKey session{};
        const std::string suffix = "/" + std::to_string(length);
        ok = ok && Time(("EncryptMessage" + suffix).c_str(), rounds, [&] {
                 return RandomBytes(session) &&
                        EncryptWithSessionKey(key.get(), session, message, text) ==
                            static_cast<int>(text.size());
             });
        const std::string_view encrypted(text.data(), text.size());
        ok = ok && Time(("DecryptMessage" + suffix).c_str(), rounds, [&] {
                 return DecryptWithPrivateKey(key.get(), encrypted, plain) ==
                        static_cast<int>(length);
             });
        ok =
            ok && Time(("DecryptCachedKey" + suffix).c_str(), rounds, [&] {
                return DecryptWithSessionKey(session, encrypted, plain) == static_cast<int>(length);
            });
    }
    return ok ? 0 : 1;
}
