// zamkowiec-tool: the plugin's formats and keys from the command line.

#include <array>
#include <cstdio>
#include <string>

#include "Commands.h"

namespace zk::tool {
namespace {

// The order of entries here is the order --help lists them. main picks the first entry whose name
// equals the argument exactly.
constexpr std::array kCommands = {
    Command{"addressbook", "FILE",
            "list the numbers of a messenger address book (smseab.dat) with their names",
            RunAddressBook},
    Command{"keygen", "DIR [--force]",
            "write a new key pair as DIR/private.pem and DIR/pub.pem (--force replaces one)",
            RunKeygen},
    Command{"fingerprint", "KEYFILE", "print the fingerprint of the RSA public key in KEYFILE",
            RunFingerprint},
    Command{"encrypt", "KEYFILE", "encrypt stdin (at most 1356 bytes) to the public key in KEYFILE",
            RunEncrypt},
    Command{"decrypt", "PRIVATEKEYFILE",
            "decrypt the encrypted text on stdin with the private key in PRIVATEKEYFILE",
            RunDecrypt},
    Command{"public-key-message", "PUBKEYFILE",
            "print the message that sends the public key in PUBKEYFILE to a contact",
            RunPublicKeyMessage},
};

// The name and usage are padded to 36 columns so the summaries line up. "%.*s" is used because a
// string_view need not be NUL-terminated.
void PrintHelp(std::FILE* out) {
    std::fputs(
        "usage: zamkowiec-tool COMMAND [ARGS...]\n"
        "\n"
        "Commands:\n",
        out);
    for (const auto& c : kCommands) {
        const std::string head = std::string(c.name) + " " + std::string(c.usage);
        std::fprintf(out, "  %-36s %.*s\n", head.c_str(), static_cast<int>(c.summary.size()),
                     c.summary.data());
    }
    // The padding is written by hand to match the 36-column field above.
    std::fputs("\n  --help                               show this text\n", out);
}

}  // namespace

int Fail(int code, std::string_view message) {
    std::fprintf(stderr, "zamkowiec-tool: %.*s\n", static_cast<int>(message.size()),
                 message.data());
    return code;
}

}  // namespace zk::tool

int main(int argc, char** argv) {
    using namespace zk::tool;
    // With no command, the help goes to stderr and the exit code is 2, as for a usage error.
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    // An explicit request for help goes to stdout and succeeds.
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return 0;
    }
    for (const auto& c : kCommands) {
        if (c.name == name) {
            // The command receives only the arguments after its name. argc is at least 2 here, so
            // the count cannot go negative.
            return c.run(Args(argv + 2, static_cast<std::size_t>(argc - 2)));
        }
    }
    // An unknown name prints the help first and then the error line, with exit code 2.
    PrintHelp(stderr);
    return Fail(2, "unknown command '" + std::string(name) + "'");
}
