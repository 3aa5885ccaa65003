// Chat messages per second through the relay stand-in and two stand-in
// messengers, each its own process, with the real plugin loaded: Ala (1001)
// sends, Bartek (1002) receives. Six conversations run side by side, each
// with a relay and two messengers of its own: three variants, each once with
// messengers that read their connection on a reader thread (--reading thread)
// and once with messengers that read it on their window thread when it is
// readable (--reading poll). The variants:
//
//   encrypting      the plugin active; the keys went both ways through the
//                   chat's context menu, so Ala's plugin encrypts every
//                   message and Bartek's decrypts it (under the cached session
//                   key, through the RSA block at every 51st)
//   inactive        the same keys and switches, the plugin switched off
//                   ("Active" = 0): the hooks pass everything through
//   without plugin  the messengers alone
//
// A batch: the commands for kBatch messages ("sendto 1002 TEXT") are written
// to Ala's messenger at once, so the three processes work as a pipeline (Ala
// encrypts and sends the next message while the relay passes on the one
// before and Bartek decrypts the one before that); the batch ends when
// Bartek's messenger has shown the last message and Ala's has answered every
// command. Every message is checked as Bartek saw it.
//
// BM_Paired_ChatThroughput sends one batch through each conversation in turn,
// the order rotating every iteration, each timed by the wall clock (the work
// happens in the child processes: this program's CPU time means nothing
// here). On a machine shared with other work, load then falls on all six
// alike. Counters, for the reader-thread messengers: <variant>_per_s
// (messages per second), ratio (the encrypting conversation's time per
// message / the inactive one's) and inactive_ratio (inactive / without
// plugin); the same for the polling messengers with the prefix poll_; and
// poll_thread_<variant> (time per message, polling / reader thread).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MessengerSession.h"
#include "RelayProcess.h"
#include "messenger/LineProtocol.h"

namespace zk::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 200;

enum class Variant { kEncrypting, kInactive, kWithoutPlugin };
constexpr std::array<const char*, 3> kVariantNames = {"encrypting", "inactive", "without_plugin"};
constexpr std::array<const char*, 2> kReadingModes = {"thread", "poll"};

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Typical chat lines with Polish letters (UTF-8), about 40 to 90 characters.
std::string Message(int n) {
    static const std::array<std::string, 4> kLines = {
        "Cześć, co słychać? Spotkamy się jutro o 12:00 przy fontannie?",
        "Jasne, będę. Zabiorę też książkę, o którą pytałaś.",
        "Zażółć gęślą jaźń — a po polsku: ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż, wszystko gra.",
        "Ok.",
    };
    return kLines[static_cast<std::size_t>(n) % kLines.size()] + " #" + std::to_string(n);
}

// The stand-in messenger as a child process, driven over its line protocol.
// Commands may be written ahead of their answers; the lines the messenger
// writes on its own (a received message) are kept apart from the answers.
class Messenger {
  public:
    explicit Messenger(const std::vector<std::string>& arguments)
        : m_child(test::MessengerPath(), arguments) {}

    bool Write(const std::string& commands) { return m_child.Write(commands); }
    std::optional<std::string> Answer() { return Next(m_answers, m_own); }
    std::optional<std::string> OwnLine() { return Next(m_own, m_answers); }

    std::string Ask(const std::string& command) {
        const auto answer = Write(command + "\n") ? Answer() : std::nullopt;
        return answer ? *answer : "error: no answer";
    }
    std::vector<std::string> AskWords(const std::string& command) {
        std::vector<std::string> words;
        std::string error;
        return testbed::SplitWords(Ask(command), words, error) ? words : std::vector<std::string>{};
    }

    int Finish() {
        m_child.CloseInput();
        return m_child.Wait();
    }

  private:
    // The next line of the kind `wanted` keeps, reading on (and keeping the
    // other kind in `other`) until it comes; nothing at a timeout or the end.
    std::optional<std::string> Next(std::deque<std::string>& wanted,
                                    std::deque<std::string>& other) {
        while (wanted.empty()) {
            std::string line;
            if (m_child.ReadLine(line) != test::ChildProcess::LineStatus::kLine) {
                return std::nullopt;
            }
            const bool answer = test::MessengerSession::IsAnswer(line);
            ((answer == (&wanted == &m_answers)) ? wanted : other).push_back(std::move(line));
        }
        std::string line = std::move(wanted.front());
        wanted.pop_front();
        return line;
    }

    test::ChildProcess m_child;
    std::deque<std::string> m_answers;
    std::deque<std::string> m_own;
};

// A relay and two messengers, each with a profile of its own in `dir`.
class Conversation {
  public:
    Conversation(const fs::path& dir, Variant variant, const std::string& reading,
                 const fs::path& keysFrom)
        : m_relay(std::vector<std::string>{}) {
        const fs::path ala = dir / "ala";
        const fs::path bartek = dir / "bartek";
        MakeProfile(ala, variant, "1002", keysFrom / "ala");
        MakeProfile(bartek, variant, "1001", keysFrom / "bartek");
        m_ala = Start(ala, variant, reading, "Bartek=1002", "1001");
        m_bartek = Start(bartek, variant, reading, "Ala=1001", "1002");
    }

    bool Ready() {
        return m_relay.Running() && m_ala->Ask("connection") == "ok connected 1001" &&
               m_bartek->Ask("connection") == "ok connected 1002";
    }

    // Each user sends their key from the chat's context menu: the other's
    // plugin stores it and switches encryption on.
    bool ExchangeKeys() {
        for (auto [from, to, number] : {std::tuple{m_ala.get(), m_bartek.get(), "1002"},
                                        std::tuple{m_bartek.get(), m_ala.get(), "1001"}}) {
            const std::vector<std::string> chat = from->AskWords(std::string("open ") + number);
            if (chat.size() < 2 || from->Ask("answer menu 1333") != "ok" ||
                from->Ask("rightclick " + chat[1] + " history") != "ok 0" || !to->OwnLine()) {
                return false;
            }
        }
        return true;
    }

    // Ala sends `count` messages to Bartek, the commands written at once.
    // True when Bartek's messenger showed each as Ala typed it and Ala's
    // answered every command.
    bool SendBatch(int count) {
        std::string commands;
        for (int i = 0; i < count; ++i) {
            commands += "sendto 1002 " + testbed::Quote(Message(m_sent + i)) + "\n";
        }
        bool ok = m_ala->Write(commands);
        for (int i = 0; ok && i < count; ++i) {
            const auto line = m_bartek->OwnLine();
            ok = line &&
                 line->starts_with("message 1001 " + testbed::Quote(Message(m_sent + i)) + " 8 ");
        }
        for (int i = 0; ok && i < count; ++i) {
            const auto answer = m_ala->Answer();
            ok = answer && answer->starts_with("ok ");
        }
        m_sent += count;
        return ok;
    }

    bool Finish() {
        const bool ala = m_ala->Finish() == 0;
        const bool bartek = m_bartek->Finish() == 0;
        return m_relay.Stop() == 0 && ala && bartek;
    }

  private:
    static void MakeProfile(const fs::path& profile, Variant variant, const std::string& other,
                            const fs::path& keysFrom) {
        fs::create_directories(profile / "keys");
        if (variant == Variant::kWithoutPlugin) {
            return;
        }
        if (variant == Variant::kEncrypting) {
            WriteFile(profile / "Zamkowiec.cfg", "[Main]\r\nActive = 1\r\n");
            return;
        }
        // The encrypting conversation's keys, and encryption to the other on.
        for (const std::string& name :
             {std::string("pub.pem"), std::string("private.pem"), other + ".pem"}) {
            fs::copy_file(keysFrom / "keys" / name, profile / "keys" / name,
                          fs::copy_options::overwrite_existing);
        }
        WriteFile(profile / "Zamkowiec.cfg",
                  "[Main]\r\nActive = 0\r\n[" + other + "]\r\nActive = true\r\n");
    }

    std::unique_ptr<Messenger> Start(const fs::path& profile, Variant variant,
                                     const std::string& reading, const std::string& contact,
                                     const std::string& number) {
        std::vector<std::string> arguments = {
            "--profile",       profile.string(), "--contact", contact,     "--server",
            m_relay.Address(), "--number",       number,      "--reading", reading};
        if (variant != Variant::kWithoutPlugin) {
            arguments.insert(arguments.end(), {"--plugins", ZK_PLUGIN_FOLDER});
        }
        return std::make_unique<Messenger>(arguments);
    }

    test::RelayProcess m_relay;
    std::unique_ptr<Messenger> m_ala;
    std::unique_ptr<Messenger> m_bartek;
    int m_sent = 0;
};

// The conversations, reading mode by reading mode, each mode's in the order
// of Variant.
struct Setup {
    fs::path dir;
    std::vector<std::unique_ptr<Conversation>> conversations;
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

bool SetUp() {
    Setup& setup = TheSetup();
    setup.dir = fs::temp_directory_path() / ("zk-chat-bench-" + std::to_string(::getpid()));
    fs::create_directories(setup.dir);
    for (const std::string reading : kReadingModes) {
        // The encrypting conversation makes the keys that the inactive one copies.
        const fs::path dir = setup.dir / reading;
        auto encrypting = std::make_unique<Conversation>(dir / "encrypting", Variant::kEncrypting,
                                                         reading, fs::path());
        if (!encrypting->Ready() || !encrypting->ExchangeKeys()) {
            std::cerr << "chat_bench: the encrypting conversation (" << reading
                      << ") did not start\n";
            return false;
        }
        setup.conversations.push_back(std::move(encrypting));
        setup.conversations.push_back(std::make_unique<Conversation>(
            dir / "inactive", Variant::kInactive, reading, dir / "encrypting"));
        setup.conversations.push_back(std::make_unique<Conversation>(
            dir / "without-plugin", Variant::kWithoutPlugin, reading, fs::path()));
        for (std::size_t k = setup.conversations.size() - 2; k < setup.conversations.size(); ++k) {
            if (!setup.conversations[k]->Ready()) {
                std::cerr << "chat_bench: a conversation (" << reading << ") did not start\n";
                return false;
            }
        }
    }
    return true;
}

bool TearDown() {
    Setup& setup = TheSetup();
    bool ok = true;
    for (std::unique_ptr<Conversation>& conversation : setup.conversations) {
        ok = conversation->Finish() && ok;
        conversation.reset();
    }
    setup.conversations.clear();
    std::error_code ignored;
    fs::remove_all(setup.dir, ignored);
    return ok;
}

void BM_Paired_ChatThroughput(benchmark::State& state) {
    const std::vector<std::unique_ptr<Conversation>>& conversations = TheSetup().conversations;
    constexpr std::size_t kVariants = kVariantNames.size();
    if (conversations.size() != kVariants * kReadingModes.size()) {
        state.SkipWithError("the conversations did not start");
        return;
    }
    std::vector<double> seconds(conversations.size());
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < conversations.size(); ++k) {
            const std::size_t v = (first + k) % conversations.size();
            const Clock::time_point start = Clock::now();
            const bool ok = conversations[v]->SendBatch(kBatch);
            seconds[v] += std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError("a message did not arrive as sent");
                return;
            }
        }
        first = (first + 1) % conversations.size();
    }
    const double messages = static_cast<double>(state.iterations()) * kBatch;
    for (std::size_t m = 0; m < kReadingModes.size(); ++m) {
        const std::string prefix = m == 0 ? "" : std::string(kReadingModes[m]) + "_";
        const double* mode = &seconds[m * kVariants];
        for (std::size_t v = 0; v < kVariants; ++v) {
            state.counters[prefix + kVariantNames[v] + "_per_s"] = messages / mode[v];
        }
        state.counters[prefix + "ratio"] = mode[0] / mode[1];
        state.counters[prefix + "inactive_ratio"] = mode[1] / mode[2];
    }
    for (std::size_t v = 0; v < kVariants; ++v) {
        state.counters[std::string("poll_thread_") + kVariantNames[v]] =
            seconds[kVariants + v] / seconds[v];
    }
}
BENCHMARK(BM_Paired_ChatThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace zk::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!zk::bench::SetUp()) {
        zk::bench::TearDown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return zk::bench::TearDown() ? 0 : 1;
}
