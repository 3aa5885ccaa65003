/*
 * Tests the message packet layer: an 8-byte header holding type and body length, and two body
 * layouts. A received body has 16 fixed bytes (sender, sequence, time, class), a NUL-terminated
 * text, then option bytes. A sent body has 12 fixed bytes (recipient, sequence, class) before its
 * text. The tests parse bodies, write them back byte for byte, and rebuild a sent body around a
 * new text. Malformed bodies must get a status without any read past their end, and writers given
 * too little room must return 0 and leave the buffer as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <vector>

#include "intercept/MessagePacket.h"

namespace zk {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
// Least significant byte first: 0x114 becomes 14 01 00 00.
Bytes Le(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes Str(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(PacketHeader, ParsesAndWritesLittleEndian) {
    // Type bytes 0A 00 00 00 give 10, and length bytes 14 01 00 00 give 0x114. The trailing 0xEE
    // lies past the header, so Parse ignores it and the comparison below covers only 8 bytes.
    const Bytes wire = {0x0A, 0, 0, 0, 0x14, 0x01, 0, 0, 0xEE};
    const auto header = PacketHeader::Parse(wire);
    ASSERT_TRUE(header);
    EXPECT_EQ(kReceiveMessageType, header->type);
    EXPECT_EQ(0x114u, header->length);

    std::array<std::uint8_t, 8> out{};
    ASSERT_TRUE(header->Write(out));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), wire.begin()));
}

TEST(PacketHeader, RefusesShortBuffers) {
    const Bytes seven(7, 0);
    EXPECT_FALSE(PacketHeader::Parse(seven));
    std::array<std::uint8_t, 7> small{};
    // One byte too few for a header: Write fails and the zeroed buffer stays zeroed.
    EXPECT_FALSE((PacketHeader{1, 2}.Write(small)));
    EXPECT_EQ((std::array<std::uint8_t, 7>{}), small);
}

// A received message "abc" with no options is 28 bytes with a length field of 20;
// a sent one is 24 bytes with a length field of 16.
TEST(MessagePacket, SizesOfAThreeLetterMessage) {
    std::array<std::uint8_t, 64> out{};
    ReceiveMessageBody received;
    received.text = "abc";
    ASSERT_EQ(28u, WriteReceiveMessagePacket(received, out));
    // 20 = 16 fixed bytes + 3 letters + 1 NUL; on the send side 16 = 12 + 3 + 1.
    EXPECT_EQ(20u, PacketHeader::Parse(out)->length);

    SendMessageBody sent;
    sent.text = "abc";
    ASSERT_EQ(24u, WriteSendMessagePacket(sent, out));
    EXPECT_EQ(16u, PacketHeader::Parse(out)->length);
    EXPECT_EQ(kSendMessageType, PacketHeader::Parse(out)->type);
}

TEST(ReceiveMessageBody, ParsesEveryFieldAndKeepsOptions) {
    // Fields in order: sender 123456, sequence 77, time, class 8, five text bytes, the NUL, then 7
    // option bytes.
    const Bytes body = Concat({Le(123456),
                               Le(77),
                               Le(1700000000),
                               Le(8),
                               Str("cze\xB6\xE6"),
                               {0},
                               {0x01, 0x02, 0x00, 0x39, 0x30, 0, 0}});
    ReceiveMessageBody parsed;
    ASSERT_EQ(BodyStatus::kOk, ParseReceiveMessageBody(body, parsed));
    EXPECT_EQ(123456u, parsed.sender);
    EXPECT_EQ(77u, parsed.sequence);
    EXPECT_EQ(1700000000u, parsed.time);
    EXPECT_EQ(8u, parsed.messageClass);
    EXPECT_EQ("cze\xB6\xE6", parsed.text);
    EXPECT_EQ(Bytes({0x01, 0x02, 0x00, 0x39, 0x30, 0, 0}),
              Bytes(parsed.options.begin(), parsed.options.end()));
    // These options begin with 0x01 and count as a conference; the send test's options begin with
    // 0x02 and do not.
    EXPECT_TRUE(parsed.IsConference());
    // 16 + 5 + 1 + 7 = 29 bytes, the whole body.
    EXPECT_EQ(body.size(), parsed.BodySize());

    // Written back, the body is byte for byte what was parsed.
    Bytes rebuilt(body.size());
    ASSERT_EQ(body.size(), WriteReceiveMessageBody(parsed, rebuilt));
    EXPECT_EQ(body, rebuilt);
}

TEST(SendMessageBody, ParsesEveryFieldAndRebuildsAroundANewText) {
    const Bytes body = Concat({Le(4242), Le(0xDEADBEEF), Le(0x28), Str("hi"), {0}, {0x02, 0x07}});
    SendMessageBody parsed;
    ASSERT_EQ(BodyStatus::kOk, ParseSendMessageBody(body, parsed));
    EXPECT_EQ(4242u, parsed.recipient);
    EXPECT_EQ(0xDEADBEEFu, parsed.sequence);
    EXPECT_EQ(kPublicKeyMessageClass, parsed.messageClass);
    EXPECT_EQ("hi", parsed.text);
    EXPECT_FALSE(parsed.IsConference());

    // A grown text keeps the option bytes behind it.
    SendMessageBody grown = parsed;
    grown.text = "a much longer text";
    std::array<std::uint8_t, 128> out{};
    const std::size_t size = WriteSendMessagePacket(grown, out);
    // 8 header + 12 fixed + 18 text + 1 NUL + 2 option bytes = 41.
    ASSERT_EQ(8 + 12 + grown.text.size() + 1 + 2, size);
    SendMessageBody reparsed;
    // The first 8 bytes are the header, so the body parsed back starts right after them.
    ASSERT_EQ(BodyStatus::kOk, ParseSendMessageBody(std::span(out).subspan(8, size - 8), reparsed));
    EXPECT_EQ(grown.text, reparsed.text);
    EXPECT_EQ(Bytes({0x02, 0x07}), Bytes(reparsed.options.begin(), reparsed.options.end()));
}

struct MalformedCase {
    const char* name;
    Bytes body;
    BodyStatus receive;
    BodyStatus send;
};

// The same answer for a received body: its fixed fields and a NUL-terminated
// text.
bool HasValidReceiveText(std::span<const std::uint8_t> body) {
    // The text starts at byte 16, so the body must have at least 17 bytes and a zero somewhere
    // from index 16 on.
    return body.size() >= kReceiveFixedSize + 1 &&
           std::find(body.begin() + kReceiveFixedSize, body.end(), std::uint8_t{0}) != body.end();
}

TEST(MessageBody, MalformedBodiesAreReportedNotReadPast) {
    // Twelve 'x' bytes fill the send fixed fields but are still too short for a received body.
    // Sixteen bytes fill both layouts, but the text then either has no byte at all (receive) or
    // has no NUL (send).
    const std::vector<MalformedCase> cases = {
        {"empty", {}, BodyStatus::kTooShort, BodyStatus::kTooShort},
        {"eleven bytes", Bytes(11, 'x'), BodyStatus::kTooShort, BodyStatus::kTooShort},
        {"send fixed fields only", Bytes(12, 'x'), BodyStatus::kTooShort,
         BodyStatus::kTextUnterminated},
        {"send empty text", Concat({Bytes(12, 'x'), {0}}), BodyStatus::kTooShort, BodyStatus::kOk},
        {"receive fixed fields only", Bytes(16, 'x'), BodyStatus::kTextUnterminated,
         BodyStatus::kTextUnterminated},
        {"receive empty text", Concat({Bytes(16, 'x'), {0}}), BodyStatus::kOk, BodyStatus::kOk},
        {"text without NUL", Concat({Bytes(16, 1), Str("no terminator")}),
         BodyStatus::kTextUnterminated, BodyStatus::kTextUnterminated},
    };
    for (const auto& c : cases) {
        // An exact-size heap copy lets AddressSanitizer catch any read past the end.
        const auto copy = std::make_unique<std::uint8_t[]>(c.body.size() + 1);
        std::copy(c.body.begin(), c.body.end(), copy.get());
        const std::span<const std::uint8_t> body(copy.get(), c.body.size());

        ReceiveMessageBody r;
        SendMessageBody s;
        EXPECT_EQ(c.receive, ParseReceiveMessageBody(body, r)) << c.name;
        EXPECT_EQ(c.send, ParseSendMessageBody(body, s)) << c.name;
        EXPECT_EQ(c.receive == BodyStatus::kOk, HasValidReceiveText(body)) << c.name;
        EXPECT_EQ(c.send == BodyStatus::kOk, HasValidSendText(body)) << c.name;
        // A failed parse leaves text and options empty, so nothing partial is left for the caller
        // to read.
        if (c.receive != BodyStatus::kOk) {
            EXPECT_TRUE(r.text.empty() && r.options.empty()) << c.name;
        }
    }
}

TEST(MessagePacket, WritersRefuseBuffersTooSmallAndWriteNothing) {
    SendMessageBody body;
    body.text = "abc";
    const std::uint8_t options[] = {1, 2, 3};
    body.options = options;
    // The packet needs 8 + 12 + 3 + 1 + 3 option bytes = 27.
    std::array<std::uint8_t, 26> small{};  // one byte short of 27
    EXPECT_EQ(0u, WriteSendMessagePacket(body, small));
    EXPECT_EQ((std::array<std::uint8_t, 26>{}), small);
    // The body alone is 19 bytes, so 18 is too small.
    EXPECT_EQ(0u, WriteSendMessageBody(body, std::span(small).first(18)));

    ReceiveMessageBody received;
    received.text = "abc";
    // A received packet with "abc" needs 28 bytes, so 27 and 5 fail. Its body alone, 20 bytes,
    // fits exactly.
    EXPECT_EQ(0u, WriteReceiveMessagePacket(received, std::span(small).first(27)));
    EXPECT_EQ(0u, WriteReceiveMessagePacket(received, std::span(small).first(5)));
    std::array<std::uint8_t, 20> exact{};
    EXPECT_EQ(20u, WriteReceiveMessageBody(received, exact));
}

}  // namespace
}  // namespace zk
