// Parses arbitrary bytes as a packet header and both message bodies, and checks
// that whatever parses writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "intercept/MessagePacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    // A header that parses must write back to exactly the input's first kPacketHeaderSize bytes.
    if (const auto header = zk::PacketHeader::Parse(input)) {
        std::uint8_t out[zk::kPacketHeaderSize];
        if (!header->Write(out) || std::memcmp(out, data, sizeof out) != 0) {
            std::abort();
        }
    }
    // An input no longer than a header is also parsed whole as a body.
    const auto body =
        input.size() > zk::kPacketHeaderSize ? input.subspan(zk::kPacketHeaderSize) : input;
    zk::ReceiveMessageBody received;
    if (zk::ParseReceiveMessageBody(body, received) == zk::BodyStatus::kOk) {
        // The receive writer emits a header plus the body and returns the total size; only the
        // body part is compared with the input.
        std::vector<std::uint8_t> rebuilt(received.BodySize() + zk::kPacketHeaderSize);
        if (zk::WriteReceiveMessagePacket(received, rebuilt) != rebuilt.size() ||
            received.BodySize() != body.size() ||
            std::memcmp(rebuilt.data() + zk::kPacketHeaderSize, body.data(), body.size()) != 0) {
            std::abort();
        }
    }
    zk::SendMessageBody sent;
    if (zk::ParseSendMessageBody(body, sent) == zk::BodyStatus::kOk) {
        // The send body is written without a header, so its size alone must equal the input body.
        std::vector<std::uint8_t> rebuilt(sent.BodySize());
        if (zk::WriteSendMessageBody(sent, rebuilt) != body.size() ||
            std::memcmp(rebuilt.data(), body.data(), body.size()) != 0) {
            std::abort();
        }
    }
    return 0;
}
