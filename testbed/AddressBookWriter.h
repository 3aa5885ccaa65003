#pragma once
// Writes the messenger's address book, smseab.dat, for tests and the testbed's
// stand-in messenger. The bytes come back whole, so that a test can cut or
// patch them to make a damaged file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::testbed {

// One record: the five NUL-terminated strings in file order. Texts are
// Windows-1250 and must not hold a NUL byte (a NUL would end the string).
struct AddressBookRecord {
    // Strings 1 to 4; the fourth is the contact's display name.
    std::array<std::string, 4> strings;
    // The fifth string; the messenger keeps the number between its first and
    // second ';'.
    std::string numberString;
};

// A record for a contact as the messenger writes one: `name` (Windows-1250) as
// the display name and `number` (decimal digits) inside the number string.
AddressBookRecord ContactRecord(std::string_view name, std::string_view number);

enum class RecordOrder {
    kFileOrder,  // record data laid out in record order
    kReversed,   // record data laid out last record first; the offsets still
                 // list the records in order (a reader must follow them)
};

struct AddressBookImage {
    std::string bytes;
    // Position of each record's first byte in `bytes`.
    std::vector<std::size_t> recordStarts;
};

// Position of N in the header and of the i-th record offset.
inline constexpr std::size_t kCountPosition = 9;
inline constexpr std::size_t OffsetPosition(std::size_t record) {
    return 13 + 4 * record;
}

// The bytes of an address book holding `records`, N = records.size().
AddressBookImage BuildAddressBook(std::span<const AddressBookRecord> records,
                                  RecordOrder order = RecordOrder::kFileOrder);

// Overwrites four bytes at `position` with `value`, little-endian (for N or an
// offset). `position + 4` must not exceed bytes.size().
void PatchLe32(std::string& bytes, std::size_t position, std::int32_t value);

}  // namespace zk::testbed
