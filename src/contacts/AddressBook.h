#pragma once
// The messenger's address book, smseab.dat in the profile directory: a fixed
// table of its first 409 records and the look-ups that name a contact by its
// number. The file is written by the messenger and only read here.
//
// File layout (integers 32-bit little-endian):
//   0        9 bytes   "dbfile3." and a NUL byte
//   9        4 bytes   N, the number of records (signed)
//   13       4·N bytes the record offsets, in record order (signed)
//   13+4·N   ...       the record data; record i starts at 13 + 4·N + offset i
// A record is five NUL-terminated Windows-1250 strings: strings 1 to 4 (the
// fourth is the display name) and the number string.
//
// `AddressBook` is a plain value that tests use on their own; the plugin keeps
// one instance behind the free functions at the end of this file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

// One slot of the table. An empty slot is all zero: number 0, offset 0, no strings.
struct AddressBookEntry {
    // The contact's number from the record's number string; 0 when it gives none.
    std::int32_t number = 0;
    // The record's offset as stored in the file.
    std::int32_t offset = 0;
    // Strings 1 to 4 of the record, selected by 'i', 'n', 'p' and 'w' (the
    // display name); Windows-1250. The file cannot hold an empty string that is
    // not null, so an empty std::string here is the null field.
    std::array<std::string, 4> strings;
};

enum class AddressBookStatus {
    kRead,              // the header was valid; records may still have been dropped
    kCannotOpen,        // the file could not be opened
    kReadError,         // reading it failed part way
    kTooLarge,          // larger than AddressBook::kMaxFileSize
    kNotAnAddressBook,  // no "dbfile3." signature
    kTruncatedHeader,   // the signature is there but the file ends before N
};

struct AddressBookReadResult {
    AddressBookStatus status = AddressBookStatus::kRead;
    // errno of the failed open or read, for kCannotOpen and kReadError; else 0.
    int systemError = 0;
    // Records among the first 409 that were left out as damaged (see Parse).
    int droppedRecords = 0;
};

class AddressBook {
  public:
    static constexpr std::size_t kSlotCount = 409;
    // ListNumbers writes positions 1..409 and leaves position 0 to the caller.
    static constexpr std::size_t kListRoom = kSlotCount + 1;
    // A kept string has at most this many characters (a 2048-byte buffer with
    // its terminator).
    static constexpr std::size_t kMaxStringLength = 2047;
    // The file is read into memory at once. 409 records of five strings of at
    // most 2048 bytes need about 4 MiB; a real address book is a few dozen KiB.
    // Anything above 8 MiB is refused rather than held in the messenger's
    // 32-bit address space (and it bounds the scanning a hostile file can cause
    // to 409 records times the file size).
    static constexpr std::size_t kMaxFileSize = std::size_t{8} << 20;

    AddressBook();
    // The table is a fixed block of slots; it is exchanged with Swap, never
    // copied or moved, so that it always has its 409 slots.
    AddressBook(const AddressBook&) = delete;
    AddressBook& operator=(const AddressBook&) = delete;

    // Replaces the table with the file's records. On any failure the table is
    // left empty.
    AddressBookReadResult Read(const std::string& path);
    // The same from the bytes of a file already in memory (never kCannotOpen,
    // kReadError or kTooLarge).
    AddressBookReadResult Parse(std::string_view bytes);
    // Releases every string and zeroes all slots.
    void Clear();
    void Swap(AddressBook& other) noexcept;

    // 'd': `number` in signed decimal, without looking at the table.
    // 'i', 'n', 'p', 'w': string 1 to 4 of the first slot, in slot order, whose
    //   number is `number`; nullopt when that slot has no such string or no
    //   slot has the number (0 is never found: it marks a slot without number).
    // Any other letter: nullopt.
    std::optional<std::string> Field(std::int32_t number, char selector) const;
    // The first Field result over `selectors` in order, stopping at their end or
    // at the first character that FoldChar turns into a blank; empty when none.
    std::string NameFor(std::int32_t number, std::string_view selectors) const;
    // Writes the non-zero numbers of the slots, in slot order and each time
    // they occur, to numbers[1], numbers[2], ...; numbers[0] is not touched.
    // Returns how many were written.
    int ListNumbers(std::span<std::int32_t, kListRoom> numbers) const;

    std::span<const AddressBookEntry, kSlotCount> Slots() const {
        return std::span<const AddressBookEntry, kSlotCount>(m_slots.data(), kSlotCount);
    }

  private:
    // Always exactly kSlotCount entries; on the heap, so that a fresh table
    // built on a callback's stack costs nothing there and Swap is cheap.
    std::vector<AddressBookEntry> m_slots;
};

// Folds one Windows-1250 character for comparing names: the Polish letters
// become their base letter in lower case, NUL and the punctuation set
// ~!@#$%^&*()_+`-=[]{};':",/\|<>? with CR, LF and tab become a blank, A to Z
// become lower case, and every other character stays.
char FoldChar(char ch);

// The plugin's one address book. These functions read and change the single
// shared instance and may be called from any thread. A lock of its own guards
// it: the reader builds the new table completely in a local AddressBook and
// only then swaps it in under the lock, and each look-up holds the lock for
// its own duration; look-ups return copies, never a pointer into the table,
// so no reference escapes the lock. The lock is a leaf: nothing else is called
// while it is held, so these functions may be called with other locks held.

// Replaces the shared table with the file at `path` (empty when the file cannot
// be read or is no address book). The result tells these cases apart.
AddressBookReadResult ReadAddressBook(const std::string& path);
// Makes `table`, read apart, the shared table in one swap; `table` receives
// the old one, to be released by the caller outside the lock. For a caller
// that decides under a lock of its own whether its reading still counts.
void InstallAddressBook(AddressBook& table);
void ClearAddressBook();
// The 'd' text comes back as a value: the messenger's threads look up names at
// the same time, and one shared 16-byte buffer would be overwritten under them.
std::optional<std::string> AddressBookField(std::int32_t number, char selector);
std::string ContactNameFor(std::int32_t number, std::string_view selectors);
int ListAddressBookNumbers(std::span<std::int32_t, AddressBook::kListRoom> numbers);

}  // namespace zk
