#pragma once
// A fixture for the tests of the plugin's shared state: fakes of the platform
// installed, the shared state as at load with the plugin's three icons, a
// fresh profile directory that the state, the key store and the address book
// point at, and a public key to install for contacts.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contacts/ContactTable.h"
#include "platform/ResourceIds.h"
#include "state/PluginState.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

namespace zk::test {

// A contact's public key file as the key store keeps it (made once per run)
// and its fingerprint text.
const std::string& TestPublicKeyPem();
const std::string& TestFingerprint();

// A window handle for records whose window is never asked about.
WindowHandle SomeWindow(int n);

// An address-book contact: display name (may be empty) and number.
struct BookContact {
    std::string name;
    std::string number;
};

class PluginStateTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The profile directory, ending in a separator, as the host reports it.
    const std::string& Profile() const { return m_profile; }
    // Writes the file `name` in the profile directory; returns its path.
    std::string WriteProfileFile(const std::string& name, const std::string& bytes) const;
    // Writes smseab.dat with these contacts; when `read`, makes it the shared
    // address book as a profile switch does.
    void WriteAddressBook(const std::vector<BookContact>& contacts, bool read = true) const;
    // Installs the test key as the contact's key file.
    void InstallKey(std::uint32_t uin) const;

    // Access to the shared state under its lock.
    std::optional<ContactEntry> Record(const std::string& key) const;
    void Put(const std::string& key, const ContactEntry& entry) const;
    std::map<std::string, ContactEntry> Records() const;
    void SetActive(int active) const;

    FakePlatform m_platform;
    TempDir m_dir;
    std::string m_profile;
};

}  // namespace zk::test
