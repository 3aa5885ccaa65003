// The address book parser on arbitrary file contents, with every look-up over
// what it read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "contacts/AddressBook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The book is static, so each Parse starts on whatever earlier inputs left in it.
    static zk::AddressBook book;
    const zk::AddressBookReadResult result =
        book.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    // There can be at most one dropped record per slot.
    if (result.droppedRecords < 0 ||
        result.droppedRecords > static_cast<int>(zk::AddressBook::kSlotCount)) {
        __builtin_trap();
    }

    std::array<std::int32_t, zk::AddressBook::kListRoom> numbers{};
    const int count = book.ListNumbers(numbers);
    if (count < 0 || count > static_cast<int>(zk::AddressBook::kSlotCount)) {
        __builtin_trap();
    }
    // Each stored string must stay within kMaxStringLength and contain no NUL.
    for (const zk::AddressBookEntry& entry : book.Slots()) {
        for (const auto& text : entry.strings) {
            if (text.size() > zk::AddressBook::kMaxStringLength ||
                text.find('\0') != std::string_view::npos) {
                __builtin_trap();
            }
        }
    }
    // The listed numbers are read from index 1 through count, so index 0 is skipped.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(count); ++i) {
        // These look-ups (each field selector, plus a name) run for every listed number only to
        // catch crashes; their results are ignored.
        for (const char selector : {'d', 'i', 'n', 'p', 'w', 'x'}) {
            (void)book.Field(numbers[i], selector);
        }
        (void)book.NameFor(numbers[i], "w");
    }
    return 0;
}
