#pragma once
// The fixture of the hook tests: the shared-state fixture (fake desktop, a
// fresh profile with its key directory), a scripted network for the
// underlying socket functions, the plugin active, and the user's own key pair
// installed. Contacts to whom the plugin encrypts hold the user's own public
// key as theirs, so that whatever is encrypted to them decrypts with the
// user's private key.

#include <cstdint>
#include <string>
#include <string_view>

#include "PluginStateFixture.h"
#include "ScriptedSocket.h"
#include "crypto/CryptoLibrary.h"

namespace zk::test {

struct OwnKeyPair {
    std::string publicPem;
    std::string privatePem;
    UniquePkey publicKey;
    UniquePkey privateKey;
    std::string fingerprint;
};
// Generated once per test run.
const OwnKeyPair& OwnKeys();

class InterceptTest : public PluginStateTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A contact record under the number's key with its switch on; with
    // `keyHeld` its key file is the user's own public key and the record
    // holds its fingerprint.
    void EncryptingContact(std::uint32_t uin, bool keyHeld = true) const;
    // A record with the switch off and the key held.
    void PlainContact(std::uint32_t uin) const;

    // What a peer sends: `message` encrypted to the user's own key.
    static std::string EncryptedForUser(std::string_view message);
    // The message of an encrypted text sent to a contact (to the user's own
    // key); empty when it does not decrypt.
    static std::string DecryptedByUser(std::string_view text);

    static void SetMarker(const std::string& marker);
    static void SetProtection(bool on);

    ScriptedNetwork m_net;
};

}  // namespace zk::test
