// zk-make-addressbook OUT NAME=NUMBER...
// Writes a messenger address book (smseab.dat) with one contact per argument,
// in the order given. NAME is UTF-8 and stored in Windows-1250; it may be empty
// for a contact without a display name.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "AddressBookWriter.h"
#include "common/Cp1250.h"
#include "platform/FileSystem.h"

namespace {

bool IsNumber(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

int Fail(const std::string& message) {
    (void)std::fprintf(stderr, "zk-make-addressbook: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)std::fputs("usage: zk-make-addressbook OUT [NAME=NUMBER...]\n", stderr);
        return 2;
    }
    std::vector<zk::testbed::AddressBookRecord> records;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto equals = arg.rfind('=');
        if (equals == std::string_view::npos || !IsNumber(arg.substr(equals + 1))) {
            (void)std::fprintf(stderr, "zk-make-addressbook: '%s' is not NAME=NUMBER\n", argv[i]);
            return 2;
        }
        std::string name;
        if (!zk::Utf8ToCp1250(arg.substr(0, equals), name)) {
            return Fail("name '" + std::string(arg.substr(0, equals)) +
                        "' is not UTF-8 text that Windows-1250 can hold");
        }
        records.push_back(zk::testbed::ContactRecord(name, arg.substr(equals + 1)));
    }
    const auto image = zk::testbed::BuildAddressBook(records);
    if (!zk::WriteFileAtomically(argv[1], image.bytes, zk::FileAccess::kNormal)) {
        return Fail(std::string("cannot write ") + argv[1]);
    }
    return 0;
}
