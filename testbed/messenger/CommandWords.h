#pragma once
// The words both stand-in messengers (Linux and Windows) read and write in
// their commands and answers, beyond the quoting of LineProtocol.h: answers,
// numbers, hex bytes, handles, and Windows-1250 texts carried as UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zk::testbed {

std::string Ok(const std::string& rest = std::string());
std::string Error(const std::string& why);

// A whole word as a number within [low, high].
bool ParseInt(const std::string& word, long long low, long long high, long long& value);
// A contact's number: nonzero, 32 bits.
bool ParseNumber(const std::string& word, std::int32_t& number);
// Bytes written as pairs of hex digits; false for anything else.
bool ParseHex(const std::string& word, std::vector<std::uint8_t>& bytes);
std::string Hex(std::span<const std::uint8_t> bytes);
// A handle as the answers write it (decimal).
std::string HandleText(const void* handle);

// Words of the protocol are UTF-8; the messengers keep Windows-1250.
bool ToCp1250(const std::string& utf8, std::string& text, std::string& error);
std::string QuoteCp1250(const std::string& text);

}  // namespace zk::testbed
