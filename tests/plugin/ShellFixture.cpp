#include "ShellFixture.h"

#include <filesystem>
#include <mutex>

#include "AddressBookWriter.h"
#include "chatui/ContextMenu.h"
#include "chatui/LengthWarning.h"
#include "chatui/SetWindowTextHook.h"
#include "contacts/AddressBook.h"
#include "crypto/KeyStore.h"
#include "intercept/SocketHooks.h"
#include "plugin/ZamkowiecApp.h"
#include "state/PluginState.h"
#include "support/Files.h"

namespace zk::test {
namespace {

void ResetEverything() {
    ResetPluginState();
    ClearAddressBook();
    SetKeyDirectory(std::string());
    RecordSeedFiles(std::string());
    SetKeyStoreHost({});
    SetSettingsDialogRuntime({});
    SettingsThreadHandle = false;
    g_underlyingRecv = nullptr;
    g_underlyingSend = nullptr;
    g_underlyingSetWindowText = nullptr;
    g_underlyingMessageBox = nullptr;
    g_underlyingTrackPopupMenu = nullptr;
    ResetHostCalls();
    Log().Clear();
}

}  // namespace

void ShellTest::SetUp() {
    ResetEverything();
    InstallFakeHost(m_ports.modules);
}

void ShellTest::TearDown() {
    m_ports.threads.JoinAll();
    if (TheApp().Started()) {
        TheApp().ExitInstance();
    }
    ResetEverything();
}

std::string ShellTest::MakeProfile(const std::string& name, const std::vector<Contact>& contacts,
                                   const std::string& settings, bool withKeys) const {
    const std::filesystem::path directory = m_dir.path() / name;
    std::filesystem::create_directories(directory / "keys");
    const std::string profile =
        directory.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    std::vector<testbed::AddressBookRecord> records;
    for (const Contact& contact : contacts) {
        records.push_back(testbed::ContactRecord(contact.name, contact.number));
    }
    WriteFileBytes(profile + "smseab.dat", testbed::BuildAddressBook(records).bytes);
    if (!settings.empty()) {
        WriteFileBytes(profile + "Zamkowiec.cfg", settings);
    }
    if (withKeys) {
        const std::string keys = (directory / "keys").string() +
                                 static_cast<char>(std::filesystem::path::preferred_separator);
        WriteFileBytes(keys + "pub.pem", "stand-in");
        WriteFileBytes(keys + "private.pem", "stand-in");
    }
    return profile;
}

void ShellTest::Start() {
    ASSERT_TRUE(TheApp().InitInstance());
    Log().Clear();
    m_ports.modules.ClearLookups();
}

std::optional<ContactEntry> ShellTest::Record(const std::string& key) const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.contacts.Find(key);
}

std::map<std::string, ContactEntry> ShellTest::Records() const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    std::map<std::string, ContactEntry> records;
    state.contacts.ForEach(
        [&records](const std::string& key, const ContactEntry& entry) { records[key] = entry; });
    return records;
}

StatePaths ShellTest::Paths() const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    return StatePaths{state.profileDir, state.keysDir, state.configPath, state.addressBookPath,
                      state.pluginActive};
}

}  // namespace zk::test
