// Arbitrary send buffers through the send hook, with a key pair generated at
// start-up into a profile of its own. Contact 7 holds the user's own public
// key and has encryption on (what is encrypted to it decrypts with the user's
// private key); contact 8 has encryption on and no key; every other number
// has it off.
//
// The first byte drives the socket: taking everything at once, taking small
// pieces with would-blocks in between, or failing after some bytes; bit 7
// switches the plugin off. The rest is the buffer. Checked:
//   - with the plugin off, or a buffer that is not rewritten, the bytes go out
//     as they are in one call, whose result the messenger gets;
//   - a rewritten buffer was one whole send-message packet (length field
//     counting its body, NUL-terminated text, class other than 16, no
//     conference list) to 7, or to 8 with a text longer than fits in clear;
//     what goes out is one well-formed packet of at most 2020 bytes with the
//     same recipient, sequence and class, the options unchanged (or left off
//     when they leave no room), and a text that is the encryption of a
//     beginning of the original (7) or a beginning of it in clear (8); the
//     messenger is told all of its bytes went, or -1 when the socket failed
//     part-way.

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
#include "plugin/PluginState.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr zk::SocketHandle kSocket = 9;
constexpr std::uint32_t kWithKey = 7;
constexpr std::uint32_t kWithoutKey = 8;
constexpr int kWouldBlock = 11;
constexpr int kReset = 104;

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
    int InvalidArgumentCode() override { return 22; }  // EINVAL
    int TimedOutCode() override { return 110; }        // ETIMEDOUT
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

// The buffer as a send-message packet the hook may rewrite, else nothing.
bool Rewritable(const Bytes& buffer, zk::SendMessageBody& body) {
    if (buffer.size() < 21) {
        return false;
    }
    const auto header = zk::PacketHeader::Parse(buffer);
    const std::span<const std::uint8_t> bytes(buffer.data() + 8, buffer.size() - 8);
    return header->type == zk::kSendMessageType && header->length == bytes.size() &&
           zk::ParseSendMessageBody(bytes, body) == zk::BodyStatus::kOk &&
           body.messageClass != zk::kCtcpClass && !body.IsConference();
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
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
    g_socket.mode = static_cast<Mode>((control & 0x3) % 3);
    g_socket.piece = 1 + ((control >> 2) & 0x1F) * 13;
    g_socket.failAfter = ((control >> 2) & 0x1F) * 37;

    const int length = static_cast<int>(buffer.size());
    const int result =
        zk::HookedSend(&Send, kSocket, reinterpret_cast<const char*>(buffer.data()), length, 0);
    const Bytes& wire = g_socket.wire;

    // Rewritten: everything to 7; to 8 a text longer than the clear text's
    // limit (1356, or less when the option bytes leave less room).
    zk::SendMessageBody in;
    bool candidate = active && Rewritable(buffer, in);
    if (candidate && in.recipient == kWithoutKey) {
        const std::size_t limit =
            in.options.size() < 2000 ? std::min<std::size_t>(1356, 1999 - in.options.size()) : 1356;
        candidate = in.text.size() > limit;
    } else if (candidate) {
        candidate = in.recipient == kWithKey;
    }
    if (!candidate) {
        // One call with the messenger's buffer, its result passed on.
        Check(g_socket.calls == 1);
        Check(result == static_cast<int>(wire.size()) || (result < 0 && wire.empty()));
        Check(std::equal(wire.begin(), wire.end(), buffer.begin()));
        return 0;
    }
    if (wire.empty()) {
        Check(result <= 0);  // nothing went out: the messenger sends again
        return 0;
    }
    if (g_socket.mode == Mode::kFailing && result < 0) {
        Check(t_error == kReset);
        return 0;
    }
    Check(result == length);
    Check(wire.size() <= zk::kRebuiltPacketSize);
    zk::SendMessageBody out;
    const auto header = zk::PacketHeader::Parse(wire);
    Check(header && header->type == zk::kSendMessageType && header->length == wire.size() - 8);
    Check(zk::ParseSendMessageBody({wire.data() + 8, wire.size() - 8}, out) == zk::BodyStatus::kOk);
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
    return 0;
}
