// The seeded soak: stand-in messengers with the plugin chat through the relay,
// each behind a fault proxy, while a random mix of what users, peers, the
// network and the machine do is drawn from one seed; the invariants are
// checked after every operation. README.md says what it does and how to
// replay a failure.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FaultProxy.h"
#include "MessengerSession.h"
#include "RelayProcess.h"
#include "SoakRandom.h"
#include "WineHarness.h"
#include "common/Cp1250.h"
#include "crypto/KeyFiles.h"
#include "crypto/MessageFormat.h"
#include "messenger/LineProtocol.h"

namespace fs = std::filesystem;
using zk::testbed::Quote;
using Clock = std::chrono::steady_clock;

namespace zk::soak {
namespace {

// ---------------------------------------------------------------------------
// Options.

struct Options {
    std::uint64_t seed = 0;
    long steps = 0;       // 0: as many as the time allows
    double seconds = 60;  // per mode, when steps is 0
    std::vector<std::string> modes = {"thread", "poll"};
    std::string keep;           // a directory to keep the profiles, logs and report in
    std::set<std::string> off;  // operations switched off (README: what each waits for)
    int answerMs = 30000;       // the liveness bound of one command
    std::string launcher;       // a program that starts the Windows messenger (async mode)
};

// Operations that may be switched off, each by name (README.md lists them and
// the fault each one waits for).
const std::set<std::string> kSwitchable = {
    "chat",    "sendto",   "burst",     "key",          "toggle",    "clipboard",  "look",
    "close",   "rename",   "stall",     "cut",          "settle",    "cut-inside", "keyfile-box",
    "profile", "settings", "menu-hold", "settings-box", "full-disk", "hold-file"};

// ---------------------------------------------------------------------------
// What went wrong: the first violated invariant ends the run.

struct Violation {
    std::string invariant;
    std::string what;
    std::string detail;  // a stack dump, a sanitizer report
};

struct Failed {
    Violation violation;
};

[[noreturn]] void Fail(std::string invariant, std::string what, std::string detail = {}) {
    throw Failed{Violation{std::move(invariant), std::move(what), std::move(detail)}};
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string error;
    if (!testbed::SplitWords(line, words, error)) {
        words.clear();
    }
    return words;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Utf8(const std::string& cp1250) {
    return Cp1250ToUtf8(cp1250);
}

std::string Short(const std::string& text, std::size_t room = 60) {
    const std::string quoted = Quote(text.size() <= room ? text : text.substr(0, room));
    return text.size() <= room ? quoted : quoted + "...(" + std::to_string(text.size()) + ")";
}

bool IsBase64Text(std::string_view text) {
    if (text.size() < kMinEncryptedTextLength || text.size() % 4 != 0) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

// The whole Base64 text decodes to an encrypted message.
bool IsEncryptedText(const std::string& text) {
    if (!IsBase64Text(text)) {
        return false;
    }
    std::vector<std::uint8_t> bytes(kCipherBufferSize);
    std::size_t size = 0;
    return DecodeEncryptedText(text, std::span<std::uint8_t, kCipherBufferSize>(bytes), size) &&
           size >= kRsaBlockSize;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::string Hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 15];
    }
    return hex.empty() ? "-" : hex;
}

// ---------------------------------------------------------------------------
// The people.

struct Person {
    const char* name;
    std::uint32_t number;
    bool plugin;
};

constexpr Person kPeople[] = {
    {"Ala", 1001, true}, {"Bartek", 1002, true}, {"Celina", 1003, true}, {"Dorota", 1004, false}};
constexpr int kPeopleCount = 4;
constexpr const char* kOtherNames[] = {"Zbyszek", "Łucja", "Ćma", "Żaneta Źdźbło", "Ola"};

constexpr std::size_t kMaxEncrypted = 1356;
const std::string kKeyNoticeHead = "*** Odebrano i zapisano klucz publiczny.\r\n";
const std::string kNoKeyCaption =
    "Nie można szyfrować do tej osoby bez posiadania jej klucza publicznego";
const std::string kClipboardCaption = "Wiadomość odszyfrowana kluczem prywatnym";
const std::string kKeyFileBoxText = "Nie moge otworzyc pliku do zapisu";
constexpr const char* kSettingsBoxText = "Nie moge otworzy\xE6 pliku Zamkowiec.cfg do zapisu!";
constexpr const char* kKeyGenerationText = "Generacja 1024 bitowych kluczy RSA. Wcisnij OK";
constexpr const char* kSettingsTitle = "Zamkowiec 0.4.14 beta - niekompatybilna z wersjami <0.4";

// Each profile has a marker of its own, so a value written into another
// profile's file shows.
std::string MarkerOf(int person, int profile) {
    return "<niekodowana-" + std::to_string(kPeople[person].number) +
           (profile == 0 ? std::string() : "-" + std::to_string(profile + 1)) + ">";
}

constexpr int kMostProfiles = 3;

// One message a messenger sent: what was typed, what crossed, where it stands.
struct Sent {
    int from = 0;
    int to = 0;
    std::string sequence;
    std::string text;  // Windows-1250, as the messenger sent it
    std::uint32_t messageClass = 8;
    std::string options;  // the option bytes
    long step = 0;
    bool promised = false;       // the chat showed the padlock (or the model says it encrypts)
    std::uint32_t fromCuts = 0;  // the disconnect counts when it was sent
    std::uint32_t toCuts = 0;
    int keyProfile = -1;  // of the addressee's profiles, the one whose key it was encrypted to
    std::optional<std::string> wire;  // the text as it crossed the proxy
    bool shown = false;
    bool lost = false;
    long shownAt = -1;  // the step at which it was shown
    // Encrypted: the session key it carries and which of the addressee's
    // profiles' private keys unwraps it (read from the profiles' private.pem);
    // the sender's profile epoch (its index in profileHistory) when it was sent.
    std::optional<SessionKey> session;
    int sealedTo = -1;
    std::size_t fromEpoch = 0;
};

// What a plugin knows of a contact: its key held, its switch; the marker's
// state over the run (step, on), for messages that were in flight.
struct PeerState {
    bool keyHeld = false;
    bool encrypt = false;
    int keyProfile = 0;  // which of the contact's profiles the held key is
    std::vector<std::pair<long, bool>> marker = {{0, false}};
};

// One of a user's profiles: what its plugin holds, what its files must keep.
struct Profile {
    std::string dir;
    std::map<int, PeerState> peers;
    std::map<int, std::string> names;  // what its book calls each contact (UTF-8)
    std::string privateKey;            // private.pem as first seen
    // Encrypted texts that reached this profile, with what they say.
    std::vector<std::pair<std::string, std::string>> ciphertexts;
};

// The settings dialog of a user, open while other operations go on.
struct OpenDialog {
    std::string handle;
    long closeAt = 0;  // the step after which it is closed
    bool ok = false;   // OK, or cancel
};

struct User {
    int index = 0;
    std::optional<OpenDialog> dialog;
    bool windows = false;  // messenger.exe with zamkowiec.dll under wine64
    std::vector<Profile> profiles;
    int current = 0;
    std::vector<std::pair<long, int>> profileHistory = {{0, 0}};  // (step, profile)
    std::string profile;                                          // the current profile's directory
    std::string errorLog;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<test::MessengerSession> session;
    bool connected = false;
    std::uint32_t cuts = 0;  // disconnects ordered or seen
    std::size_t errorLogSeen = 0;
    long rssBaseKb = 0;
    long rssMaxKb = 0;
    std::size_t boxes = 0;  // boxes this messenger has shown
};

struct PendingKey {
    int from = 0;
    int to = 0;
    long step = 0;
    std::uint32_t fromCuts = 0;
    std::uint32_t toCuts = 0;
    int fromProfile = 0;
    // The receiver's key file of the sender in each of its profiles before: the
    // one that changes tells where the key was stored.
    std::vector<std::optional<fs::file_time_type>> before;
    bool stored = true;       // the receiver can store it (no directory in its file's place)
    std::size_t toEpoch = 0;  // the receiver's profile epoch when it was sent
    bool unsure = false;      // stored or not: the notice tells (a file held about 250 ms)
};

struct Totals {
    long operations = 0;
    long checks = 0;
    long violations = 0;
    long messagesSent = 0;
    long messagesShown = 0;
    long messagesLost = 0;
    long keys = 0;
    std::uint64_t bytes = 0;
    std::uint64_t cuts = 0;
    std::uint64_t cutsInside = 0;
    std::uint64_t stalls = 0;
    std::uint64_t writes = 0;
    double seconds = 0;
};

// ---------------------------------------------------------------------------
// One operation, drawn whole from the seed before anything is looked at, so
// that the sequence never depends on timing.

enum class Kind {
    kChat,
    kSendTo,
    kBurst,
    kKey,
    kToggle,
    kClipboard,
    kLook,
    kClose,
    kRename,
    kStall,
    kCut,
    kSettle,
    kKeyFileBox,
    kSwitch,
    kSettings,
    kMenuHold,
    kSettingsBox,
    kFullDisk,
    kHoldFile
};

struct Op {
    Kind kind = Kind::kChat;
    int a = 0;
    int b = 0;
    std::uint64_t textSeed = 0;
    int length = 0;
    int count = 0;
    std::uint32_t messageClass = 8;
    std::string options;
    Direction direction = Direction::kDown;
    int ms = 0;
    std::uint64_t draw = 0;
    bool inside = true;
    bool hold = false;
    bool skipped = false;  // its kind is switched off
};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kChat:
            return "chat";
        case Kind::kSendTo:
            return "sendto";
        case Kind::kBurst:
            return "burst";
        case Kind::kKey:
            return "key";
        case Kind::kToggle:
            return "toggle";
        case Kind::kClipboard:
            return "clipboard";
        case Kind::kLook:
            return "look";
        case Kind::kClose:
            return "close";
        case Kind::kRename:
            return "rename";
        case Kind::kStall:
            return "stall";
        case Kind::kCut:
            return "cut";
        case Kind::kSettle:
            return "settle";
        case Kind::kKeyFileBox:
            return "keyfile-box";
        case Kind::kSwitch:
            return "profile";
        case Kind::kSettings:
            return "settings";
        case Kind::kMenuHold:
            return "menu-hold";
        case Kind::kSettingsBox:
            return "settings-box";
        case Kind::kFullDisk:
            return "full-disk";
        case Kind::kHoldFile:
            return "hold-file";
    }
    return "?";
}

int DrawLength(Random& random, bool beyond) {
    switch (random.Weighted({25, 30, 20, 10, 10, beyond ? 5U : 0U})) {
        case 0:
            return static_cast<int>(random.Between(0, 20));
        case 1:
            return static_cast<int>(random.Between(20, 200));
        case 2:
            return static_cast<int>(random.Between(200, 1356));
        case 3:
            return static_cast<int>(random.Between(1300, 1400));
        case 4:
            return static_cast<int>(random.Between(1357, 1999));
        default:
            return static_cast<int>(random.Between(2000, 3000));
    }
}

Op DrawOp(Random& random, const std::set<std::string>& off) {
    static const std::vector<unsigned> kWeights = {30, 10, 5, 8, 6, 3, 4, 2, 2, 5,
                                                   5,  3,  2, 4, 3, 2, 2, 2, 3};
    Op op;
    op.kind = static_cast<Kind>(random.Weighted(kWeights));
    // Every draw below happens whatever the kind, and an operation switched
    // off is skipped, not drawn again: the rest of the sequence stays the same.
    op.a = static_cast<int>(random.Below(kPeopleCount));
    op.b = static_cast<int>((op.a + 1 + random.Below(kPeopleCount - 1)) % kPeopleCount);
    op.textSeed = random.Next();
    op.length = DrawLength(random, op.kind == Kind::kSendTo);
    op.count = static_cast<int>(random.Between(3, 8));
    const std::uint64_t classDraw = random.Below(10);
    op.messageClass = classDraw < 2 ? 16 : classDraw < 3 ? 4 : 8;
    const std::uint64_t optionDraw = random.Below(10);
    op.options = optionDraw < 2   ? std::string("\x01\xE9\x03\x00\x00", 5)  // a conference list
                 : optionDraw < 4 ? std::string("\x02\x07", 2)
                                  : std::string();
    op.direction = random.Chance(50) ? Direction::kUp : Direction::kDown;
    op.ms = static_cast<int>(random.Between(50, 2000));
    op.draw = random.Next();
    op.inside = random.Chance(80);
    op.hold = random.Chance(50);
    op.skipped = off.count(KindName(op.kind)) != 0 ||
                 (op.kind == Kind::kCut && op.inside && off.count("cut-inside") != 0);
    return op;
}

// A text of `length` Windows-1250 characters: letters, Polish ones among
// them, digits, blanks, punctuation, line breaks; a tag first, so that a
// text never looks like Base64.
std::string MakeText(std::uint64_t seed, int length, long id) {
    static const std::string kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     ,.!?-:;()\"'\\"
        "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF";
    if (length == 0) {
        return {};
    }
    Random random(seed);
    std::string text = "#" + std::to_string(id) + " ";
    while (static_cast<int>(text.size()) < length) {
        if (random.Chance(2)) {
            text += "\r\n";
        } else {
            text += kLetters[random.Below(kLetters.size())];
        }
    }
    text.resize(static_cast<std::size_t>(length));
    if (text.size() >= 2 && text[text.size() - 1] == '\r') {
        text.back() = '.';
    }
    return text;
}

// Who a hold-file operation is for: one of the two Windows messengers (Ala,
// Bartek in the async mode) holds, another user with the plugin sends.
std::pair<int, int> HoldFilePair(const Op& op) {
    const int person = op.a % 2;
    return {person, op.b != person && kPeople[op.b].plugin ? op.b : 2};
}

std::string Describe(const Op& op) {
    std::ostringstream out;
    const auto [a, b] = op.kind == Kind::kHoldFile ? HoldFilePair(op) : std::pair{op.a, op.b};
    out << KindName(op.kind) << " " << kPeople[a].name << "->" << kPeople[b].name;
    switch (op.kind) {
        case Kind::kChat:
        case Kind::kKeyFileBox:
        case Kind::kSettingsBox:
        case Kind::kFullDisk:
            out << " len=" << op.length << (op.hold ? " hold" : "");
            break;
        case Kind::kHoldFile:
            out << ((op.draw & 1) != 0 ? " a key file" : " the settings")
                << (op.hold ? " held for good" : " held " + std::to_string(20 + op.ms % 200) + "ms")
                << (op.hold && (op.draw & 2) != 0 ? ", its box held" : "");
            break;
        case Kind::kMenuHold:
            out << " " << op.count << " messages, then " << (op.inside ? "1333" : "no choice");
            break;
        case Kind::kSendTo:
            out << " len=" << op.length << " class=" << op.messageClass
                << " options=" << Hex(op.options);
            break;
        case Kind::kBurst:
            out << " count=" << op.count;
            break;
        case Kind::kStall:
            out << (op.direction == Direction::kUp ? " up " : " down ") << op.ms << "ms";
            break;
        case Kind::kSettings:
            out << (op.inside ? " protection changed," : "") << " open for " << op.count
                << " steps, then " << (op.hold ? "OK" : "cancel");
            break;
        case Kind::kSwitch:
            out << " to " << op.draw % kMostProfiles << (op.inside ? " with a key on its way" : "")
                << (op.hold ? " (a box if new)" : "");
            break;
        case Kind::kCut:
            out << (op.direction == Direction::kUp ? " up" : " down")
                << (op.inside ? " inside" : " between");
            break;
        default:
            break;
    }
    return out.str();
}

// ---------------------------------------------------------------------------

class Soak {
  public:
    Soak(const Options& options, std::string mode, fs::path dir)
        : m_options(options),
          m_mode(std::move(mode)),
          m_dir(std::move(dir)),
          m_random(SubSeed(options.seed, {0x6f7073})) {}

    // Runs to the end of its steps or time; the first violation is thrown.
    void Run(Totals& totals);
    const std::deque<std::string>& Recent() const { return m_recent; }
    long Step() const { return m_step; }
    std::string Dump(int person);
    void KillAll();

  private:
    void Start();
    void StartUser(int person);
    User& U(int person) { return m_users[static_cast<std::size_t>(person)]; }
    Profile& P(int person) {
        return U(person).profiles[static_cast<std::size_t>(U(person).current)];
    }
    void MakeProfile(int person, int index);
    void SwitchProfile(const Op& op);
    void OpenSettings(const Op& op);
    void CloseSettings(int person);
    std::set<int> ProfilesSince(int person, long since);
    std::size_t EpochAt(int person, long step, bool afterIt = false);
    void FindSession(Sent& sent, const std::string& text);
    bool SessionHeld(int person, int from, const Sent& sent);
    void LandKey(int person, int from, int target, const PendingKey& pending);
    std::string Later(int person);
    void TrafficWhileHeld(int person, int other, const Op& op);
    void MenuHold(const Op& op);
    void SettingsBox(const Op& op);
    void FullDisk(const Op& op);
    void HoldFile(const Op& op);
    std::size_t BoxCount(int person);
    void WaitShown(int a, int b);
    void CheckNoTemporaries(const fs::path& dir);
    void ExpectKey(int from, int to, bool stored);
    std::optional<bool> SavedSwitch(int person, int profile, int other);
    std::set<std::string> AllowedPrefixes(int person, int from, long since);
    std::string Ask(int person, const std::string& command);
    std::string AskOk(int person, const std::string& command);
    void Perform(const Op& op);
    void Drain(int waitMs = 0);
    void HandleLine(int person, const std::string& line);
    void HandleWire(int person, const WirePacket& packet);
    void ShowMessage(int person, int from, const std::string& text, std::uint32_t messageClass,
                     const std::string& sequence, const std::string& options);
    std::string Window(int person, int other);
    // False only when `mayFindItCut` and the connection had ended already.
    bool Send(int from, int to, const std::string& text, std::uint32_t messageClass,
              const std::string& options, bool viaWindow, bool mayFindItCut = false);
    void Connect(int person);
    void Cut(const Op& op);
    void SendKey(int from, int to, bool stored = true);
    void WaitForKeys();
    std::vector<std::string> LastBox(int person, std::size_t& count);
    bool Eligible(const Sent& sent) {
        return U(sent.from).cuts > sent.fromCuts || U(sent.to).cuts > sent.toCuts;
    }
    void Toggle(int person, int other);
    void Clipboard(int person, int other, std::uint64_t draw);
    void Look(int person, int other);
    void KeyFileBox(const Op& op);
    void Settle();
    void CheckFiles(int person);
    void CheckProfileFiles(int person, int index);
    void CheckHealth(int person);
    void Finish();
    bool Promises(int person, int other) {
        const PeerState& peer = P(person).peers[other];
        return kPeople[person].plugin && peer.keyHeld && peer.encrypt;
    }
    void SetPeer(int person, int other, bool keyHeld, bool encrypt, int profile = -1) {
        PeerState& peer =
            U(person)
                .profiles[static_cast<std::size_t>(profile < 0 ? U(person).current : profile)]
                .peers[other];
        peer.keyHeld = keyHeld;
        peer.encrypt = encrypt;
        if (peer.marker.back().second != (keyHeld && encrypt)) {
            peer.marker.emplace_back(m_step, keyHeld && encrypt);
        }
    }
    void Check() { ++m_totals->checks; }

    Options m_options;
    std::string m_mode;
    fs::path m_dir;
    Random m_random;
    Totals* m_totals = nullptr;
    std::unique_ptr<test::RelayProcess> m_relay;
    std::vector<User> m_users;
    std::vector<Sent> m_sent;
    std::map<std::pair<int, int>, std::deque<std::size_t>>
        m_inFlight;  // per (from, to), oldest first
    std::map<std::pair<int, std::string>, std::size_t> m_bySequence;  // (from, sequence)
    std::deque<PendingKey> m_keys;
    std::vector<std::pair<int, WirePacket>> m_early;  // crossed before their send was answered
    std::deque<std::string> m_recent;
    std::ofstream m_trace;  // every operation, in the run's directory
    std::map<int, bool> m_cutExpected;
    bool m_mountRefused = false;                              // no tmpfs can be mounted here
    std::map<int, std::deque<std::string>> m_later;           // "later" answers a drain came across
    std::map<std::pair<int, int>, UniquePkey> m_privateKeys;  // (person, profile), as read
    std::map<int, bool> m_sawDisconnect;
    std::optional<bool> m_heldKeyStored;  // whether the last key sent as `unsure` was stored
    long m_step = 0;
    long m_textId = 0;
};

std::string Soak::Dump(int person) {
    User& user = U(person);
    if (!user.session || !user.session->Running()) {
        return "(the messenger is not running)";
    }
    if (user.windows) {
        return "(messenger.exe under wine: no stack dump from here)";
    }
    const std::string command =
        "gdb -p " + std::to_string(user.session->Pid()) +
        " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

void Soak::KillAll() {
    for (User& user : m_users) {
        if (user.session && user.session->Running()) {
            ::kill(user.session->Pid(), SIGKILL);
        }
    }
}

std::string Soak::Ask(int person, const std::string& command) {
    User& user = U(person);
    Check();
    // A messenger under wine is given twice the time: wine starts slowly.
    const int bound = user.windows ? 2 * m_options.answerMs : m_options.answerMs;
    const std::optional<std::string> answer = user.session->AskWithin(command, bound);
    if (!answer) {
        Fail("liveness",
             std::string(kPeople[person].name) + "'s messenger did not answer \"" +
                 command.substr(0, 80) + "\" within " + std::to_string(bound / 1000) + " s",
             Dump(person));
    }
    if (answer->rfind("error: the messenger", 0) == 0) {
        Fail("liveness", std::string(kPeople[person].name) + "'s messenger ended: " + *answer,
             ReadFile(user.errorLog));
    }
    return *answer;
}

std::string Soak::AskOk(int person, const std::string& command) {
    const std::string answer = Ask(person, command);
    if (answer.rfind("ok", 0) != 0) {
        Fail("command", std::string(kPeople[person].name) + ": \"" + command.substr(0, 80) +
                            "\" answered " + answer);
    }
    return answer;
}

// A profile directory of its own for `person`: every contact's switch
// written down (the model starts from what the file says), its own marker, and
// the book of the profile it is made from.
void Soak::MakeProfile(int person, int index) {
    User& user = U(person);
    Profile profile;
    profile.dir = (m_dir / (std::string(kPeople[person].name) +
                            (index == 0 ? std::string() : "-" + std::to_string(index + 1))))
                      .string();
    fs::create_directories(profile.dir);
    std::string settings =
        "[Main]\r\nActive = 1\r\nNiekodowana_str = " + MarkerOf(person, index) + "\r\n";
    for (int other = 0; other < kPeopleCount; ++other) {
        if (other != person) {
            settings += "[" + std::to_string(kPeople[other].number) + "]\r\nActive = false\r\n";
            profile.peers[other] = PeerState{};
            profile.names[other] =
                user.profiles.empty() ? std::string(kPeople[other].name) : P(person).names[other];
        }
    }
    std::ofstream(fs::path(profile.dir) / "Zamkowiec.cfg", std::ios::binary) << settings;
    if (!user.profiles.empty()) {
        fs::copy_file(fs::path(user.profile) / "smseab.dat", fs::path(profile.dir) / "smseab.dat");
    }
    user.profiles.push_back(std::move(profile));
}

void Soak::StartUser(int person) {
    User& user = U(person);
    user.index = person;
    MakeProfile(person, 0);
    user.profile = user.profiles[0].dir;
    user.errorLog = (m_dir / (std::string(kPeople[person].name) + ".stderr")).string();
    user.proxy = std::make_unique<FaultProxy>(
        m_relay->Port(), SubSeed(m_options.seed, {0x70, static_cast<std::uint64_t>(person)}));
    // In the Windows mode the first two users run messenger.exe with
    // zamkowiec.dll under wine64, reading with WSAAsyncSelect; the others
    // stay native, reading with poll.
    user.windows = m_mode == "async" && person < 2;
    std::vector<std::string> more = {
        "--server",  user.proxy->Address(),
        "--number",  std::to_string(kPeople[person].number),
        "--reading", user.windows ? "async" : m_mode == "async" ? "poll" : m_mode,
        "--notifier"};
    for (int other = 0; other < kPeopleCount; ++other) {
        if (other != person) {
            more.insert(more.end(), {"--contact", std::string(kPeople[other].name) + "=" +
                                                      std::to_string(kPeople[other].number)});
        }
    }
    if (user.windows) {
        std::vector<std::string> words = {test::TheWindowsTestbed().messenger};
        const std::vector<std::string> args = test::ArgumentsWithPlugin(user.profile, more);
        words.insert(words.end(), args.begin(), args.end());
        user.session = std::make_unique<test::MessengerSession>(test::TheWindowsTestbed().wineRun,
                                                                words, user.errorLog);
    } else {
        std::vector<std::string> args = {"--profile", user.profile, "--notifier-path",
                                         ZK_NOTIFIER_LIBRARY};
        if (kPeople[person].plugin) {
            args.insert(args.end(), {"--plugins", ZK_PLUGIN_FOLDER});
        }
        args.insert(args.end(), more.begin(), more.end());
        user.session =
            std::make_unique<test::MessengerSession>(test::MessengerPath(), args, user.errorLog);
    }
    AskOk(person, "connection");
    user.connected = true;
    if (kPeople[person].plugin) {
        P(person).privateKey = ReadFile(fs::path(user.profile) / "keys" / "private.pem");
        if (P(person).privateKey.empty()) {
            Fail("files", std::string(kPeople[person].name) + ": no private.pem after the start");
        }
    }
}

// The settings dialog from the host's menu, on the plugin's thread of its
// own: the protection against active attacks ticked or unticked, and the
// dialog left open while the next operations go on (a save from it may meet
// one of a stored key), then OK or cancel.
void Soak::OpenSettings(const Op& op) {
    const int person = op.a;
    std::string handle;
    // A dialog closed just now may still be finishing: the choice opens
    // nothing then, as for a user, and is made again.
    // The Windows messenger finds the dialog by its title (a real window of
    // the plugin's thread), the native one by its template.
    const std::string wait = U(person).windows ? "waitwindow " + Quote(kSettingsTitle) + " 1000"
                                               : "dialog wait 9000 500";
    for (int attempt = 0; attempt < 20 && handle.empty(); ++attempt) {
        (void)AskOk(person, "menu choose Zamkowiec");
        const std::vector<std::string> words = Words(Ask(person, wait));
        if (words.size() == 2 && words[0] == "ok") {
            handle = words[1];
        }
    }
    Check();
    if (handle.empty()) {
        Fail("liveness", std::string(kPeople[person].name) + "'s settings dialog did not open",
             Dump(person));
    }
    if (op.inside) {
        (void)AskOk(person, (U(person).windows ? "click " : "dialog click ") + handle + " 9023");
    }
    U(person).dialog = OpenDialog{handle, m_step + op.count, op.hold};
}

void Soak::CloseSettings(int person) {
    const OpenDialog dialog = *U(person).dialog;
    U(person).dialog.reset();
    if (!U(person).windows) {
        (void)AskOk(person, "dialog key " + dialog.handle + (dialog.ok ? " enter" : " escape"));
        return;
    }
    // OK (1) or the close box; the answer comes once the window is gone.
    if (dialog.ok) {
        (void)AskOk(person, "click " + dialog.handle + " 1");
        (void)AskOk(person, "waitgone " + dialog.handle);
    } else {
        (void)AskOk(person, "closewindow " + dialog.handle);
    }
}

// The profiles a user was in from the step `since` (a message's, sent before
// a switch in that step: EpochAt) to now.
std::set<int> Soak::ProfilesSince(int person, long since) {
    std::set<int> profiles;
    int atSince = 0;
    for (const auto& [step, profile] : U(person).profileHistory) {
        if (step < since || step == 0) {
            atSince = profile;
        } else {
            profiles.insert(profile);
        }
    }
    profiles.insert(atSince);
    return profiles;
}

// What a key stored in the profile `target` turns on. A key handled in the
// profile it reached stores the key file, switches encryption on and saves
// the switch. A key overtaken by a switch is only stored as the key file of
// the profile it reached (the intercept's README: no record, no save), so
// there it depends on where the switch caught it:
// - in a profile left (its files are no longer written by anyone): the switch
//   is what its settings file says, on when the key was handled before the
//   switch, as it was when the switch came first;
// - in the profile switched to, when it is the one left as well (a switch to
//   the profile in use): the plugin shows which (the chat's icon: on, key
//   held with the switch off, or no key when the switch read the key files
//   before the key's was written).
void Soak::LandKey(int person, int from, int target, const PendingKey& pending) {
    User& user = U(person);
    const std::size_t epoch = user.profileHistory.size() - 1;
    const PeerState before = user.profiles[static_cast<std::size_t>(target)].peers[from];
    if (pending.toEpoch == epoch) {
        SetPeer(person, from, true, true, target);
        return;
    }
    if (target != user.current) {
        const std::optional<bool> saved = SavedSwitch(person, target, from);
        Check();
        if (!saved || (!*saved && before.encrypt != *saved && before.keyHeld)) {
            Fail("files", std::string(kPeople[person].name) + "'s profile " +
                              std::to_string(target + 1) + " keeps the switch to " +
                              kPeople[from].name + " " + (saved ? "off" : "nowhere") +
                              " after a key reached it as it was left; it was on");
        }
        SetPeer(person, from, true, *saved, target);
        return;
    }
    if (user.profileHistory[pending.toEpoch].second != target) {
        SetPeer(person, from, true, true, target);  // handled in the profile switched to
        return;
    }
    const std::string icon = AskOk(person, "icon " + Window(person, from));
    Check();
    if (icon == "ok 9013") {
        SetPeer(person, from, true, true, target);
    } else if (icon == "ok 9010") {
        SetPeer(person, from, true, false, target);
    } else if (icon == "ok neutral" && !before.keyHeld) {
        SetPeer(person, from, false, before.encrypt, target);
    } else {
        Fail("padlock", std::string(kPeople[person].name) + "'s chat with " + kPeople[from].name +
                            " shows " + icon +
                            " after a key came during a switch to the profile in use");
    }
}

// The switch to `other` as the settings file of the profile says it.
std::optional<bool> Soak::SavedSwitch(int person, int profile, int other) {
    const std::string settings = ReadFile(
        fs::path(U(person).profiles[static_cast<std::size_t>(profile)].dir) / "Zamkowiec.cfg");
    const std::string section = "[" + std::to_string(kPeople[other].number) + "]\r\nActive = ";
    const auto at = settings.find(section);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return settings.compare(at + section.size(), 4, "true") == 0;
}

// The answer of a command run with "later" (written as "later ANSWER" once it
// has run), waited for within the liveness bound while the traffic is drained.
std::string Soak::Later(int person) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_options.answerMs);
    for (;;) {
        auto& kept = m_later[person];
        if (!kept.empty()) {
            const std::string line = kept.front();
            kept.pop_front();
            return line;
        }
        if (const auto line = U(person).session->WaitForLine("later ", 20)) {
            return *line;
        }
        Drain();
        Check();
        if (Clock::now() >= deadline) {
            Fail("liveness",
                 std::string(kPeople[person].name) +
                     "'s messenger did not finish a command run later",
                 Dump(person));
        }
    }
}

// Messages both ways between two users while one of them has a box or a menu
// open: its loop must read them (poll) or let them be read.
void Soak::TrafficWhileHeld(int person, int other, const Op& op) {
    Random random(op.textSeed);
    for (int k = 0; k < op.count; ++k) {
        const bool back = random.Chance(50);
        Send(back ? person : other, back ? other : person,
             MakeText(random.Next(), static_cast<int>(random.Between(1, 400)), ++m_textId), 8, "",
             false);
        Drain(10);
    }
}

// The chat's context menu held open while messages go both ways (its loop
// pumps: in the poll mode and in the Windows messenger the hooked recv runs
// inside it), then closed with the plugin's "send my key" (1333) or with no
// choice.
void Soak::MenuHold(const Op& op) {
    const int person = op.a;
    const int other = op.b;
    Connect(person);
    Connect(other);
    const std::string window = Window(person, other);
    (void)AskOk(person, "answer menu hold");
    (void)AskOk(person, "later rightclick " + window + " history");
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Ask(person, "answer menu") != "ok held") {
        Check();
        if (Clock::now() >= deadline) {
            Fail("liveness", std::string(kPeople[person].name) + "'s context menu did not open",
                 Dump(person));
        }
        Drain(10);
    }
    TrafficWhileHeld(person, other, op);
    const bool key = kPeople[person].plugin && op.inside;
    if (key) {
        ExpectKey(person, other, true);
    }
    (void)AskOk(person, std::string("answer menu release ") + (key ? "1333" : "cancel"));
    const std::string answer = Later(person);
    Check();
    if (answer != "later ok 0") {
        Fail("menu",
             std::string(kPeople[person].name) + "'s context menu held open ended with " + answer);
    }
    WaitForKeys();
}

// Zamkowiec.cfg replaced by a directory: the save after a contact's key
// cannot write it, and the box that says so is held open (half the time)
// while messages go both ways. The file put back keeps the switch it had;
// two toggles save it again.
void Soak::SettingsBox(const Op& op) {
    const int person = op.a;
    const int other = op.b;
    if (!kPeople[person].plugin || !kPeople[other].plugin) {
        return;
    }
    const fs::path settings = fs::path(U(person).profile) / "Zamkowiec.cfg";
    const fs::path aside = fs::path(U(person).profile) / "Zamkowiec.cfg.soak";
    std::error_code error;
    fs::rename(settings, aside, error);
    if (error || !fs::create_directory(settings, error)) {
        Fail("harness",
             "cannot put a directory in place of " + settings.string() + ": " + error.message());
    }
    Connect(person);
    Connect(other);
    (void)AskOk(person, op.hold ? "answer box hold" : "answer box ok");
    SendKey(other, person);
    if (op.hold) {
        const std::string held = Ask(person, "heldbox 15000");
        Check();
        if (held.rfind("ok " + Quote(Utf8(std::string(kSettingsBoxText))), 0) != 0) {
            fs::remove(settings, error);
            fs::rename(aside, settings, error);
            Fail("files", std::string(kPeople[person].name) +
                              " was not told that its settings could not be saved: " + held);
        }
        // The box comes after the key was stored and the switch turned on
        // (its notice is shown once the box closes): the messages under it
        // are encrypted.
        SetPeer(person, other, true, true);
        P(person).peers[other].keyProfile = U(other).current;
        TrafficWhileHeld(person, other, op);
        (void)AskOk(person, "answer box release ok");
    }
    WaitForKeys();
    fs::remove(settings, error);
    fs::rename(aside, settings, error);
    if (error) {
        Fail("harness", "cannot put " + settings.string() + " back: " + error.message());
    }
    if (P(person).peers[other].keyHeld) {
        Toggle(person, other);
        Toggle(person, other);
    }
}

// The profile's key folder on a tmpfs of its own that is full: the key a
// contact sends cannot be written (the disk is full, not refused), and the
// box that says so is held open (half the time) while messages go both ways.
// The folder's files are copied onto the tmpfs first and are there again
// once it is unmounted. Where mounting is refused (not root, no tmpfs) the
// operation does nothing, once said.
void Soak::FullDisk(const Op& op) {
    const int person = op.a;
    const int other = op.b;
    if (m_mountRefused || !kPeople[person].plugin || !kPeople[other].plugin ||
        P(person).peers[other].keyHeld) {
        return;
    }
    const fs::path keys = fs::path(U(person).profile) / "keys";
    const fs::path aside = m_dir / "keys-aside";
    std::error_code error;
    fs::remove_all(aside, error);
    fs::copy(keys, aside, fs::copy_options::recursive, error);
    if (error || ::mount("tmpfs", keys.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        m_mountRefused = true;
        std::cout << "soak " << m_mode << ": no tmpfs mounted (" << std::strerror(errno)
                  << "): the full-disk operation does nothing" << std::endl;
        fs::remove_all(aside, error);
        return;
    }
    fs::copy(aside, keys, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             error);
    {
        std::ofstream fill(keys / "fill", std::ios::binary);
        const std::string block(4096, '\0');
        for (int k = 0; k < 64 && fill.write(block.data(), block.size()); ++k) {
        }
    }
    const auto unmount = [&] {
        fs::remove(keys / "fill", error);
        for (int attempt = 0; attempt < 50 && ::umount(keys.c_str()) != 0; ++attempt) {
            if (attempt == 49) {
                (void)::umount2(keys.c_str(), MNT_DETACH);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fs::remove_all(aside, error);
    };
    Connect(person);
    Connect(other);
    (void)AskOk(person, op.hold ? "answer box hold" : "answer box ok");
    SendKey(other, person, false);
    if (op.hold) {
        const std::string held = Ask(person, "heldbox 15000");
        Check();
        if (held.rfind("ok " + Quote(kKeyFileBoxText), 0) != 0) {
            unmount();
            Fail("files",
                 std::string(kPeople[person].name) +
                     " was not told that a key could not be stored on a full disk: " + held);
        }
        TrafficWhileHeld(person, other, op);
        (void)AskOk(person, "answer box release ok");
    }
    WaitForKeys();
    unmount();
}

// The boxes a messenger has shown so far.
std::size_t Soak::BoxCount(int person) {
    std::size_t count = 0;
    (void)LastBox(person, count);
    return count;
}

// Waits (up to 10 s) until every message between `a` and `b` has been shown:
// a switch toggled in the same step would otherwise count as older than they.
void Soak::WaitShown(int a, int b) {
    const auto waiting = [&](int from, int to) {
        const std::deque<std::size_t>& queue = m_inFlight[{from, to}];
        return std::any_of(queue.begin(), queue.end(), [&](std::size_t index) {
            return !m_sent[index].shown && !Eligible(m_sent[index]);
        });
    };
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && (waiting(a, b) || waiting(b, a))) {
        Drain(20);
        (void)U(b).session->WaitForLine("\x01", 5);
    }
}

// No temporary of a refused replacement ("zk" eight hex digits ".tmp") is
// left in `dir`; one may be there a moment while a save is under way.
void Soak::CheckNoTemporaries(const fs::path& dir) {
    std::string left;
    for (int attempt = 0; attempt < 3; ++attempt) {
        left.clear();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() == 14 && name.rfind("zk", 0) == 0 && name.compare(10, 4, ".tmp") == 0) {
                left = name;
            }
        }
        if (left.empty()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Check();
    Fail("files", "a temporary file was left behind: " + (dir / left).string());
}

// Another program holds a file of the profile in use open without delete
// sharing, as an on-access scanner or an indexer does (messenger.exe
// --hold-file, a Windows process of its own; only Windows refuses to replace
// such a file, so only for the Windows messenger): the settings file, or the
// key file of a contact whose key is held, while that contact sends its key.
// The plugin tries the replacement again for 250 ms, then gives up: the box
// that says so (held open half the time while messages go both ways), the
// file as it was, no temporary left. For the settings file the key is stored
// all the same and a 1334 under the hold is refused the same way; the file let
// go, two toggles save it again. For a key file the key is not stored and its
// text is passed on. Held for good (until the above is done) or for
// 20-219 ms: then nothing may be refused when the other program's release was
// answered within 250 ms of its hold; when it took longer, either outcome is
// right (the model reads which) as long as the files agree with it.
void Soak::HoldFile(const Op& op) {
    const auto [person, other] = HoldFilePair(op);
    if (!U(person).windows) {
        return;
    }
    const std::string name = kPeople[person].name;
    const fs::path profile = U(person).profile;
    const fs::path keyFile = profile / "keys" / (std::to_string(kPeople[other].number) + ".pem");
    std::error_code error;
    const bool onKeyFile =
        (op.draw & 1) != 0 && P(person).peers[other].keyHeld && fs::is_regular_file(keyFile, error);
    const fs::path file = onKeyFile ? keyFile : profile / "Zamkowiec.cfg";
    const fs::path dir = file.parent_path();
    const std::string boxText =
        onKeyFile ? std::string(kKeyFileBoxText) : Utf8(std::string(kSettingsBoxText));
    const bool holdBox = op.hold && (op.draw & 2) != 0;
    Connect(person);
    Connect(other);
    const std::string before = ReadFile(file);
    std::size_t boxes = BoxCount(person);
    // The box that refused the replacement, among those shown since `boxes`,
    // looked for up to `waitMs`: the messenger may show the text that came
    // with it from inside the box's loop, before the scripted user, who looks
    // for new windows every few milliseconds, has seen the box.
    const auto refused = [&](int waitMs) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const std::vector<std::string> words = Words(AskOk(person, "boxes"));
            for (std::size_t k = 2 + 4 * boxes; k + 3 < words.size(); k += 4) {
                if (words[k] == boxText) {
                    return true;
                }
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            Drain(20);
        }
    };
    const auto intact = [&](const std::string& when) {
        Check();
        if (ReadFile(file) != before) {
            Fail("files", name + "'s " + file.filename().string() + " changed " + when +
                              " though another program held it and the box said so");
        }
        CheckNoTemporaries(dir);
    };

    auto holder = std::make_unique<test::WineMessenger>(
        std::vector<std::string>{"--hold-file", test::WindowsPath(file)});
    const std::optional<std::string> held = holder->AskWithin("held", 2 * m_options.answerMs);
    const Clock::time_point heldAt = Clock::now();
    Check();
    if (!held || *held != "ok") {
        Fail("harness",
             "another program could not hold " + file.string() + ": " + held.value_or("no answer"));
    }
    const auto release = [&] {
        const std::optional<std::string> answer =
            holder->AskWithin("release", 2 * m_options.answerMs);
        const Clock::time_point releasedAt = Clock::now();
        Check();
        if (!answer || *answer != "ok") {
            Fail("harness", "the program holding " + file.string() +
                                " did not let go: " + answer.value_or("no answer"));
        }
        holder.reset();
        return releasedAt;
    };

    if (!op.hold) {
        // A scanner's moment.
        const int ms = 20 + static_cast<int>(op.ms % 200);
        m_heldKeyStored.reset();
        SendKey(other, person);
        m_keys.back().unsure = onKeyFile;
        std::this_thread::sleep_until(heldAt + std::chrono::milliseconds(ms));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(release() - heldAt);
        WaitForKeys();
        const bool box = refused(1000);
        Check();
        if (box && took.count() < 250) {
            Fail("files", name + " was told that " + file.filename().string() +
                              " could not be written, though the program holding it let go " +
                              "within " + std::to_string(took.count()) + " ms");
        }
        if (onKeyFile && m_heldKeyStored == box) {
            Fail("files", name + (box ? " stored " : " did not store ") + kPeople[other].name +
                              "'s key " + (box ? "and yet said" : "and did not say") +
                              " that its file could not be written");
        }
        if (box) {
            intact("when its save was refused");
            if (!onKeyFile) {
                WaitShown(person, other);
                Toggle(person, other);
                Toggle(person, other);
            }
        }
        return;
    }

    (void)AskOk(person, holdBox ? "answer box hold" : "answer box ok");
    SendKey(other, person, !onKeyFile);
    if (holdBox) {
        const std::string shown = Ask(person, "heldbox 15000");
        Check();
        if (shown.rfind("ok " + Quote(boxText), 0) != 0) {
            Fail("files", name + " was not told that " + file.filename().string() +
                              " held by another program could not be written: " + shown);
        }
        if (!onKeyFile) {
            // The box comes after the key was stored and the switch turned on.
            SetPeer(person, other, true, true);
            P(person).peers[other].keyProfile = U(other).current;
        }
        TrafficWhileHeld(person, other, op);
        (void)AskOk(person, "answer box release ok");
    }
    WaitForKeys();
    Check();
    if (!refused(10000)) {
        Fail("files", name + " was not told that " + file.filename().string() +
                          " held by another program could not be written (boxes since " +
                          std::to_string(boxes) + ": " + AskOk(person, "boxes") + ")");
    }
    intact("under the hold");
    if (!onKeyFile) {
        // "Nie szyfruj do" under the hold: the switch changes, its save is
        // refused with the same box, and messages follow the new switch.
        boxes = BoxCount(person);
        WaitShown(person, other);
        Toggle(person, other);
        Check();
        if (!refused(10000)) {
            Fail("files", name + "'s 1334 saved nothing under the hold and did not say so");
        }
        intact("after a 1334 under the hold");
        Send(person, other, MakeText(op.textSeed, 1 + op.length % 400, ++m_textId), 8, "", false);
        Send(other, person, MakeText(op.textSeed + 1, 1 + op.length % 300, ++m_textId), 8, "",
             false);
        Drain(20);
    }
    (void)release();
    if (!onKeyFile) {
        WaitShown(person, other);
        Toggle(person, other);
        Toggle(person, other);
    }
}

// A user's profile epochs: each switch, even back to the same profile, starts
// one (the switch empties the session cache). A message sent in the step of a
// switch was sent before it (the switch sends only a key, and the messages
// under its key generation's box go before its publication): the epoch a
// message was sent in is the last one begun before its step; the epoch
// something happened in at the end of a step (`afterIt`: a message shown) is
// the last one begun at or before it.
std::size_t Soak::EpochAt(int person, long step, bool afterIt) {
    const auto& history = U(person).profileHistory;
    std::size_t epoch = 0;
    for (std::size_t k = 1;
         k < history.size() && (history[k].first < step || (afterIt && history[k].first == step));
         ++k) {
        epoch = k;
    }
    return epoch;
}

// The session key an encrypted message carries, unwrapped with the private
// key of each of the addressee's profiles in turn (the soak reads their
// private.pem): the one that unwraps it is the profile it was sealed to.
void Soak::FindSession(Sent& sent, const std::string& text) {
    std::vector<std::uint8_t> bytes(kCipherBufferSize);
    std::size_t size = 0;
    if (!DecodeEncryptedText(text, std::span<std::uint8_t, kCipherBufferSize>(bytes), size) ||
        size < kRsaBlockSize) {
        return;
    }
    for (std::size_t profile = 0; profile < U(sent.to).profiles.size(); ++profile) {
        UniquePkey& key = m_privateKeys[{sent.to, static_cast<int>(profile)}];
        if (!key) {
            key = LoadPrivateKey(
                (fs::path(U(sent.to).profiles[profile].dir) / "keys" / "private.pem").string());
        }
        SessionKey session{};
        if (key &&
            UnwrapSessionKey(key.get(), std::span<const std::uint8_t>(bytes.data(), kRsaBlockSize),
                             session)) {
            sent.session = session;
            sent.sealedTo = static_cast<int>(profile);
            return;
        }
    }
}

// Whether the receiver's session cache may have held the session key of
// `sent` (from `from` to `person`) while it was on its way. A switch empties
// the cache, so only the receiver's epochs during the flight count, and in one
// of them the key came to the cache
// - drawn there: the first message of the pair that carries the key is the
//   receiver's, sent in that epoch (the sender adopted it and seals its
//   replies with it, to whichever key of the receiver it holds); or
// - with a message from `from` sealed to that epoch's profile, opened through
//   its RSA block (the receiver adopts the key the sender chose).
// A key that reached the cache only in another epoch, or with a message
// sealed to another profile's key, never serves: that is the leak across
// profiles this rules out. (A message the receiver sends under such a key
// proves nothing: its cache may hold the key only through that leak.)
bool Soak::SessionHeld(int person, int from, const Sent& sent) {
    if (!sent.session) {
        return false;
    }
    const auto& history = U(person).profileHistory;
    const std::size_t first = EpochAt(person, sent.step);
    const std::size_t last = history.size() - 1;
    bool drawn = true;  // no message of the pair carried the key before
    for (const Sent& other : m_sent) {
        const bool pair = (other.from == person && other.to == from) ||
                          (other.from == from && other.to == person);
        if (!pair || !other.session || *other.session != *sent.session) {
            continue;
        }
        if (&other == &sent) {
            drawn = false;  // the sender's, if it carried the key first
            continue;
        }
        if (drawn && other.from == person && other.fromEpoch >= first) {
            return true;
        }
        drawn = false;
        if (other.from == from && other.sealedTo >= 0) {
            const std::size_t begin = std::max(first, EpochAt(person, other.step));
            const std::size_t end =
                std::min(last, other.shownAt >= 0 ? EpochAt(person, other.shownAt, true) : last);
            for (std::size_t epoch = begin; epoch <= end; ++epoch) {
                if (history[epoch].second == other.sealedTo) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::set<std::string> Soak::AllowedPrefixes(int person, int from, long since) {
    std::set<std::string> prefixes;
    for (const int profile : ProfilesSince(person, since)) {
        const auto& history =
            U(person).profiles[static_cast<std::size_t>(profile)].peers[from].marker;
        bool state = history.front().second;
        for (const auto& [step, value] : history) {
            if (step <= since) {
                state = value;
            } else {
                prefixes.insert(value ? MarkerOf(person, profile) : std::string());
            }
        }
        prefixes.insert(state ? MarkerOf(person, profile) : std::string());
    }
    return prefixes;
}

// A profile switch: to one of the user's profiles, or to a new one, which
// makes its keys (announced in a box when no notifier is loaded); sometimes
// with a contact's key on its way, which lands in one profile or the other.
void Soak::SwitchProfile(const Op& op) {
    const int person = op.a;
    User& user = U(person);
    const int count = static_cast<int>(user.profiles.size());
    const int target =
        static_cast<int>(op.draw % static_cast<std::uint64_t>(std::min(count + 1, kMostProfiles)));
    const bool fresh = target == count;
    if (fresh) {
        MakeProfile(person, target);
    }
    const bool keyOnItsWay = op.inside && kPeople[op.b].plugin;
    if (keyOnItsWay) {
        Connect(person);
        Connect(op.b);
        SendKey(op.b, person);
    }
    const bool box = fresh && op.hold;
    if (box) {
        (void)AskOk(person, "notifier unload Notifier");
    }
    const std::string dir = user.profiles[static_cast<std::size_t>(target)].dir;
    const std::string command = "profile " + Quote(user.windows ? test::WindowsPath(dir) : dir);
    if (box) {
        // The switch runs after the command is answered and its key
        // generation's box stays open while messages go both ways: nothing of
        // the new profile is published before it closes, so they are the
        // profile left's. (The Windows messenger's box is a real modal box of
        // its window thread, whose loop reads the socket meanwhile.)
        (void)AskOk(person, "answer box hold");
        (void)AskOk(person, "later " + command);
        const std::string shown = Ask(person, "heldbox 15000");
        Check();
        if (shown.rfind("ok " + Quote(kKeyGenerationText), 0) != 0) {
            Fail("profile",
                 std::string(kPeople[person].name) +
                     "'s switch to a new profile showed no key generation box: " + shown);
        }
        // A key on its way comes meanwhile, to the profile left.
        WaitForKeys();
        TrafficWhileHeld(person, op.b, op);
        (void)AskOk(person, "answer box release ok");
        const std::string answer = Later(person);
        Check();
        if (answer.rfind("later ok", 0) != 0) {
            Fail("command",
                 std::string(kPeople[person].name) + ": \"" + command + "\" answered " + answer);
        }
    } else {
        (void)AskOk(person, command);
    }
    user.current = target;
    user.profile = dir;
    m_trace << "    " << kPeople[person].name << " is now in profile " << target + 1 << std::endl;
    user.profileHistory.emplace_back(m_step, target);
    // The switch reads the profile's key files and its settings file: a key
    // stored there as it was left (LandKey) is held again, with the switch
    // the file keeps. A key still on its way is LandKey's.
    for (int other = 0; other < kPeopleCount; ++other) {
        const bool onItsWay = std::any_of(m_keys.begin(), m_keys.end(), [&](const PendingKey& key) {
            return key.to == person && key.from == other;
        });
        if (other == person || onItsWay) {
            continue;
        }
        std::error_code error;
        const fs::path keyFile =
            fs::path(dir) / "keys" / (std::to_string(kPeople[other].number) + ".pem");
        const bool held = fs::is_regular_file(keyFile, error);
        if (P(person).peers[other].keyHeld != held) {
            SetPeer(person, other, held, SavedSwitch(person, target, other).value_or(false));
        }
    }
    if (box) {
        (void)AskOk(person, "notifier load Notifier");
    }
    if (fresh) {
        P(person).privateKey = ReadFile(fs::path(dir) / "keys" / "private.pem");
        Check();
        if (P(person).privateKey.empty()) {
            Fail("files",
                 std::string(kPeople[person].name) + ": no private.pem in the new profile " + dir);
        }
    }
    if (keyOnItsWay) {
        WaitForKeys();
    }
}

void Soak::Start() {
    m_relay = std::make_unique<test::RelayProcess>(
        std::vector<std::string>{"--log", (m_dir / "relay.log").string()});
    if (!m_relay->Running()) {
        Fail("start", "the relay did not start");
    }
    m_users.resize(kPeopleCount);
    for (int person = 0; person < kPeopleCount; ++person) {
        StartUser(person);
    }
}

void Soak::Run(Totals& totals) {
    m_totals = &totals;
    const Clock::time_point started = Clock::now();
    const auto deadline =
        started + std::chrono::milliseconds(static_cast<long>(m_options.seconds * 1000));
    m_trace.open(m_dir / "operations.log");
    Start();
    for (m_step = 1;; ++m_step) {
        if (m_options.steps > 0 ? m_step > m_options.steps : Clock::now() >= deadline) {
            break;
        }
        const Op op = DrawOp(m_random, m_options.off);
        m_recent.push_back(std::to_string(m_step) + ": " + Describe(op));
        m_trace << m_recent.back() << std::endl;
        if (m_recent.size() > 25) {
            m_recent.pop_front();
        }
        if (op.skipped) {
            m_recent.back() += " (switched off)";
        } else {
            Perform(op);
            ++totals.operations;
        }
        for (int person = 0; person < kPeopleCount; ++person) {
            if (U(person).dialog && U(person).dialog->closeAt <= m_step) {
                CloseSettings(person);
            }
        }
        Drain();
        if (m_step % 40 == 0) {
            Settle();
        }
    }
    --m_step;
    m_recent.push_back("end: settle and quit");
    Settle();
    Finish();
    totals.seconds += std::chrono::duration<double>(Clock::now() - started).count();
    for (User& user : m_users) {
        const ProxyStats stats = user.proxy->Stats();
        totals.bytes += stats.bytes[0] + stats.bytes[1];
        totals.writes += stats.writes[0] + stats.writes[1];
        totals.cuts += stats.cuts;
        totals.cutsInside += stats.cutsInsidePacket;
        totals.stalls += stats.stalls;
    }
}

std::string Soak::Window(int person, int other) {
    const std::vector<std::string> words =
        Words(AskOk(person, "open " + std::to_string(kPeople[other].number)));
    if (words.size() < 2) {
        Fail("command", "open gave no window");
    }
    return words[1];
}

void Soak::Perform(const Op& op) {
    const int a = op.a;
    const int b = op.b;
    switch (op.kind) {
        case Kind::kChat: {
            Connect(a);
            const std::string text = MakeText(op.textSeed, op.length, ++m_textId);
            if (text.empty()) {
                return;
            }
            const std::string window = Window(a, b);
            (void)AskOk(a, "type " + window + " " + Quote(Utf8(text)));
            const std::vector<std::string> input = Words(AskOk(a, "input " + window));
            std::string typed;
            if (input.size() < 2 || !Utf8ToCp1250(input[1], typed)) {
                Fail("command", "the input's text is unreadable");
            }
            // The input takes what its limit lets in: 1356 characters under the padlock.
            Check();
            const std::size_t limit = Promises(a, b) ? kMaxEncrypted : 2000;
            if (typed.size() > limit || typed != text.substr(0, typed.size())) {
                Fail("padlock", std::string(kPeople[a].name) + "'s input to " + kPeople[b].name +
                                    " took " + std::to_string(typed.size()) + " of " +
                                    std::to_string(text.size()) +
                                    " characters, the model's limit is " + std::to_string(limit));
            }
            if (typed.empty()) {
                return;
            }
            Send(a, b, typed, 8, "", true);
            return;
        }
        case Kind::kSendTo: {
            Connect(a);
            Send(a, b, MakeText(op.textSeed, op.length, ++m_textId), op.messageClass, op.options,
                 false);
            return;
        }
        case Kind::kBurst: {
            Connect(a);
            Connect(b);
            Random random(op.textSeed);
            for (int k = 0; k < op.count; ++k) {
                const bool back = random.Chance(50);
                const int length = DrawLength(random, false);
                const std::string text =
                    MakeText(random.Next(), std::min(length, 1300), ++m_textId);
                Send(back ? b : a, back ? a : b, text, 8, "", false);
            }
            return;
        }
        case Kind::kKey:
            if (kPeople[a].plugin) {
                Connect(a);
                Connect(b);
                SendKey(a, b);
                WaitForKeys();
            }
            return;
        case Kind::kToggle:
            if (kPeople[a].plugin) {
                Toggle(a, b);
            }
            return;
        case Kind::kClipboard:
            if (kPeople[a].plugin) {
                Clipboard(a, b, op.draw);
            }
            return;
        case Kind::kLook:
            if (kPeople[a].plugin) {
                Look(a, b);
            }
            return;
        case Kind::kClose: {
            const std::string window = Window(a, b);
            (void)AskOk(a, "close " + window);
            return;
        }
        case Kind::kRename: {
            const std::string name =
                kOtherNames[op.draw % std::size(kOtherNames)] + std::string(" ") + kPeople[b].name;
            (void)AskOk(a,
                        "contact rename " + std::to_string(kPeople[b].number) + " " + Quote(name));
            P(a).names[b] = name;
            return;
        }
        case Kind::kStall:
            U(a).proxy->Stall(op.direction, op.ms);
            return;
        case Kind::kCut:
            Cut(op);
            return;
        case Kind::kSettle:
            Settle();
            return;
        case Kind::kKeyFileBox:
            KeyFileBox(op);
            return;
        case Kind::kSwitch:
            if (kPeople[a].plugin) {
                SwitchProfile(op);
            }
            return;
        case Kind::kMenuHold:
            MenuHold(op);
            return;
        case Kind::kSettingsBox:
            SettingsBox(op);
            return;
        case Kind::kFullDisk:
            FullDisk(op);
            return;
        case Kind::kHoldFile:
            HoldFile(op);
            return;
        case Kind::kSettings:
            if (kPeople[a].plugin && !U(a).dialog) {
                OpenSettings(op);
            }
            return;
    }
}

void Soak::Connect(int person) {
    User& user = U(person);
    if (user.connected) {
        return;
    }
    (void)AskOk(person,
                "connect " + user.proxy->Address() + " " + std::to_string(kPeople[person].number));
    user.connected = true;
}

bool Soak::Send(int from, int to, const std::string& text, std::uint32_t messageClass,
                const std::string& options, bool viaWindow, bool mayFindItCut) {
    Connect(from);
    std::string answer;
    const std::string command = viaWindow ? "send " + Window(from, to)
                                          : "sendto " + std::to_string(kPeople[to].number) + " " +
                                                Quote(Utf8(text)) + " " +
                                                std::to_string(messageClass) + " " + Hex(options);
    if (mayFindItCut) {
        // A slow messenger may come to it after the proxy gave up waiting for
        // it and cut: it may have noticed the end already, or its send meets
        // the closed connection.
        answer = Ask(from, command);
        const bool cutMeanwhile = answer.find("not connected") != std::string::npos ||
                                  (answer.rfind("error: send failed: ", 0) == 0 &&
                                   (answer.find("Broken pipe") != std::string::npos ||
                                    answer.find("Connection reset") != std::string::npos));
        if (answer.rfind("error: ", 0) == 0 && cutMeanwhile) {
            return false;
        }
    }
    if (answer.rfind("ok", 0) != 0) {
        answer = mayFindItCut ? answer : AskOk(from, command);
        if (answer.rfind("ok", 0) != 0) {
            Fail("command", std::string(kPeople[from].name) + ": \"" + command.substr(0, 80) +
                                "\" answered " + answer);
        }
    }
    Sent sent;
    sent.from = from;
    sent.to = to;
    sent.sequence = answer.substr(3);
    sent.text = text;
    sent.messageClass = messageClass;
    sent.options = options;
    sent.step = m_step;
    sent.promised =
        Promises(from, to) && messageClass != 16 && !(options.size() > 0 && options[0] == 1);
    sent.fromCuts = U(from).cuts;
    sent.toCuts = U(to).cuts;
    sent.keyProfile = sent.promised ? P(from).peers[to].keyProfile : -1;
    sent.fromEpoch = U(from).profileHistory.size() - 1;
    m_sent.push_back(sent);
    m_inFlight[{from, to}].push_back(m_sent.size() - 1);
    m_bySequence[{from, sent.sequence}] = m_sent.size() - 1;
    ++m_totals->messagesSent;
    std::vector<std::pair<int, WirePacket>> early;
    early.swap(m_early);
    for (const auto& [person, packet] : early) {
        HandleWire(person, packet);
    }
    return true;
}

// Everything that crossed the proxies and everything the messengers wrote on
// their own since the last look, checked.
void Soak::Drain(int waitMs) {
    for (int person = 0; person < kPeopleCount; ++person) {
        for (const WirePacket& packet : U(person).proxy->TakePackets()) {
            HandleWire(person, packet);
        }
    }
    for (int person = 0; person < kPeopleCount; ++person) {
        User& user = U(person);
        (void)user.session->WaitForLine("\x01", person == 0 ? waitMs : 0);
        for (const std::string& line : user.session->TakeLines()) {
            // A line shown may refer to a packet the proxy has handed on meanwhile.
            for (int other = 0; other < kPeopleCount; ++other) {
                for (const WirePacket& packet : U(other).proxy->TakePackets()) {
                    HandleWire(other, packet);
                }
            }
            HandleLine(person, line);
        }
    }
}

void Soak::HandleWire(int person, const WirePacket& packet) {
    if (packet.direction != Direction::kUp || packet.bytes.size() < 8) {
        return;
    }
    const std::uint32_t type = Le32(packet.bytes, 0);
    if (type != 11 || packet.bytes.size() < 20) {
        return;
    }
    const std::string sequence = std::to_string(Le32(packet.bytes, 12));
    const std::uint32_t messageClass = Le32(packet.bytes, 16);
    std::string text;
    for (std::size_t k = 20; k < packet.bytes.size() && packet.bytes[k] != 0; ++k) {
        text += static_cast<char>(packet.bytes[k]);
    }
    const auto found = m_bySequence.find({person, sequence});
    if (messageClass == 0x28 && text.find("BEGIN RSA PUBLIC KEY") != std::string::npos) {
        return;  // a public-key message
    }
    Check();
    if (found == m_bySequence.end()) {
        // Sent before its `send` was answered: looked at when it is recorded.
        m_early.push_back({person, packet});
        return;
    }
    Sent& sent = m_sent[found->second];
    if (sent.wire) {
        return;  // sequence numbers are unique: the same packet cannot cross twice
    }
    const bool complete =
        packet.bytes.size() == 8 + static_cast<std::size_t>(Le32(packet.bytes, 4));
    if (!complete) {
        // Cut before it was all read: what was read must not be clear text either.
        const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/' ||
                   c == '=';
        });
        if (sent.promised && !alphabet && text.size() > 4) {
            Fail("clear text", std::string(kPeople[person].name) + "'s message " + sequence +
                                   " to " + kPeople[sent.to].name +
                                   " began in clear under the padlock: " + Short(Utf8(text)));
        }
        return;
    }
    if (packet.whole) {
        sent.wire = text;
    }
    const bool encrypted = IsEncryptedText(text);
    if (sent.promised && !encrypted) {
        Fail("clear text", std::string(kPeople[person].name) + "'s message " + sequence + " to " +
                               kPeople[sent.to].name +
                               " crossed in clear under the padlock: " + Short(Utf8(text)));
    }
    if (!sent.promised && encrypted && sent.text != text) {
        Fail("padlock", std::string(kPeople[person].name) + "'s message " + sequence + " to " +
                            kPeople[sent.to].name +
                            " crossed encrypted while the chat showed no padlock");
    }
    if (!encrypted) {
        Check();
        const std::string expected = sent.text.substr(0, sent.text.size());
        if (text != expected && !(text.size() == kMaxEncrypted && sent.text.rfind(text, 0) == 0)) {
            Fail("delivery", std::string(kPeople[person].name) + "'s message " + sequence +
                                 " crossed changed: sent " + Short(Utf8(sent.text)) + ", wire " +
                                 Short(Utf8(text)));
        }
    } else if (kPeople[sent.to].plugin) {
        if (packet.whole) {
            FindSession(sent, text);
        }
        std::string plain = sent.text.substr(0, std::min(sent.text.size(), kMaxEncrypted));
        if (plain.size() > 4 && sent.keyProfile >= 0) {
            auto& ciphertexts =
                U(sent.to).profiles[static_cast<std::size_t>(sent.keyProfile)].ciphertexts;
            ciphertexts.emplace_back(text, plain);
            if (ciphertexts.size() > 20) {
                ciphertexts.erase(ciphertexts.begin());
            }
        }
    }
}

void Soak::HandleLine(int person, const std::string& line) {
    const std::string& name = kPeople[person].name;
    if (line.rfind("disconnected ", 0) == 0) {
        Check();
        if (!m_cutExpected[person]) {
            Fail("stream", name + "'s connection ended without a cut: " + line);
        }
        m_sawDisconnect[person] = true;
        return;
    }
    if (line.rfind("packet ", 0) == 0) {
        Check();
        if (line != "packet 3 0") {
            Fail("stream", name + " read a packet nobody sent: " + line);
        }
        return;
    }
    if (line.rfind("later ", 0) == 0) {
        m_later[person].push_back(line);
        return;
    }
    if (line.rfind("message ", 0) != 0) {
        return;
    }
    const std::vector<std::string> words = Words(line);
    if (words.size() != 6) {
        Fail("delivery", name + " wrote an unreadable message line: " + line.substr(0, 200));
    }
    int from = -1;
    for (int other = 0; other < kPeopleCount; ++other) {
        if (std::to_string(kPeople[other].number) == words[1]) {
            from = other;
        }
    }
    if (from < 0) {
        Fail("delivery",
             name + " was shown a message from a number nobody has: " + line.substr(0, 200));
    }
    std::string text;
    if (!Utf8ToCp1250(words[2], text)) {
        Fail("delivery",
             name + " was shown a text that is no Windows-1250: " + line.substr(0, 200));
    }
    const std::uint32_t messageClass = static_cast<std::uint32_t>(std::stoul(words[3]));
    if (messageClass == 0x28 && words[5] == "-") {
        // A public-key message, or the notice that took its place.
        Check();
        const auto key = std::find_if(m_keys.begin(), m_keys.end(), [&](const PendingKey& k) {
            return k.from == from && k.to == person;
        });
        if (key == m_keys.end()) {
            Fail("delivery", name + " was shown a key message from " + kPeople[from].name +
                                 " that nobody sent: " + Short(words[2]));
        }
        const PendingKey pending = *key;
        // A key file held by another program for about as long as the plugin
        // waits for it: stored if the notice says so, else passed on as a text.
        const bool stored = key->unsure ? text.rfind(kKeyNoticeHead, 0) == 0 : key->stored;
        if (key->unsure) {
            m_heldKeyStored = stored;
        }
        m_keys.erase(key);
        // Where it was stored: the profile whose key file of the sender changed.
        int target = U(person).current;
        for (std::size_t p = 0; p < pending.before.size() && p < U(person).profiles.size(); ++p) {
            std::error_code error;
            const fs::path file = fs::path(U(person).profiles[p].dir) / "keys" /
                                  (std::to_string(kPeople[from].number) + ".pem");
            const auto now = fs::last_write_time(file, error);
            const std::optional<fs::file_time_type> seen =
                error ? std::nullopt : std::optional<fs::file_time_type>(now);
            if (seen != pending.before[p]) {
                target = static_cast<int>(p);
            }
        }
        const std::string targetDir = U(person).profiles[static_cast<std::size_t>(target)].dir;
        if (kPeople[person].plugin && stored) {
            if (text.rfind(kKeyNoticeHead, 0) != 0) {
                Fail("marker", name + " was shown " + kPeople[from].name +
                                   "'s key message without the notice: " + Short(words[2]));
            }
            const std::string pub = ReadFile(fs::path(U(from).profile) / "keys" / "pub.pem");
            const std::string held = ReadFile(fs::path(targetDir) / "keys" /
                                              (std::to_string(kPeople[from].number) + ".pem"));
            std::istringstream lines(pub);
            std::string pemLine;
            while (std::getline(lines, pemLine)) {
                if (!pemLine.empty() && pemLine.back() == '\r') {
                    pemLine.pop_back();
                }
                if (!pemLine.empty() && held.find(pemLine) == std::string::npos) {
                    Fail("files", name + "'s key file of " + kPeople[from].name +
                                      " does not hold the key " + kPeople[from].name + " sent");
                }
            }
            LandKey(person, from, target, pending);
            U(person).profiles[static_cast<std::size_t>(target)].peers[from].keyProfile =
                pending.fromProfile;
        } else if (text.find("BEGIN RSA PUBLIC KEY") == std::string::npos) {
            Fail("delivery", name + " was shown " + kPeople[from].name +
                                 "'s key message changed: " + Short(words[2]));
        }
        return;
    }
    ShowMessage(person, from, text, messageClass, words[4], words[5]);
}

void Soak::ShowMessage(int person, int from, const std::string& text, std::uint32_t messageClass,
                       const std::string& sequence, const std::string& options) {
    std::string who =
        std::string(kPeople[from].name) + "'s message " + sequence + " to " + kPeople[person].name;
    ++m_totals->messagesShown;
    Check();
    const auto found = m_bySequence.find({from, sequence});
    if (found == m_bySequence.end() || m_sent[found->second].to != person) {
        Fail("delivery", "shown, but nobody sent it: " + who + " " + Short(Utf8(text)));
    }
    const std::size_t index = found->second;
    Sent& sent = m_sent[index];
    if (sent.shown) {
        Fail("delivery",
             "shown twice: " + who + " (sent at step " + std::to_string(sent.step) + ")");
    }
    // Every message of this pair sent before it was shown before it, or was
    // lost at a disconnect that it crossed.
    std::deque<std::size_t>& queue = m_inFlight[{from, person}];
    while (!queue.empty() && queue.front() != index) {
        Sent& earlier = m_sent[queue.front()];
        if (!Eligible(earlier)) {
            Fail("delivery", "shown out of order: " + who + " came before message " +
                                 earlier.sequence + " (sent at step " +
                                 std::to_string(earlier.step) + "), which crossed no disconnect");
        }
        if (!earlier.lost) {
            earlier.lost = true;
            ++m_totals->messagesLost;
        }
        queue.pop_front();
    }
    if (queue.empty()) {
        Fail("delivery", "shown out of order: " + who + " came after a later one");
    }
    queue.pop_front();
    if (sent.lost) {
        sent.lost = false;
        --m_totals->messagesLost;
    }
    sent.shown = true;
    sent.shownAt = m_step;
    Check();
    if (messageClass != sent.messageClass || options != Hex(sent.options)) {
        Fail("delivery", who + " shown with class " + std::to_string(messageClass) + " options " +
                             options + ", sent with " + std::to_string(sent.messageClass) + " " +
                             Hex(sent.options));
    }
    // The proxy hands a packet over just after writing it: on a busy machine
    // the message may be shown before that.
    const Clock::time_point patience = Clock::now() + std::chrono::seconds(2);
    while (!sent.wire && Clock::now() < patience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int other = 0; other < kPeopleCount; ++other) {
            for (const WirePacket& packet : U(other).proxy->TakePackets()) {
                HandleWire(other, packet);
            }
        }
    }
    if (!sent.wire) {
        Fail("delivery", who + " was shown but never crossed the wire");
    }
    const std::string& wire = *sent.wire;
    const bool encrypted = IsEncryptedText(wire);
    const bool untouched = !kPeople[person].plugin || messageClass == 16 ||
                           (!sent.options.empty() && sent.options[0] == 1);
    Check();
    if (untouched) {
        if (text != wire) {
            Fail("delivery", who + " was changed on its way: wire " + Short(Utf8(wire)) +
                                 ", shown " + Short(Utf8(text)));
        }
        return;
    }
    // Encrypted to the key of a profile the receiver has left: it cannot be
    // read there and passes as it came.
    const std::set<int> profiles = ProfilesSince(person, sent.step);
    const bool readable = profiles.count(sent.keyProfile) != 0;
    if (encrypted) {
        who += " (encrypted to the key of " + std::string(kPeople[person].name) + "'s profile " +
               std::to_string(sent.keyProfile + 1) + ", who was in profile " +
               std::to_string(*profiles.begin() + 1) + (profiles.size() > 1 ? " and others" : "") +
               " since it was sent)";
    }
    const bool unreadable = profiles.size() > 1 || !readable;
    const std::string expected = sent.text.substr(0, std::min(sent.text.size(), kMaxEncrypted));
    if (encrypted && readable && text == expected) {
        return;
    }
    // Encrypted to another profile's key, yet decrypted: right only when its
    // session key was in the receiver's session cache, which a message opened
    // there (step 4 of the decryption) whatever key its RSA block names.
    Check();
    if (encrypted && !readable && text == expected) {
        if (SessionHeld(person, from, sent)) {
            return;
        }
        Fail("profile", who + " was decrypted, though its session key never reached " +
                            kPeople[person].name +
                            "'s session cache in a profile it was in meanwhile");
    }
    if (encrypted && !unreadable) {
        if (text.find(wire.substr(0, 64)) != std::string::npos) {
            Fail("marker", who + " was encrypted and is shown as Base64: " + Short(Utf8(text)));
        }
        Fail("delivery", who + " was decrypted wrong: sent " + Short(Utf8(expected)) + ", shown " +
                             Short(Utf8(text)));
    }
    if (wire.empty()) {
        if (!text.empty()) {
            Fail("delivery", who + " was empty and is shown as " + Short(Utf8(text)));
        }
        return;
    }
    const std::set<std::string> prefixes = AllowedPrefixes(person, from, sent.step);
    bool withMarker = false;
    for (int profile = 0; profile < kMostProfiles; ++profile) {
        const std::string marked = MarkerOf(person, profile) + wire;
        const bool matches =
            text == marked ||
            (text.size() >= 1990 && text.size() < marked.size() && marked.rfind(text, 0) == 0);
        if (matches && prefixes.count(MarkerOf(person, profile)) != 0) {
            return;
        }
        withMarker = withMarker || matches;
    }
    const bool plain = text == wire;
    if (plain && prefixes.count("") != 0) {
        return;
    }
    if (plain) {
        Fail("marker", who + " came in clear from a contact " + kPeople[person].name +
                           " encrypts to and is shown without the marker: " + Short(Utf8(text)));
    }
    if (withMarker) {
        Fail("marker", who + " is shown behind the marker though " + kPeople[person].name +
                           " does not encrypt to " + kPeople[from].name);
    }
    Fail("delivery", who + " was changed on its way: wire " + Short(Utf8(wire)) + ", shown " +
                         Short(Utf8(text)));
}

void Soak::Cut(const Op& op) {
    const int person = op.a;
    User& user = U(person);
    Connect(person);
    m_cutExpected[person] = true;
    m_sawDisconnect[person] = false;
    user.proxy->Cut(op.direction, op.draw);
    if (op.inside) {
        // A packet to cut: one from the user, or one to the user.
        const std::string text = MakeText(op.textSeed, std::max(op.length, 30), ++m_textId);
        if (op.direction == Direction::kUp) {
            (void)Send(person, op.b, text, 8, "", false, true);
        } else {
            Connect(op.b);
            Send(op.b, person, text, 8, "", false);
        }
    }
    ++user.cuts;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(8);
    while (user.proxy->CutPending() && Clock::now() < deadline) {
        Drain(10);
    }
    Check();
    if (user.proxy->CutPending()) {
        Fail("harness",
             "the proxy did not cut " + std::string(kPeople[person].name) + "'s connection");
    }
    const Clock::time_point noticed = Clock::now() + std::chrono::seconds(10);
    while (!m_sawDisconnect[person] && Clock::now() < noticed) {
        Drain(20);
        if (person != 0) {
            (void)user.session->WaitForLine("\x01", 20);
        }
    }
    Check();
    if (!m_sawDisconnect[person]) {
        Fail("liveness",
             std::string(kPeople[person].name) +
                 "'s messenger did not notice that its connection ended",
             Dump(person));
    }
    // What the relay still wrote on the old connection is lost with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++user.cuts;
    user.connected = false;
    m_cutExpected[person] = false;
}

void Soak::WaitForKeys() {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
    while (!m_keys.empty() && Clock::now() < deadline) {
        Drain(20);
        for (int person = 1; person < kPeopleCount && !m_keys.empty(); ++person) {
            (void)U(person).session->WaitForLine("\x01", 5);
        }
    }
    for (const PendingKey& key : m_keys) {
        Check();
        if (U(key.from).cuts == key.fromCuts && U(key.to).cuts == key.toCuts) {
            Fail("delivery", std::string(kPeople[key.from].name) + "'s key message to " +
                                 kPeople[key.to].name + " (step " + std::to_string(key.step) +
                                 ") was never shown");
        }
    }
    m_keys.clear();
}

void Soak::SendKey(int from, int to, bool stored) {
    const std::string window = Window(from, to);
    (void)AskOk(from, "answer menu 1333");
    const std::string answer = AskOk(from, "rightclick " + window + " history");
    Check();
    if (answer != "ok 0") {
        Fail("menu", std::string(kPeople[from].name) +
                         "'s messenger saw the plugin's command 1333: " + answer);
    }
    ExpectKey(from, to, stored);
}

// A key message from `from` to `to` on its way: where it is stored is told
// by which of the receiver's key files of the sender changes.
void Soak::ExpectKey(int from, int to, bool stored) {
    PendingKey key{from,         to,         m_step,
                   U(from).cuts, U(to).cuts, U(from).current,
                   {},           stored,     U(to).profileHistory.size() - 1};
    for (const Profile& profile : U(to).profiles) {
        std::error_code error;
        const auto time = fs::last_write_time(
            fs::path(profile.dir) / "keys" / (std::to_string(kPeople[from].number) + ".pem"),
            error);
        key.before.push_back(error ? std::nullopt : std::optional<fs::file_time_type>(time));
    }
    m_keys.push_back(std::move(key));
    ++m_totals->keys;
}

void Soak::Look(int person, int other) {
    const std::string window = Window(person, other);
    const PeerState& peer = P(person).peers[other];
    const std::string icon = AskOk(person, "icon " + window);
    const std::string limit = AskOk(person, "limit " + window);
    const std::string title = AskOk(person, "title " + window);
    Check();
    const std::string expectedIcon = Promises(person, other) ? "ok 9013"
                                     : peer.keyHeld          ? "ok 9010"
                                                             : "ok neutral";
    const std::string expectedLimit = Promises(person, other) ? "ok 1356" : "ok 2000";
    if (icon != expectedIcon || limit != expectedLimit) {
        Fail("padlock", std::string(kPeople[person].name) + "'s chat with " + kPeople[other].name +
                            " shows " + icon + " and " + limit + "; the model (key " +
                            (peer.keyHeld ? "held" : "not held") + ", switch " +
                            (peer.encrypt ? "on" : "off") + ") says " + expectedIcon + " and " +
                            expectedLimit);
    }
    const std::string expectedTitle =
        "ok " + Quote(P(person).names[other] + " (" + std::to_string(kPeople[other].number) + ")");
    if (title != expectedTitle) {
        Fail("command", std::string(kPeople[person].name) + "'s chat is titled " + title +
                            ", not " + expectedTitle);
    }
}

std::vector<std::string> Soak::LastBox(int person, std::size_t& count) {
    const std::vector<std::string> words = Words(AskOk(person, "boxes"));
    count = words.size() >= 2 ? std::stoul(words[1]) : 0;
    if (count == 0 || words.size() < 2 + 4 * count) {
        return {};
    }
    return {words.end() - 4, words.end()};
}

void Soak::Toggle(int person, int other) {
    const std::string window = Window(person, other);
    const PeerState before = P(person).peers[other];
    const bool box = !before.keyHeld && !before.encrypt;
    std::size_t boxesBefore = 0;
    if (box) {
        (void)LastBox(person, boxesBefore);
        (void)AskOk(person, "answer box ok");
    }
    (void)AskOk(person, "answer menu 1334");
    const std::string answer = AskOk(person, "rightclick " + window + " history");
    Check();
    if (answer != "ok 0") {
        Fail("menu", std::string(kPeople[person].name) +
                         "'s messenger saw the plugin's command 1334: " + answer);
    }
    const std::string menu = AskOk(person, "lastmenu");
    const std::string label = "1334 " + Quote("Nie szyfruj do " + P(person).names[other]) + " " +
                              (before.keyHeld && before.encrypt ? "-" : "checked");
    Check();
    if (menu.find(label) == std::string::npos) {
        Fail("padlock",
             std::string(kPeople[person].name) + "'s menu did not show " + label + ": " + menu);
    }
    SetPeer(person, other, before.keyHeld, before.keyHeld ? !before.encrypt : false);
    if (box) {
        std::size_t boxesAfter = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        std::vector<std::string> last;
        do {
            last = LastBox(person, boxesAfter);
        } while (boxesAfter == boxesBefore && Clock::now() < deadline);
        Check();
        if (boxesAfter != boxesBefore + 1 || last.size() != 4 || last[1] != kNoKeyCaption) {
            Fail("padlock", std::string(kPeople[person].name) +
                                " switched encryption on without a key and was not told so");
        }
    }
    Look(person, other);
}

void Soak::Clipboard(int person, int other, std::uint64_t draw) {
    User& user = U(person);
    const auto& ciphertexts = P(person).ciphertexts;
    if (ciphertexts.empty() || user.session == nullptr) {
        return;
    }
    const auto [cipher, plain] = ciphertexts[draw % ciphertexts.size()];
    const std::string window = Window(person, other);
    std::size_t before = 0;
    (void)LastBox(person, before);
    (void)AskOk(person, "clipboard set " + Quote(cipher));
    (void)AskOk(person, "answer box ok");
    (void)AskOk(person, "answer menu 1335");
    const std::string answer = AskOk(person, "rightclick " + window + " history");
    Check();
    if (answer != "ok 0") {
        Fail("menu", std::string(kPeople[person].name) +
                         "'s messenger saw the plugin's command 1335: " + answer);
    }
    std::size_t after = 0;
    std::vector<std::string> last;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    do {
        last = LastBox(person, after);
    } while (after == before && Clock::now() < deadline);
    Check();
    if (after != before + 1 || last.size() != 4 || last[1] != kClipboardCaption ||
        last[0] != Utf8(plain)) {
        Fail("marker", std::string(kPeople[person].name) + "'s clipboard decryption of " +
                           Short(cipher, 30) + " showed " +
                           (last.size() == 4 ? Short(last[0]) + " " + Short(last[1]) : "no box") +
                           ", not " + Short(Utf8(plain)));
    }
    (void)AskOk(person, "clipboard clear");
}

// A directory stands where a contact's key file goes: the key that contact
// sends cannot be stored, and the box that says so stays open (or is
// answered at once) while messages go both ways.
void Soak::KeyFileBox(const Op& op) {
    const int person = op.a;
    const int other = op.b;
    if (!kPeople[person].plugin || !kPeople[other].plugin || P(person).peers[other].keyHeld) {
        return;
    }
    const fs::path keyFile =
        fs::path(U(person).profile) / "keys" / (std::to_string(kPeople[other].number) + ".pem");
    std::error_code error;
    if (fs::exists(keyFile, error) || !fs::create_directory(keyFile, error)) {
        return;
    }
    Connect(person);
    Connect(other);
    (void)AskOk(person, op.hold ? "answer box hold" : "answer box ok");
    SendKey(other, person, false);
    if (op.hold) {
        const std::string held = Ask(person, "heldbox 15000");
        Check();
        if (held.rfind("ok " + Quote(kKeyFileBoxText), 0) != 0) {
            fs::remove(keyFile, error);
            Fail("files", std::string(kPeople[person].name) +
                              " was not told that a key could not be stored: " + held);
        }
        Random random(op.textSeed);
        for (int k = 0; k < op.count; ++k) {
            const bool back = random.Chance(50);
            Send(back ? person : other, back ? other : person,
                 MakeText(random.Next(), static_cast<int>(random.Between(1, 400)), ++m_textId), 8,
                 "", false);
            Drain(10);
        }
        (void)AskOk(person, "answer box release ok");
    }
    WaitForKeys();
    fs::remove(keyFile, error);
}

void Soak::Settle() {
    for (int person = 0; person < kPeopleCount; ++person) {
        Connect(person);
        if (U(person).dialog) {
            CloseSettings(person);
        }
    }
    WaitForKeys();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        Drain(30);
        std::vector<std::string> missing;
        for (const auto& [pair, queue] : m_inFlight) {
            for (const std::size_t index : queue) {
                const Sent& sent = m_sent[index];
                if (!sent.shown && !Eligible(sent)) {
                    missing.push_back(std::string(kPeople[sent.from].name) + "'s message " +
                                      sent.sequence + " to " + kPeople[sent.to].name + " (step " +
                                      std::to_string(sent.step) + ", " +
                                      Short(Utf8(sent.text), 30) + ")");
                }
            }
        }
        if (missing.empty()) {
            break;
        }
        if (Clock::now() >= deadline) {
            Check();
            Fail("delivery",
                 "never shown, though no disconnect came between: " + missing.front() +
                     (missing.size() > 1 ? " and " + std::to_string(missing.size() - 1) + " more"
                                         : ""));
        }
    }
    // What crossed a disconnect and still comes is shown now; what does not was lost there.
    Drain(300);
    for (auto& [pair, queue] : m_inFlight) {
        for (const std::size_t index : queue) {
            Sent& sent = m_sent[index];
            if (!sent.lost) {
                sent.lost = true;
                ++m_totals->messagesLost;
            }
        }
    }
    for (int person = 0; person < kPeopleCount; ++person) {
        CheckHealth(person);
        CheckFiles(person);
    }
}

void Soak::CheckHealth(int person) {
    User& user = U(person);
    const std::string answer = AskOk(person, "connection");
    Check();
    if (answer != "ok connected " + std::to_string(kPeople[person].number)) {
        Fail("stream",
             std::string(kPeople[person].name) + " is not connected after the settling: " + answer);
    }
    const std::string log = ReadFile(user.errorLog);
    Check();
    for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                               "WARNING: ThreadSanitizer", "AddressSanitizer:DEADLYSIGNAL"}) {
        if (log.find(report, user.errorLogSeen) != std::string::npos) {
            Fail("sanitizer", std::string(kPeople[person].name) + "'s messenger: " + report, log);
        }
    }
    user.errorLogSeen = log.size() > 64 ? log.size() - 64 : 0;
    // The process of a Windows messenger is wine's runner: its size says nothing.
    std::ifstream status(user.windows ? std::string()
                                      : "/proc/" + std::to_string(user.session->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            const long kb = std::stol(line.substr(6));
            if (user.rssBaseKb == 0) {
                user.rssBaseKb = kb;
            }
            user.rssMaxKb = std::max(user.rssMaxKb, kb);
            Check();
            if (kb > user.rssBaseKb + 512 * 1024) {
                Fail("memory", std::string(kPeople[person].name) + "'s messenger grew from " +
                                   std::to_string(user.rssBaseKb / 1024) + " MiB to " +
                                   std::to_string(kb / 1024) + " MiB");
            }
        }
    }
}

void Soak::CheckFiles(int person) {
    if (!kPeople[person].plugin) {
        return;
    }
    User& user = U(person);
    for (std::size_t index = 0; index < user.profiles.size(); ++index) {
        CheckProfileFiles(person, static_cast<int>(index));
    }
}

void Soak::CheckProfileFiles(int person, int index) {
    Profile& profile = U(person).profiles[static_cast<std::size_t>(index)];
    const std::string name = std::string(kPeople[person].name) + " (" + profile.dir + ")";
    Check();
    if (!profile.privateKey.empty() &&
        ReadFile(fs::path(profile.dir) / "keys" / "private.pem") != profile.privateKey) {
        Fail("files", name + ": private.pem was lost or replaced");
    }
    // A save may be under way: a file that is not whole is read again before it counts.
    std::string problem;
    for (int attempt = 0; attempt < 3; ++attempt) {
        problem.clear();
        const std::string settings = ReadFile(fs::path(profile.dir) / "Zamkowiec.cfg");
        std::istringstream lines(settings);
        std::string line;
        std::set<std::string> allowed = {"[Main]"};
        for (int other = 0; other < kPeopleCount; ++other) {
            if (other != person) {
                allowed.insert("[" + std::to_string(kPeople[other].number) + "]");
            }
        }
        const std::string marker = MarkerOf(person, index);
        if (settings.size() < 2 || settings.substr(settings.size() - 2) != "\r\n") {
            problem = "Zamkowiec.cfg is not whole";
        } else if (settings.rfind("[Main]\r\n", 0) != 0) {
            problem = "Zamkowiec.cfg does not begin with [Main]";
        } else if (settings.find("Niekodowana_str = " + marker + "\r\n") == std::string::npos) {
            problem = "Zamkowiec.cfg lost its marker " + marker + " (another profile's values?)";
        }
        while (problem.empty() && std::getline(lines, line)) {
            if (!line.empty() && line.front() == '[' &&
                allowed.count(line.substr(0, line.size() - 1)) == 0) {
                problem = "Zamkowiec.cfg holds a section that is not its own: " + line;
            }
        }
        for (int other = 0; problem.empty() && other < kPeopleCount; ++other) {
            if (other == person || !profile.peers[other].keyHeld) {
                continue;
            }
            const std::string section =
                "[" + std::to_string(kPeople[other].number) + "]\r\nActive = ";
            const auto at = settings.find(section);
            const bool on =
                at != std::string::npos && settings.compare(at + section.size(), 4, "true") == 0;
            if (at == std::string::npos || on != profile.peers[other].encrypt) {
                problem = "Zamkowiec.cfg keeps the switch to " + std::string(kPeople[other].name) +
                          (on ? " on" : " off") + ", the model has it " +
                          (profile.peers[other].encrypt ? "on" : "off") + " (profile " +
                          std::to_string(index + 1) + ", the current one is " +
                          std::to_string(U(person).current + 1) + ")";
            }
        }
        if (problem.empty()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Check();
    Fail("files", name + ": " + problem);
}

void Soak::Finish() {
    for (int person = 0; person < kPeopleCount; ++person) {
        User& user = U(person);
        const int status = user.session->Finish();
        Check();
        if (status != 0) {
            Fail("sanitizer",
                 std::string(kPeople[person].name) + "'s messenger exited with " +
                     std::to_string(status),
                 ReadFile(user.errorLog));
        }
    }
    (void)m_relay->Stop();
}

}  // namespace

namespace {

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        std::istringstream words(part);
        std::string word;
        while (words >> word) {
            parts.push_back(word);
        }
    }
    return parts;
}

std::uint64_t FreshSeed() {
    std::uint64_t seed = 0;
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(&seed), sizeof seed);
    return seed % 1000000000000ULL;
}

int Usage() {
    std::cerr << "usage: zk-soak [--seed N] [--steps N | --seconds S | --total-seconds S]\n"
                 "               [--modes thread,poll]\n"
                 "               [--off OPERATION,...] [--answer-ms MS] [--keep DIR]\n";
    return 2;
}

}  // namespace

int Main(int argc, char** argv) {
    Options options;
    options.seed = FreshSeed();
    double totalSeconds = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool more = k + 1 < argc;
        if (arg == "--seed" && more) {
            options.seed = std::stoull(argv[++k]);
        } else if (arg == "--steps" && more) {
            options.steps = std::stol(argv[++k]);
        } else if (arg == "--seconds" && more) {
            options.seconds = std::stod(argv[++k]);
        } else if (arg == "--total-seconds" && more) {
            totalSeconds = std::stod(argv[++k]);
        } else if (arg == "--modes" && more) {
            options.modes = Split(argv[++k]);
        } else if (arg == "--off" && more) {
            for (const std::string& name : Split(argv[++k])) {
                if (kSwitchable.count(name) == 0) {
                    std::cerr << "zk-soak: no operation " << name << "\n";
                    return Usage();
                }
                options.off.insert(name);
            }
        } else if (arg == "--answer-ms" && more) {
            options.answerMs = std::stoi(argv[++k]);
        } else if (arg == "--keep" && more) {
            options.keep = argv[++k];
        } else {
            return Usage();
        }
    }
    // The time in all is shared by the modes; the Windows one, slow under
    // wine, takes half a native mode's share.
    double shares = 0;
    for (const std::string& mode : options.modes) {
        shares += mode == "async" ? 0.5 : 1.0;
    }
    std::string off;
    for (const std::string& name : options.off) {
        off += (off.empty() ? "" : ",") + name;
    }
    std::cout << "soak: seed " << options.seed << ", "
              << (options.steps > 0 ? std::to_string(options.steps) + " steps per mode"
                  : totalSeconds > 0
                      ? std::to_string(static_cast<long>(totalSeconds)) + " s in all"
                      : std::to_string(static_cast<long>(options.seconds)) + " s per mode")
              << (off.empty() ? "" : ", switched off: " + off) << std::endl;
    int result = 0;
    for (const std::string& mode : options.modes) {
        fs::path dir;
        if (!options.keep.empty()) {
            dir = fs::path(options.keep) / mode;
            fs::remove_all(dir);
            fs::create_directories(dir);
        } else {
            std::string pattern = (fs::temp_directory_path() / "zk-soak-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::cerr << "zk-soak: no temporary directory\n";
                return 1;
            }
            dir = pattern;
        }
        if (totalSeconds > 0 && shares > 0) {
            options.seconds = totalSeconds / shares * (mode == "async" ? 0.5 : 1.0);
        }
        Totals totals;
        test::WineDisplay display;
        if (mode == "async") {
            std::string error;
            if (!test::TheWindowsTestbed().error.empty() ||
                test::TheWindowsTestbed().plugin.empty()) {
                std::cout << "soak async: no Windows testbed (make win64): "
                          << test::TheWindowsTestbed().error << std::endl;
                return 1;
            }
            if (!display.Start(error)) {
                std::cout << "soak async: " << error << std::endl;
                return 1;
            }
        }
        Soak soak(options, mode, dir);
        try {
            soak.Run(totals);
        } catch (const Failed& failed) {
            soak.KillAll();
            ++totals.violations;
            std::cout << "\nsoak FAILED in mode " << mode << " at step " << soak.Step() << " (seed "
                      << options.seed << ")\n  invariant: " << failed.violation.invariant << "\n  "
                      << failed.violation.what << "\n  last operations:\n";
            for (const std::string& line : soak.Recent()) {
                std::cout << "    " << line << "\n";
            }
            if (!failed.violation.detail.empty()) {
                std::cout << "  detail:\n" << failed.violation.detail << "\n";
            }
            std::cout << "  profiles, logs: " << dir.string()
                      << "\n  replay: make soak SOAK_SEED=" << options.seed
                      << " SOAK_STEPS=" << soak.Step() << " SOAK_MODES=" << mode
                      << (off.empty() ? "" : " SOAK_OFF=" + off) << std::endl;
            return 1;
        }
        const double minutes = totals.seconds / 60;
        std::cout << "soak " << mode << ": " << totals.operations << " operations in "
                  << static_cast<long>(totals.seconds) << " s ("
                  << static_cast<long>(minutes > 0 ? totals.operations / minutes : 0) << "/min), "
                  << totals.checks << " invariant checks, " << totals.violations << " violations; "
                  << totals.messagesSent << " messages sent, " << totals.messagesShown << " shown, "
                  << totals.messagesLost << " lost at a disconnect, " << totals.keys << " keys; "
                  << totals.bytes << " bytes in " << totals.writes << " writes, " << totals.cuts
                  << " disconnects (" << totals.cutsInside << " inside a packet), " << totals.stalls
                  << " stalls" << std::endl;
        if (options.keep.empty()) {
            std::error_code error;
            fs::remove_all(dir, error);
        }
    }
    return result;
}

}  // namespace zk::soak

int main(int argc, char** argv) {
    return zk::soak::Main(argc, argv);
}
