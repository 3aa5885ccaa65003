#pragma once
// The commands of zamkowiec-tool. Each takes the arguments after its own name
// and returns the process exit code: 0 success, 1 a failure it reported on
// stderr, 2 a usage error.

#include <span>
#include <string_view>

namespace zk::tool {

using Args = std::span<char* const>;

struct Command {
    std::string_view name;
    std::string_view usage;    // arguments, for --help
    std::string_view summary;  // one line, for --help
    int (*run)(Args args);
};

int RunAddressBook(Args args);
int RunKeygen(Args args);
int RunFingerprint(Args args);
int RunEncrypt(Args args);
int RunDecrypt(Args args);
int RunPublicKeyMessage(Args args);

// Prints "zamkowiec-tool: <message>" on stderr and returns `code`.
int Fail(int code, std::string_view message);

}  // namespace zk::tool
