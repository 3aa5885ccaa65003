// Arbitrary send buffers through the send hook, with a key pair generated at
// start-up into a profile of its own. Contact 7 holds the user's own public
// key and has encryption on (what is encrypted to it decrypts with the user's
// private key); contact 8 has encryption on and no key; every other number
// has it off.
//
// The first byte drives the socket: taking everything at once, taking small
// pieces with would-blocks in between, or failing after some bytes; bit 7
// switches the plugin off. The rest is the buffer. The oracle walks the
// buffer as the hook does (Walk) and checks the wire step by step:
//   - with the plugin off, or a buffer that does not begin with a message
//     (type 11), the bytes go out as they are in one call, whose result the
//     messenger gets;
//   - a message well-formed within the bytes left (its length field's body
//     lies inside them and holds the fixed fields and a NUL-terminated text)
//     is one step; the bytes after it are walked again as if they came in a
//     call of their own;
//   - a message is rewritten when its class is not 16, it has no conference
//     list, and it goes to 7, or to 8 with a text longer than fits in clear;
//     what goes out for it is one well-formed packet of at most 2020 bytes
//     with the same recipient, sequence and class, the options unchanged (or
//     left off when they leave no room), and a text that is the encryption of
//     a beginning of the original (7) or a beginning of it in clear (8);
//     other messages go out unchanged;
//   - a message that is not well-formed is refused (nothing sent, -1 with the
//     invalid-argument code) when it goes to 7 or 8 or names no recipient in
//     full, else it goes out unchanged with everything after it;
//   - the messenger is told all of its bytes went; or, when a step could send
//     nothing or only a part of unchanged bytes, how many went before (a short
//     send), or the failure when nothing went at all; or -1 with the socket's
//     code when the socket failed part-way through a rewritten packet; or,
//     when the socket took part of a rewritten packet and would block, all
//     but the packet's last byte: the messenger's next calls with that byte
//     are told "would block" until the rest is out, then 1, and the packet on
//     the wire is whole.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteOrder.h"
#include "crypto/CryptoLibrary.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "intercept/MessagePacket.h"
#include "intercept/SendHook.h"
#include "platform/FileSystem.h"
#include "platform/Ports.h"
#include "state/PluginState.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr zk::SocketHandle kSocket = 9;
constexpr std::uint32_t kWithKey = 7;
constexpr std::uint32_t kWithoutKey = 8;
constexpr int kWouldBlock = 11;
constexpr int kReset = 104;
constexpr int kInvalidArgument = 22;  // EINVAL
constexpr int kTimedOut = 110;        // ETIMEDOUT

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

thread_local int t_error = 0;

class Errors : public zk::SocketErrors {
  public:
    int Last() override { return t_error; }
    void SetLast(int code) override { t_error = code; }
    bool IsWouldBlock(int code) override { return code == kWouldBlock; }
    bool IsInterrupted(int code) override { return code == 4; }  // EINTR
    int InvalidArgumentCode() override { return kInvalidArgument; }
    int TimedOutCode() override { return kTimedOut; }
};

enum class Mode { kAll, kPieces, kFailing };

struct Socket {
    Mode mode = Mode::kAll;
    std::size_t piece = 0;
    std::size_t failAfter = 0;  // kFailing: bytes taken before the failure
    bool blockedLast = false;
    Bytes wire;
    int calls = 0;
};
Socket g_socket;

int Send(zk::SocketHandle, const char* buffer, int length, int) {
    Socket& s = g_socket;
    ++s.calls;
    auto take = static_cast<std::size_t>(length);
    switch (s.mode) {
        case Mode::kAll:
            break;
        case Mode::kPieces:
            if (!s.blockedLast && s.calls % 2 == 0) {
                s.blockedLast = true;
                t_error = kWouldBlock;
                return -1;
            }
            s.blockedLast = false;
            take = std::min(take, s.piece);
            break;
        case Mode::kFailing:
            if (s.wire.size() >= s.failAfter) {
                t_error = kReset;
                return -1;
            }
            take = std::min(take, s.failAfter - s.wire.size());
            break;
    }
    s.wire.insert(s.wire.end(), buffer, buffer + take);
    return static_cast<int>(take);
}

zk::UniquePkey g_privateKey;
std::filesystem::path g_profile;

void RemoveProfile() {
    std::error_code ec;
    std::filesystem::remove_all(g_profile, ec);
}

void SetUpProfile() {
    static Errors errors;
    zk::CurrentPlatform().socketErrors = &errors;
    std::random_device seed;
    g_profile = std::filesystem::temp_directory_path() /
                ("zk-fuzz-send-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(g_profile);
    std::atexit(RemoveProfile);
    const std::string profile = g_profile.string() + "/";
    Check(zk::SetKeyDirectory(profile));
    zk::UniquePkey key = zk::GenerateRsaKey();
    Check(key != nullptr);
    std::string publicPem;
    Check(zk::EncodePublicKeyPem(key.get(), publicPem));
    Check(zk::WriteFileAtomically(zk::KeyFilePath(kWithKey), publicPem, zk::FileAccess::kNormal));
    g_privateKey = std::move(key);
    Check(zk::InitSessionCache() == 0);
}

void PrepareState(bool active) {
    zk::PluginState& state = zk::TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Clear();
    zk::ContactEntry contact;
    contact.encrypt = true;
    contact.fingerprint = "x";
    contact.name = "7";
    contact.uin = kWithKey;
    state.contacts.Store("7", contact);
    contact.name = "8";
    contact.uin = kWithoutKey;
    state.contacts.Store("8", contact);
    state.pluginActive = active ? 1 : 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsMessage(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && zk::LoadLe32(bytes.data()) == zk::kSendMessageType;
}

// Whether the hook rewrites a well-formed message: everything to 7; to 8 a
// text longer than the clear text's limit (1356, or less when the option
// bytes leave less room).
bool Rewrites(const zk::SendMessageBody& in) {
    if (in.messageClass == zk::kCtcpClass || in.IsConference()) {
        return false;
    }
    if (in.recipient == kWithoutKey) {
        const std::size_t limit =
            in.options.size() < 2000 ? std::min<std::size_t>(1356, 1999 - in.options.size()) : 1356;
        return in.text.size() > limit;
    }
    return in.recipient == kWithKey;
}

enum class Treatment { kUnchanged, kRewritten, kRefused };

// One step of the hook through the messenger's buffer.
struct Step {
    std::size_t offset = 0;
    std::size_t size = 0;
    Treatment treatment = Treatment::kUnchanged;
    zk::SendMessageBody in;  // kRewritten: the message
};

std::vector<Step> Walk(const Bytes& buffer, bool active) {
    std::vector<Step> steps;
    if (!active || !IsMessage(buffer)) {
        steps.push_back({0, buffer.size(), Treatment::kUnchanged, {}});
        return steps;
    }
    std::size_t at = 0;
    while (at < buffer.size()) {
        const std::span<const std::uint8_t> rest(buffer.data() + at, buffer.size() - at);
        if (!IsMessage(rest)) {
            steps.push_back({at, rest.size(), Treatment::kUnchanged, {}});
            break;
        }
        const auto header = zk::PacketHeader::Parse(rest);
        zk::SendMessageBody body;
        if (header && header->length <= rest.size() - 8 &&
            zk::ParseSendMessageBody(rest.subspan(8, header->length), body) ==
                zk::BodyStatus::kOk) {
            const std::size_t size = 8 + header->length;
            steps.push_back(
                {at, size, Rewrites(body) ? Treatment::kRewritten : Treatment::kUnchanged, body});
            at += size;
            continue;
        }
        const bool refused = rest.size() < 12 || zk::LoadLe32(rest.data() + 8) == kWithKey ||
                             zk::LoadLe32(rest.data() + 8) == kWithoutKey;
        steps.push_back(
            {at, rest.size(), refused ? Treatment::kRefused : Treatment::kUnchanged, {}});
        break;
    }
    return steps;
}

// A rewritten packet on the wire, for the message `in`.
void CheckRewritten(std::span<const std::uint8_t> packet, const zk::SendMessageBody& in) {
    Check(packet.size() <= zk::kRebuiltPacketSize);
    zk::SendMessageBody out;
    const auto header = zk::PacketHeader::Parse(packet);
    Check(header && header->type == zk::kSendMessageType && header->length == packet.size() - 8);
    Check(zk::ParseSendMessageBody(packet.subspan(8), out) == zk::BodyStatus::kOk);
    Check(out.recipient == in.recipient && out.sequence == in.sequence &&
          out.messageClass == in.messageClass);
    Check(out.options.empty() ||
          std::equal(out.options.begin(), out.options.end(), in.options.begin(), in.options.end()));
    Check(!out.options.empty() || in.options.empty() ||
          out.text.size() + 1 + in.options.size() > 2000);
    if (in.recipient == kWithKey) {
        std::array<char, 4000> plain{};
        const int n = zk::DecryptWithPrivateKey(g_privateKey.get(), out.text, plain);
        Check(n >= 0 && static_cast<std::size_t>(n) <= std::min<std::size_t>(in.text.size(), 1356));
        Check(StartsWith(in.text, {plain.data(), static_cast<std::size_t>(n)}));
    } else {
        Check(out.text.size() <= 1356 && StartsWith(in.text, out.text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetUpProfile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const Bytes buffer(data + 1, data + size);
    const bool active = (control & 0x80) == 0;
    PrepareState(active);
    g_socket = Socket{};
    zk::ResetSendState();
    g_socket.mode = static_cast<Mode>((control & 0x3) % 3);
    g_socket.piece = 1 + ((control >> 2) & 0x1F) * 13;
    g_socket.failAfter = ((control >> 2) & 0x1F) * 37;
    t_error = 0;

    const std::vector<Step> steps = Walk(buffer, active);
    const int result = zk::HookedSend(&Send, kSocket, reinterpret_cast<const char*>(buffer.data()),
                                      static_cast<int>(buffer.size()), 0);
    const Bytes& wire = g_socket.wire;
    if (buffer.empty()) {
        // Nothing to send: the call goes to the socket as it is, with its
        // result, whatever the socket says of it.
        Check(wire.empty());
        return 0;
    }

    std::size_t onWire = 0;  // the wire's bytes accounted for
    int told = 0;            // the messenger's bytes that went
    for (const Step& step : steps) {
        const std::size_t left = wire.size() - onWire;
        switch (step.treatment) {
            case Treatment::kRefused:
                Check(left == 0);
                Check(told > 0 ? result == told : result == -1 && t_error == kInvalidArgument);
                return 0;
            case Treatment::kUnchanged: {
                const std::size_t taken = std::min(left, step.size);
                Check(std::equal(wire.begin() + static_cast<std::ptrdiff_t>(onWire),
                                 wire.begin() + static_cast<std::ptrdiff_t>(onWire + taken),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(step.offset)));
                if (taken < step.size) {
                    // A short send, or nothing: the walk stops here.
                    Check(left == taken);
                    const int went = told + static_cast<int>(taken);
                    Check(went > 0 ? result == went : result < 0);
                    return 0;
                }
                onWire += taken;
                break;
            }
            case Treatment::kRewritten: {
                if (left == 0) {
                    Check(told > 0 ? result == told : result <= 0);
                    return 0;
                }
                const auto header = zk::PacketHeader::Parse({wire.data() + onWire, left});
                const std::size_t packetSize = header ? 8 + std::size_t{header->length} : 8;
                if (left < packetSize && t_error != kWouldBlock) {
                    // Part of the packet is out, and the socket failed.
                    Check(result == -1 && t_error == kReset);
                    return 0;
                }
                if (left < packetSize) {
                    // Part of the packet is out, and the socket would block:
                    // all but its last byte count as sent, and the calls
                    // that hand that byte again finish it first.
                    Check(result == told + static_cast<int>(step.size) - 1);
                    const char last = static_cast<char>(buffer[step.offset + step.size - 1]);
                    int finished = -1;
                    for (int tries = 0; tries < 10000 && finished != 1; ++tries) {
                        finished = zk::HookedSend(&Send, kSocket, &last, 1, 0);
                        Check(finished == 1 || (finished == -1 && t_error == kWouldBlock));
                    }
                    Check(finished == 1);
                    Check(wire.size() == onWire + packetSize);
                    CheckRewritten({wire.data() + onWire, packetSize}, step.in);
                    Check(zk::SocketsWithOutgoingState() == 0);
                    return 0;
                }
                CheckRewritten({wire.data() + onWire, packetSize}, step.in);
                onWire += packetSize;
                break;
            }
        }
        told += static_cast<int>(step.size);
    }
    Check(onWire == wire.size());
    Check(result == told && told == static_cast<int>(buffer.size()));
    return 0;
}
