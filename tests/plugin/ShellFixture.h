#pragma once
// The plugin shell's fixture: the platform fakes and the fake host installed,
// the shared state as at load, and profile directories made on demand.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PluginFakes.h"
#include "contacts/ContactTable.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

namespace zk::test {

struct Contact {
    std::string name;
    std::string number;
};

// The shared state's paths and switch, read under its lock.
struct StatePaths {
    std::string profileDir;
    std::string keysDir;
    std::string configPath;
    std::string addressBookPath;
    int pluginActive = 0;
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A profile directory `name` (ending in a separator) with an address book
    // of `contacts` and, unless empty, the settings file `settings`. With
    // `withKeys` its key directory holds stand-ins of both key files: a switch
    // only checks that they exist.
    std::string MakeProfile(const std::string& name, const std::vector<Contact>& contacts,
                            const std::string& settings = {}, bool withKeys = true) const;
    // InitInstance, which must succeed.
    void Start();

    std::optional<ContactEntry> Record(const std::string& key) const;
    std::map<std::string, ContactEntry> Records() const;
    StatePaths Paths() const;

    FakePlatform m_platform;
    ShellPorts m_ports;
    TempDir m_dir;
};

}  // namespace zk::test
