#pragma once
// The contact list both stand-in messengers keep (and write as their address
// book), as their `contact` and `contacts` commands edit and show it.

#include <cstdint>
#include <string>
#include <vector>

namespace zk::testbed {

struct Contact {
    std::string name;  // Windows-1250, may be empty
    std::int32_t number = 0;
};

// What a `contact` command changed.
struct ContactEdit {
    std::int32_t number = 0;  // the contact concerned
    bool renamed = false;     // its chat window needs a new title
};

// Applies `contact add NAME NUMBER | contact rename NUMBER NAME | contact
// remove NUMBER` (names in UTF-8) to the list. False, with `error` saying why
// and the list unchanged, for a wrong command, a number already listed or not
// listed, or a name Windows-1250 cannot hold.
bool EditContacts(const std::vector<std::string>& words, std::vector<Contact>& contacts,
                  ContactEdit& edit, std::string& error);

// The answer to `contacts`: the count, then each name (quoted UTF-8) and number.
std::string DescribeContacts(const std::vector<Contact>& contacts);

}  // namespace zk::testbed
