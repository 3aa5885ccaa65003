#pragma once
// The relay's log: one line per packet that passes it, written so that a test
// (or a reader of the demo) can see exactly what crossed the server. Lines
// end in CR LF and are flushed as they are written, so the file is complete
// whenever the relay is stopped.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace zk::testbed::relay {

// `bytes` with the Base64 alphabet (A-Z a-z 0-9 + / =) as it is and every
// other byte as \xHH, so a text that is pure Base64 shows no backslash.
std::string PrintableText(std::string_view bytes);

// "type=0x0b length=N" and, for the packets the relay understands, their
// fields: the login number; for send and received messages the addressee or
// sender, sequence, (time,) class, text=PRINTABLE and options=HEX ("-" for
// none, "unterminated" when the text has no NUL inside the body).
std::string DescribePacket(std::uint32_t type, std::span<const std::uint8_t> body);

class WireLog {
  public:
    WireLog() = default;
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // Creates (or empties) the file. False, with `error`, when it cannot.
    bool Open(const std::string& path, std::string& error);
    // Writes `line` and CR LF; nothing when no file is open.
    void Write(std::string_view line);

  private:
    std::FILE* m_file = nullptr;
};

}  // namespace zk::testbed::relay
