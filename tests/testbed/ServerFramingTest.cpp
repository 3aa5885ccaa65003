// Reading the server's packets as the messenger does, from a scripted socket:
// each recv call gives the next scripted piece (or fewer bytes when less room
// was asked for), then a scripted end.

#include "messenger/ServerFraming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/ByteOrder.h"

namespace zk::testbed {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Header(std::uint32_t type, std::uint32_t length) {
    Bytes header(kPacketHeaderSize);
    StoreLe32(header.data(), type);
    StoreLe32(header.data() + 4, length);
    return header;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A socket that hands out `pieces` one recv call each (split further when
// the call asks for less), and then `end`: 0 for the end of the stream, a
// negative value for a failure with error 42, or a count larger than asked.
struct ScriptedSocket {
    explicit ScriptedSocket(std::deque<Bytes> script, int scriptedEnd = 0)
        : pieces(std::move(script)), end(scriptedEnd) {}

    std::deque<Bytes> pieces;
    int end = 0;
    std::vector<int> asked;  // the size of each recv call

    ReceiveCall Call() {
        return [this](std::uint8_t* buffer, int size, int& error) {
            return Receive(buffer, size, error);
        };
    }

    int Receive(std::uint8_t* buffer, int size, int& error) {
        asked.push_back(size);
        if (pieces.empty()) {
            if (end < 0) {
                error = 42;
            }
            return end > 0 ? size + end : end;
        }
        Bytes& piece = pieces.front();
        const int n = std::min(size, static_cast<int>(piece.size()));
        std::memcpy(buffer, piece.data(), static_cast<std::size_t>(n));
        piece.erase(piece.begin(), piece.begin() + n);
        if (piece.empty()) {
            pieces.pop_front();
        }
        return n;
    }
};

std::string ErrorText(int error) {
    return "error " + std::to_string(error);
}

TEST(ServerFraming, LoginPacketCarriesTheNumber) {
    const LoginPacket login = MakeLoginPacket(-2);
    EXPECT_EQ(Bytes(login.begin(), login.end()),
              Join(Header(kLoginType, 4), Bytes{0xfe, 0xff, 0xff, 0xff}));
    EXPECT_EQ(LoginRefusal(kLoginOkType), "");
    EXPECT_EQ(LoginRefusal(0x21), "refused with a packet of type 33");
}

TEST(ServerFraming, ReadsHeaderThenBodyWhateverTheSocketSplits) {
    const Bytes first = Join(Header(0x0a, 5), Bytes{1, 2, 3, 4, 5});
    const Bytes empty = Header(0x03, 0);
    const Bytes both = Join(first, empty);
    // Whole packets at once, byte by byte, and pieces across the packets.
    std::vector<std::deque<Bytes>> scripts = {
        {both}, {}, {Bytes(both.begin(), both.begin() + 3), Bytes(both.begin() + 3, both.end())}};
    for (std::uint8_t byte : both) {
        scripts[1].push_back({byte});
    }
    for (const auto& script : scripts) {
        ScriptedSocket server(script);
        const ReceiveCall receive = server.Call();
        ServerPacket packet;
        std::string reason;
        ASSERT_TRUE(ReadServerPacket(receive, ErrorText, packet, reason)) << reason;
        EXPECT_EQ(packet.type, 0x0au);
        EXPECT_EQ(packet.body, (Bytes{1, 2, 3, 4, 5}));
        // The first call of each part asks for that whole part.
        EXPECT_EQ(server.asked.front(), static_cast<int>(kPacketHeaderSize));
        ASSERT_TRUE(ReadServerPacket(receive, ErrorText, packet, reason)) << reason;
        EXPECT_EQ(packet.type, 0x03u);
        EXPECT_TRUE(packet.body.empty());
        EXPECT_FALSE(ReadServerPacket(receive, ErrorText, packet, reason));
        EXPECT_EQ(reason, "closed");
    }
}

TEST(ServerFraming, EndsWithTheReason) {
    struct Case {
        const char* name;
        std::deque<Bytes> pieces;
        int end;
        std::string reason;
    };
    const Bytes header = Header(0x0a, 4);
    const Case cases[] = {
        {"closed before a packet", {}, 0, "closed"},
        {"closed inside the header", {Bytes(3, 0)}, 0, "mid-packet"},
        {"closed before the body", {header}, 0, "mid-packet"},
        {"closed inside the body", {Join(header, {1, 2})}, 0, "mid-packet"},
        {"failed recv", {Join(header, {1})}, -1, "error 42"},
        {"recv claims more than asked", {header}, 7, "overrun"},
        {"body too long",
         {Header(0x0a, kMaxBodySize + 1)},
         0,
         "too-long " + std::to_string(kMaxBodySize + 1)},
    };
    for (const Case& c : cases) {
        ScriptedSocket server(c.pieces, c.end);
        const ReceiveCall receive = server.Call();
        ServerPacket packet;
        std::string reason;
        EXPECT_FALSE(ReadServerPacket(receive, ErrorText, packet, reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(ServerFraming, TakesTheLongestBody) {
    ScriptedSocket server({Join(Header(0x0b, kMaxBodySize), Bytes(kMaxBodySize, 7))});
    const ReceiveCall receive = server.Call();
    ServerPacket packet;
    std::string reason;
    ASSERT_TRUE(ReadServerPacket(receive, ErrorText, packet, reason)) << reason;
    EXPECT_EQ(packet.body, Bytes(kMaxBodySize, 7));
}

}  // namespace
// A messenger driven by readiness asks for what the current part lacks and
// feeds what each call brought. Whatever the pieces (byte by byte, whole
// packets, pieces across packets, several packets in one), the packets come
// out whole and in order, and each ask is never more than the part lacks.
TEST(PacketAssembler, AssemblesPacketsFromAnyPieces) {
    const Bytes first = Join(Header(0x0a, 5), Bytes{1, 2, 3, 4, 5});
    const Bytes empty = Header(0x03, 0);
    const Bytes third = Join(Header(0x0b, 2), Bytes{9, 8});
    const Bytes stream = Join(Join(first, empty), third);
    for (const std::size_t pieceSize :
         {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{13}, stream.size()}) {
        PacketAssembler assembler;
        std::vector<ServerPacket> packets;
        std::string reason;
        EXPECT_EQ(assembler.Wanted(), kPacketHeaderSize);
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            const std::size_t n = std::min(pieceSize, stream.size() - at);
            ASSERT_TRUE(assembler.Feed(
                std::span(stream).subspan(at, n),
                [&packets](const ServerPacket& p) { packets.push_back(p); }, reason));
        }
        ASSERT_EQ(packets.size(), 3U) << pieceSize;
        EXPECT_EQ(packets[0].type, 0x0aU);
        EXPECT_EQ(packets[0].body, (Bytes{1, 2, 3, 4, 5}));
        EXPECT_EQ(packets[1].type, 0x03U);
        EXPECT_TRUE(packets[1].body.empty());
        EXPECT_EQ(packets[2].body, (Bytes{9, 8}));
        EXPECT_TRUE(assembler.Empty());
    }
}

TEST(PacketAssembler, AsksForWhatThePartLacksAndRefusesTooLongBodies) {
    PacketAssembler assembler;
    std::string reason;
    const auto ignore = [](const ServerPacket&) {};
    const Bytes header = Header(0x0a, 5);
    ASSERT_TRUE(assembler.Feed(std::span(header).first(3), ignore, reason));
    EXPECT_EQ(assembler.Wanted(), 5U);  // the rest of the header
    EXPECT_FALSE(assembler.Empty());
    ASSERT_TRUE(assembler.Feed(std::span(header).subspan(3), ignore, reason));
    EXPECT_EQ(assembler.Wanted(), 5U);  // the body
    const Bytes tooLong = Header(0x0a, kMaxBodySize + 1);
    PacketAssembler fresh;
    EXPECT_FALSE(fresh.Feed(tooLong, ignore, reason));
    EXPECT_EQ(reason, "too-long " + std::to_string(kMaxBodySize + 1));
}

}  // namespace zk::testbed
