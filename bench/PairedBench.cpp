// Paired measurements for the goals: the message cipher and what it is compared
// with run alternately in one loop (their order swapped every iteration), each
// timed by the thread's CPU clock. On a machine shared with other work a burst
// of load then falls on both sides alike, so their ratio holds steadier than
// the ratio of two benchmarks run at different moments.
//
// Counters: measured_us and against_us (mean CPU time per call of each side)
// and ratio (measured / against). Each side's time includes about one read of
// the clock (well under a microsecond), which bends the ratio slightly
// towards 1.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "RawCalls.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"

namespace zk::bench {
namespace {

void MessageLengths(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(100)->Arg(static_cast<std::int64_t>(kMaxChatMessageLength));
    b->Unit(benchmark::kMicrosecond);
}

std::size_t Length(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

template <typename Measured, typename Against>
void RunPaired(benchmark::State& state, Measured measured, Against against) {
    double measuredNs = 0;
    double againstNs = 0;
    bool measuredFirst = true;
    for (auto _ : state) {
        const double t0 = ThreadCpuNanoseconds();
        bool ok = measuredFirst ? measured() : against();
        const double t1 = ThreadCpuNanoseconds();
        ok = (measuredFirst ? against() : measured()) && ok;
        const double t2 = ThreadCpuNanoseconds();
        (measuredFirst ? measuredNs : againstNs) += t1 - t0;
        (measuredFirst ? againstNs : measuredNs) += t2 - t1;
        measuredFirst = !measuredFirst;
        if (!ok) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    const double calls = static_cast<double>(state.iterations());
    state.counters["measured_us"] = measuredNs / calls / 1e3;
    state.counters["against_us"] = againstNs / calls / 1e3;
    state.counters["ratio"] = againstNs > 0 ? measuredNs / againstNs : 0;
}

// EncryptMessage (cached entry) against RSA-OAEP encrypt + Blowfish-CBC +
// Base64 encode.
void BM_Paired_Encrypt(benchmark::State& state) {
    const std::size_t n = Length(state);
    const std::string text = MessageText(n);
    std::string out(EncryptedTextLength(n), '\0');
    const int expected = static_cast<int>(out.size());
    RawMessageParts parts(n);
    ForgetSession(kContact);
    if (!parts.Ok() || EncryptMessage(text, out, kContact) != expected) {
        state.SkipWithError("cannot prepare the message");
        return;
    }
    RunPaired(
        state, [&] { return EncryptMessage(text, out, kContact) == expected; },
        [&] { return parts.Encrypt(); });
}
BENCHMARK(BM_Paired_Encrypt)->Apply(MessageLengths);

// DecryptMessage through the RSA block (a sender without entry or key file)
// against Base64 decode + RSA-OAEP decrypt + Blowfish-CBC decrypt.
void BM_Paired_DecryptRsaPath(benchmark::State& state) {
    const std::size_t n = Length(state);
    const std::string text = EncryptedText(n, kContact);
    std::vector<char> out(kCipherBufferSize);
    const int expected = static_cast<int>(n + 1);
    RawMessageParts parts(n);
    ForgetSession(kContactWithoutKey);
    if (!parts.Ok() || text.empty() || DecryptMessage(text, out, kContactWithoutKey) != expected) {
        state.SkipWithError("cannot prepare the message");
        return;
    }
    const std::uint64_t rsaBefore = TheMessageCipher().RsaDecryptions();
    RunPaired(
        state, [&] { return DecryptMessage(text, out, kContactWithoutKey) == expected; },
        [&] { return parts.Decrypt(); });
    if (TheMessageCipher().RsaDecryptions() - rsaBefore !=
        static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("DecryptMessage took another path");
    }
}
BENCHMARK(BM_Paired_DecryptRsaPath)->Apply(MessageLengths);

// DecryptMessage through the RSA block against DecryptMessage with the cached
// session key: the ratio is the cached key's speed-up.
void BM_Paired_CachedKeySpeedUp(benchmark::State& state) {
    const std::size_t n = Length(state);
    const std::string rsaText = EncryptedText(n, kContact);
    ForgetSession(kContact);
    const std::string cachedText = EncryptedText(n, kContact);  // the entry's key
    ForgetSession(kContactWithoutKey);
    std::vector<char> out(kCipherBufferSize);
    const int expected = static_cast<int>(n + 1);
    if (rsaText.empty() || cachedText.empty()) {
        state.SkipWithError("cannot prepare the messages");
        return;
    }
    const std::uint64_t rsaBefore = TheMessageCipher().RsaDecryptions();
    RunPaired(
        state, [&] { return DecryptMessage(rsaText, out, kContactWithoutKey) == expected; },
        [&] { return DecryptMessage(cachedText, out, kContact) == expected; });
    if (TheMessageCipher().RsaDecryptions() - rsaBefore !=
        static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("DecryptMessage took another path");
    }
}
BENCHMARK(BM_Paired_CachedKeySpeedUp)->Apply(MessageLengths);

}  // namespace
}  // namespace zk::bench
