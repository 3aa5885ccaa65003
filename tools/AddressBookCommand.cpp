#include "Commands.h"

namespace zk::tool {

int RunAddressBook(Args args) {
    (void)args;
    return Fail(1, "not built yet");
}

}  // namespace zk::tool
