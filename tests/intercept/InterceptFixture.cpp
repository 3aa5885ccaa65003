/*
 * Builds the fixture for the hook tests around one RSA key pair, generated on first use and shared
 * by every test. SetUp installs that pair as the user's own public key file and private key file.
 * SetUp and TearDown both reset receive and send state, the session cache and the pass-through
 * prefix, so packets held or sessions built by one test never reach the next. The contact helpers
 * write key files and records that reuse the same pair. The cipher wrappers encrypt and decrypt
 * with it, and the setting helpers change shared settings under the state's mutex.
 */
#include "InterceptFixture.h"

#include <array>
#include <mutex>

#include "contacts/ContactTable.h"
#include "crypto/Fingerprint.h"
#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "intercept/RecvHook.h"
#include "intercept/SendHook.h"
#include "state/PluginState.h"
#include "support/Files.h"

namespace zk::test {

const OwnKeyPair& OwnKeys() {
    // The lambda runs once for the whole run. If generation or PEM encoding fails, the failure is
    // recorded and an empty pair is returned, so later tests see empty keys and fingerprint rather
    // than stopping.
    static const OwnKeyPair keys = [] {
        OwnKeyPair pair;
        const UniquePkey key = GenerateRsaKey();
        if (!key || !EncodePublicKeyPem(key.get(), pair.publicPem) ||
            !EncodePrivateKeyPem(key.get(), pair.privatePem)) {
            ADD_FAILURE() << "cannot make the test key pair";
            return pair;
        }
        pair.publicKey = ParsePublicKeyPem(pair.publicPem);
        pair.privateKey = ParsePrivateKeyPem(pair.privatePem);
        pair.fingerprint = FingerprintOfKey(pair.publicKey.get());
        return pair;
    }();
    return keys;
}

void InterceptTest::SetUp() {
    PluginStateTest::SetUp();
    ResetReceiveState();
    ResetSendState();
    FreeSessionCache();
    SetPassThroughPrefix("");
    SetActive(1);
    WriteFileBytes(KeyFilePath(kOwnKeyUin), OwnKeys().publicPem);
    WriteFileBytes(PrivateKeyPath(), OwnKeys().privatePem);
}

void InterceptTest::TearDown() {
    ResetReceiveState();
    ResetSendState();
    FreeSessionCache();
    SetPassThroughPrefix("");
    PluginStateTest::TearDown();
}

// The record is stored under ContactKeyFor(uin) with that same text as its name. With `keyHeld`
// false there is neither a key file nor a fingerprint, only the switch.
void InterceptTest::EncryptingContact(std::uint32_t uin, bool keyHeld) const {
    const std::string key = ContactKeyFor(uin);
    ContactEntry entry;
    entry.name = key;
    entry.uin = uin;
    entry.encrypt = true;
    if (keyHeld) {
        WriteFileBytes(KeyFilePath(uin), OwnKeys().publicPem);
        entry.fingerprint = OwnKeys().fingerprint;
    }
    Put(key, entry);
}

void InterceptTest::PlainContact(std::uint32_t uin) const {
    // The record is first made as an encrypting one, so its key file and fingerprint exist. It is
    // then read back and only its switch is turned off.
    EncryptingContact(uin);
    const std::string key = ContactKeyFor(uin);
    ContactEntry entry = *Record(key);
    entry.encrypt = false;
    Put(key, entry);
}

std::string InterceptTest::EncryptedForUser(std::string_view message) {
    const SessionKey sessionKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<char, 4000> out{};
    const int n = EncryptWithSessionKey(OwnKeys().publicKey.get(), sessionKey, message, out);
    EXPECT_GT(n, 0);
    // On failure, n is not positive and the result is an empty string. The EXPECT above has
    // already marked the test failed.
    return std::string(out.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string InterceptTest::DecryptedByUser(std::string_view text) {
    std::array<char, 4000> out{};
    const int n = DecryptWithPrivateKey(OwnKeys().privateKey.get(), text, out);
    return n > 0 ? std::string(out.data(), static_cast<std::size_t>(n)) : std::string();
}

void InterceptTest::SetMarker(const std::string& marker) {
    PluginState& state = TheState();
    // The settings live in shared plugin state that the hooks also read, so they are written under
    // its mutex.
    const std::lock_guard lock(state.mutex);
    state.settings.m_unencryptedMarker = marker;
}

void InterceptTest::SetProtection(bool on) {
    PluginState& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.settings.m_protectActiveAttacks = on ? 1 : 0;
}

}  // namespace zk::test
