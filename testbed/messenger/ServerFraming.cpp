/*
 * Turns the server's byte stream into packets in two ways that share the header rules.
 * ReadServerPacket pulls a whole packet through a blocking ReceiveCall, repeating each part until
 * it is full. PacketAssembler takes whatever one recv brought and keeps its place between calls.
 * Both refuse a length over kMaxBodySize before sizing the body.
 */
#include "messenger/ServerFraming.h"

#include <algorithm>

#include "common/ByteOrder.h"

namespace zk::testbed {
namespace {

enum class ReadResult { kComplete, kClosed, kClosedInside, kOverrun, kFailed };

// Repeats `receive` until `size` bytes are in. For an 8-byte header answered by 3 and then 5
// bytes, the second call asks for 5 at buffer + 3. A close is told apart by whether any byte of
// this part had arrived.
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
    // The signed number goes after the header as its bit pattern, so a negative number is sent as
    // its unsigned counterpart.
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
    // Checked before the resize, so a huge announced length never allocates, and no byte of the
    // body is read.
    if (parsed.length > kMaxBodySize) {
        reason = "too-long " + std::to_string(parsed.length);
        return false;
    }
    packet.type = parsed.type;
    packet.body.resize(parsed.length);
    // A zero-length body needs no recv, and the packet is complete after its header.
    if (!packet.body.empty()) {
        result = ReadExactly(receive, packet.body.data(), packet.body.size(), error);
        if (result != ReadResult::kComplete) {
            // A close before the first body byte still counts as mid-packet, since the header has
            // already arrived.
            reason = EndReason(result, error, errorWords, "mid-packet");
            return false;
        }
    }
    return true;
}

std::size_t PacketAssembler::Wanted() const {
    return m_inBody ? m_packet.body.size() - m_have : kPacketHeaderSize - m_have;
}

bool PacketAssembler::Feed(std::span<const std::uint8_t> bytes,
                           const std::function<void(const ServerPacket&)>& complete,
                           std::string& reason) {
    while (!bytes.empty()) {
        // Never takes more than the current part lacks, so the bytes past it fall to the next part
        // or packet in later passes.
        const std::size_t take = std::min(bytes.size(), Wanted());
        std::copy_n(bytes.begin(), take, (m_inBody ? m_packet.body.data() : m_header) + m_have);
        bytes = bytes.subspan(take);
        m_have += take;
        if (!m_inBody && m_have == kPacketHeaderSize) {
            const PacketHeader parsed = *PacketHeader::Parse(m_header);
            if (parsed.length > kMaxBodySize) {
                reason = "too-long " + std::to_string(parsed.length);
                return false;
            }
            m_packet.type = parsed.type;
            m_packet.body.resize(parsed.length);
            m_inBody = true;
            m_have = 0;
        }
        // This is not an else: a header announcing length 0 leaves m_have 0 equal to the empty
        // body's size, so the packet completes in the same pass.
        if (m_inBody && m_have == m_packet.body.size()) {
            m_inBody = false;
            m_have = 0;
            // The handler is given m_packet itself, which the next packet overwrites.
            complete(m_packet);
        }
    }
    return true;
}

}  // namespace zk::testbed
