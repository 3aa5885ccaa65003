/*
 * Applies the `contact` subcommands to the list and writes it for `contacts`. EditContacts picks a
 * subcommand by word count, verb and a number that parses; it converts the name to Windows-1250
 * and checks the number before anything changes, so a failure leaves the list as it was and
 * numbers stay unique.
 */
#include "messenger/ContactList.h"

#include <algorithm>

#include "messenger/CommandWords.h"

namespace zk::testbed {

bool EditContacts(const std::vector<std::string>& words, std::vector<Contact>& contacts,
                  ContactEdit& edit, std::string& error) {
    std::int32_t number = 0;
    std::string name;
    const auto find = [&contacts](std::int32_t wanted) {
        return std::find_if(contacts.begin(), contacts.end(),
                            [wanted](const Contact& c) { return c.number == wanted; });
    };
    // A number that does not parse, as in "contact add Ann 0", falls through to the usage error,
    // not a number error.
    if (words.size() == 4 && words[1] == "add" && ParseNumber(words[3], number)) {
        if (!ToCp1250(words[2], name, error)) {
            return false;
        }
        // The name is converted first, so a name Windows-1250 cannot hold is reported even for a
        // number already listed.
        if (find(number) != contacts.end()) {
            error = "contact " + words[3] + " is on the list already";
            return false;
        }
        contacts.push_back(Contact{name, number});
        edit = ContactEdit{number, false};
    } else if (words.size() == 4 && words[1] == "rename" && ParseNumber(words[2], number)) {
        if (!ToCp1250(words[3], name, error)) {
            return false;
        }
        const auto it = find(number);
        if (it == contacts.end()) {
            error = "no contact " + words[2];
            return false;
        }
        it->name = name;
        // Only a rename sets renamed; add and remove report the number alone.
        edit = ContactEdit{number, true};
    } else if (words.size() == 3 && words[1] == "remove" && ParseNumber(words[2], number)) {
        const auto it = find(number);
        if (it == contacts.end()) {
            error = "no contact " + words[2];
            return false;
        }
        contacts.erase(it);
        edit = ContactEdit{number, false};
    } else {
        error =
            "usage: contact add NAME NUMBER | contact rename NUMBER NAME | "
            "contact remove NUMBER";
        return false;
    }
    return true;
}

std::string DescribeContacts(const std::vector<Contact>& contacts) {
    // The count comes first even for an empty list, which answers "0".
    std::string answer = std::to_string(contacts.size());
    for (const auto& contact : contacts) {
        answer += " " + QuoteCp1250(contact.name) + " " + std::to_string(contact.number);
    }
    return answer;
}

}  // namespace zk::testbed
