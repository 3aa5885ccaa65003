/*
 * Prepares the plugin's process-wide state for each test and gives tests locked access to it.
 * SetUp resets the plugin state and the shared address book, and points the key store at a fresh
 * temporary profile directory. It then fills the shared PluginState, under its mutex, with that
 * directory's paths and three icons loaded from the fake platform. TearDown resets the same
 * globals. The other helpers write files into the profile, install a generated public key for a
 * contact, and read or change contact records and the active flag. Each of them holds state.mutex
 * for the whole access.
 */
#include "PluginStateFixture.h"

#include <filesystem>
#include <mutex>

#include "AddressBookWriter.h"
#include "contacts/AddressBook.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "support/Files.h"

namespace zk::test {

// The key is generated once per process, on first use, by the static local's initializer. If
// generation or encoding fails, ADD_FAILURE reports it and every later caller gets an empty text.
const std::string& TestPublicKeyPem() {
    static const std::string pem = [] {
        std::string text;
        const UniquePkey key = GenerateRsaKey();
        if (!key || !EncodePublicKeyPem(key.get(), text)) {
            ADD_FAILURE() << "cannot make the test key";
        }
        return text;
    }();
    return pem;
}

// Parses the same PEM back. If parsing fails, the fingerprint is an empty string rather than an
// error.
const std::string& TestFingerprint() {
    static const std::string fingerprint = [] {
        const UniquePkey key = ParsePublicKeyPem(TestPublicKeyPem());
        return key ? FingerprintOfKey(key.get()) : std::string();
    }();
    return fingerprint;
}

// Distinct handles 16 apart that are never dereferenced. For example, SomeWindow(3) gives
// 0x900030.
WindowHandle SomeWindow(int n) {
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(0x900000 + n * 16));
}

void PluginStateTest::SetUp() {
    // The profile path ends in the native separator, so file names such as "Zamkowiec.cfg" can be
    // appended directly.
    m_profile =
        m_dir.path().string() + static_cast<char>(std::filesystem::path::preferred_separator);
    ResetPluginState();
    ClearAddressBook();
    SetKeyStoreHost({});
    // If the key directory cannot be set, the ASSERT ends SetUp early and the state's paths and
    // icons stay as ResetPluginState left them.
    ASSERT_TRUE(SetKeyDirectory(m_profile));
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.profileDir = m_profile;
    // keysDir is read back from the key store, so that it matches whatever SetKeyDirectory made of
    // the profile path.
    state.keysDir = KeyDirectory();
    state.configPath = m_profile + "Zamkowiec.cfg";
    state.addressBookPath = m_profile + "smseab.dat";
    state.icons = {m_platform.icons.Load(kIconUnencryptedResource),
                   m_platform.icons.Load(kIconEncryptedResource),
                   m_platform.icons.Load(kIconNeutralResource)};
}

void PluginStateTest::TearDown() {
    ResetPluginState();
    ClearAddressBook();
    SetKeyDirectory("");
}

std::string PluginStateTest::WriteProfileFile(const std::string& name,
                                              const std::string& bytes) const {
    const std::string path = m_profile + name;
    WriteFileBytes(path, bytes);
    return path;
}

void PluginStateTest::WriteAddressBook(const std::vector<BookContact>& contacts, bool read) const {
    std::vector<testbed::AddressBookRecord> records;
    for (const BookContact& c : contacts) {
        records.push_back(testbed::ContactRecord(c.name, c.number));
    }
    const std::string path =
        WriteProfileFile("smseab.dat", testbed::BuildAddressBook(records).bytes);
    // With read false, the file is only written and the shared table keeps whatever it held.
    if (read) {
        ASSERT_EQ(AddressBookStatus::kRead, ReadAddressBook(path).status);
    }
}

void PluginStateTest::InstallKey(std::uint32_t uin) const {
    WriteFileBytes(KeyFilePath(uin), TestPublicKeyPem());
}

std::optional<ContactEntry> PluginStateTest::Record(const std::string& key) const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    // The optional is returned by value, so the caller keeps the record after the lock is
    // released.
    return state.contacts.Find(key);
}

void PluginStateTest::Put(const std::string& key, const ContactEntry& entry) const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.contacts.Store(key, entry);
}

std::map<std::string, ContactEntry> PluginStateTest::Records() const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    std::map<std::string, ContactEntry> records;
    // The map is filled while the lock is held, so it is one consistent snapshot of all records.
    state.contacts.ForEach(
        [&records](const std::string& key, const ContactEntry& entry) { records[key] = entry; });
    return records;
}

void PluginStateTest::SetActive(int active) const {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.pluginActive = active;
}

}  // namespace zk::test
