// zamkowiec-tool addressbook FILE: the numbers of a messenger address book, in
// the order the plugin lists them, each with its display name in UTF-8.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "common/Cp1250.h"
#include "contacts/AddressBook.h"

namespace zk::tool {
namespace {

// Builds the text that follows "cannot read address book PATH: " for a failed read. Open and read
// failures use the system error text when one was recorded. The size limit is shown in MiB by
// shifting right 20 bits, which rounds down.
std::string Reason(const AddressBookReadResult& result) {
    switch (result.status) {
        case AddressBookStatus::kCannotOpen:
        case AddressBookStatus::kReadError:
            return result.systemError != 0 ? std::strerror(result.systemError) : "read failed";
        case AddressBookStatus::kTooLarge:
            return "larger than " + std::to_string(AddressBook::kMaxFileSize >> 20) + " MiB";
        case AddressBookStatus::kTruncatedHeader:
            return "the file ends inside its header";
        // The caller handles these two statuses before calling, so here they fall through to
        // "unknown error".
        case AddressBookStatus::kRead:
        case AddressBookStatus::kNotAnAddressBook:
            break;
    }
    return "unknown error";
}

}  // namespace

int RunAddressBook(Args args) {
    if (args.size() != 1) {
        return Fail(2, "usage: zamkowiec-tool addressbook FILE");
    }
    const std::string path = args[0];
    const AddressBookReadResult result = ReadAddressBook(path);
    // Checked before the general status test so a wrong file type gets its own message rather than
    // a read error.
    if (result.status == AddressBookStatus::kNotAnAddressBook) {
        return Fail(1, path + " is not a messenger address book");
    }
    if (result.status != AddressBookStatus::kRead) {
        return Fail(1, "cannot read address book " + path + ": " + Reason(result));
    }
    // Damaged records only produce a warning: the remaining numbers are still listed and the exit
    // code stays 0.
    if (result.droppedRecords > 0) {
        (void)std::fprintf(stderr, "zamkowiec-tool: %s: %d damaged record(s) skipped\n",
                           path.c_str(), result.droppedRecords);
    }
    // The loop reads entries 1 through count, so slot 0 is never printed and count must stay below
    // kListRoom.
    std::array<std::int32_t, AddressBook::kListRoom> numbers{};
    // This call and ContactNameFor take no path, so they work on what ReadAddressBook loaded.
    const int count = ListAddressBookNumbers(numbers);
    for (int i = 1; i <= count; ++i) {
        const std::int32_t number = numbers[static_cast<std::size_t>(i)];
        const std::string name = Cp1250ToUtf8(ContactNameFor(number, "w"));
        // One line per contact, with the number and its UTF-8 name separated by a tab.
        std::printf("%ld\t%s\n", static_cast<long>(number), name.c_str());
    }
    // Runs before the output check, so the loaded book is cleared even when writing fails.
    ClearAddressBook();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return Fail(1, "cannot write the list");
    }
    return 0;
}

}  // namespace zk::tool
