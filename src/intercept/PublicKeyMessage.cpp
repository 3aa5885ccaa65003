#include "intercept/PublicKeyMessage.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "crypto/KeyStore.h"
#include "intercept/MessagePacket.h"
#include "intercept/SendHook.h"

namespace zk {

std::uint32_t PublicKeySequenceNumber(int r1, int r2) {
    const auto a = static_cast<std::uint32_t>(r1) % 65535u;
    const auto b = static_cast<std::uint32_t>(r2) % 65535u;
    return a + b * 256u;
}

std::size_t BuildPublicKeyPacket(std::uint32_t uin, std::uint32_t sequence, std::string_view text,
                                 std::span<std::uint8_t> out) {
    SendMessageBody body;
    body.recipient = uin;
    body.sequence = sequence;
    body.messageClass = kPublicKeyMessageClass;
    body.text = text;
    return WriteSendMessagePacket(body, out);
}

SendKeyResult SendOwnPublicKey(std::uint32_t uin, host::SendFn send, SocketHandle socket) {
    std::string text;
    switch (ReadOwnPublicKeyMessage(text)) {
        case PublicKeyMessageResult::kOk:
            break;
        case PublicKeyMessageResult::kCannotOpen:
            return SendKeyResult::kNoPublicKeyFile;
        case PublicKeyMessageResult::kUnusable:
            return SendKeyResult::kKeyFileUnusable;
    }
    // The sequence number comes from the C library's generator, seeded with
    // the time right before; its values depend on the platform's C library.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int r1 = std::rand();
    const int r2 = std::rand();
    std::array<std::uint8_t, kPublicKeyPacketBufferSize> packet{};
    const std::size_t size =
        BuildPublicKeyPacket(uin, PublicKeySequenceNumber(r1, r2), text, packet);
    if (size == 0 || send == nullptr) {
        return SendKeyResult::kSendFailed;
    }
    // Only at a packet boundary of the messenger's stream, and never waiting
    // for the socket: a key that cannot go now is not sent, and the user is
    // told so.
    const OwnPacketResult sent = SendOwnPacket(
        send, socket, reinterpret_cast<const char*>(packet.data()), static_cast<int>(size));
    return sent == OwnPacketResult::kSent ? SendKeyResult::kSent : SendKeyResult::kSendFailed;
}

}  // namespace zk
