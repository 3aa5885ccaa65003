#include "messenger/ServerFraming.h"

#include "common/ByteOrder.h"

namespace zk::testbed {
namespace {

enum class ReadResult { kComplete, kClosed, kClosedInside, kOverrun, kFailed };

ReadResult ReadExactly(const ReceiveCall& receive, std::uint8_t* buffer, std::size_t size,
                       int& error) {
    std::size_t got = 0;
    while (got < size) {
        const int wanted = static_cast<int>(size - got);
        const int n = receive(buffer + got, wanted, error);
        if (n > wanted) {
            return ReadResult::kOverrun;  // more than the buffer it was given
        }
        if (n == 0) {
            return got == 0 ? ReadResult::kClosed : ReadResult::kClosedInside;
        }
        if (n < 0) {
            return ReadResult::kFailed;
        }
        got += static_cast<std::size_t>(n);
    }
    return ReadResult::kComplete;
}

// `closedAtStart` for a close before the first byte of the part being read.
std::string EndReason(ReadResult result, int error, const ErrorWords& errorWords,
                      const char* closedAtStart) {
    switch (result) {
        case ReadResult::kClosed:
            return closedAtStart;
        case ReadResult::kClosedInside:
            return "mid-packet";
        case ReadResult::kOverrun:
            return "overrun";
        case ReadResult::kFailed:
        case ReadResult::kComplete:
            break;
    }
    return errorWords(error);
}

}  // namespace

LoginPacket MakeLoginPacket(std::int32_t number) {
    LoginPacket login{};
    PacketHeader{kLoginType, kLoginBodySize}.Write(login);
    StoreLe32(login.data() + kPacketHeaderSize, static_cast<std::uint32_t>(number));
    return login;
}

std::string LoginRefusal(std::uint32_t type) {
    return type == kLoginOkType ? std::string()
                                : "refused with a packet of type " + std::to_string(type);
}

bool ReadServerPacket(const ReceiveCall& receive, const ErrorWords& errorWords,
                      ServerPacket& packet, std::string& reason) {
    std::uint8_t header[kPacketHeaderSize];
    int error = 0;
    ReadResult result = ReadExactly(receive, header, sizeof header, error);
    if (result != ReadResult::kComplete) {
        reason = EndReason(result, error, errorWords, "closed");
        return false;
    }
    const PacketHeader parsed = *PacketHeader::Parse(header);
    if (parsed.length > kMaxBodySize) {
        reason = "too-long " + std::to_string(parsed.length);
        return false;
    }
    packet.type = parsed.type;
    packet.body.resize(parsed.length);
    if (!packet.body.empty()) {
        result = ReadExactly(receive, packet.body.data(), packet.body.size(), error);
        if (result != ReadResult::kComplete) {
            reason = EndReason(result, error, errorWords, "mid-packet");
            return false;
        }
    }
    return true;
}

}  // namespace zk::testbed
