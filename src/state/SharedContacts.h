#pragma once
// The contact table of the shared state kept up to date: a contact's record
// made afresh, and the host's buddy-list callback. Both read files (the
// address book, a key file) without holding the shared state's lock and take
// it only to store what they read.

#include <cstdint>

#include "contacts/ContactTable.h"
#include "platform/HostExports.h"

namespace zk {

// Stores FreshContact(uin) in the table. An existing record under the key is
// overwritten whole, so its switch and window are reset. Returns true.
// Reads the key file without holding the shared state's lock.
bool RefreshContact(std::uint32_t uin);

// The host's buddy-list callback: reads the address book again and brings the
// table up to date. For each number of the address book, in address-book
// order: nothing happens when the table holds a record under the number's
// contact key; otherwise every record that carries the number under another
// key is moved to the contact key (all fields kept, the old key removed), so
// a renamed contact keeps its switch, fingerprint and window; a number with
// no record at all gets a fresh one (FreshContact), unless one has appeared
// under its key meanwhile. Records of contacts that left the address book
// stay. The address book is read from the shared state's addressBookPath.
//
// A profile switch may come in between: the callback remembers the profile
// generation with the path and makes each change (the new address book, each
// moved or added record) only while it is still the same, under the shared
// state's lock; a callback that read the profile left meanwhile changes
// nothing more. The switch reads the new profile's address book itself.
void ZK_STDCALL BuddyListChangeHandler();

}  // namespace zk
