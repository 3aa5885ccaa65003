// How the cipher stays right with many threads calling it:
// - One lock guards the cache, the counter, the private key, the generation,
//   the prefix and the warning. No file is read and no RSA or Blowfish runs
//   under it; what a call replaces or drops is freed after it.
// - A schedule never changes once made (a new session key gets a new one), so
//   a reference taken under the lock is used after it.
// - Every reset (a profile switch) advances the generation, and a key read
//   from a file is stored only if the generation is still the one seen before
//   the read: no key of the previous profile serves after a switch.
// - One entry per number: an entry read outside the lock is inserted only if
//   none appeared meanwhile.
#include "crypto/MessageCipher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "crypto/KeyFiles.h"
#include "crypto/KeyStore.h"

namespace zk {
namespace {

// A contact key as the cipher can use it: read from the contact's key file
// and of the one size the format carries. A key of another size is treated as
// missing (its RSA block would not fit the message's 128 bytes).
UniquePkey LoadContactKey(std::uint32_t uin, const std::string& directory) {
    if (directory.empty()) {
        return nullptr;
    }
    const std::string path = directory + KeyFileName(uin);
    UniquePkey key = LoadPublicKey(path);
    return IsMessageKey(key.get()) ? std::move(key) : nullptr;
}

UniquePkey LoadOwnPrivateKey(const std::string& path) {
    UniquePkey key = LoadPrivateKey(path);
    return IsMessageKey(key.get()) ? std::move(key) : nullptr;
}

void ClearKey(SessionKey& key) {
    OPENSSL_cleanse(key.data(), key.size());
}

// A session for the first message to `uin`: the key from its key file and a
// random session key. Without a contact key when the file holds no usable key
// or no random key could be drawn.
SessionEntry NewSession(std::uint32_t uin, const std::string& directory) {
    SessionEntry entry{uin, nullptr, LoadContactKey(uin, directory)};
    SessionKey key{};
    if (entry.contactKey && RandomBytes(key)) {
        entry.session = MakeSchedule(key);
    } else {
        entry.contactKey.reset();
    }
    ClearKey(key);
    return entry;
}

}  // namespace

// The lock is only tried: a thread killed at process exit may have left it
// held for good, and waiting for it would never end. The entries (their key
// schedules wiped) and the private key go with the members either way.
MessageCipher::~MessageCipher() {
    const std::unique_lock lock(m_mutex, std::try_to_lock);
}

SessionEntry* MessageCipher::Find(std::uint32_t uin) {
    const auto it = std::find_if(m_cache.begin(), m_cache.end(),
                                 [uin](const SessionEntry& e) { return e.uin == uin; });
    return it == m_cache.end() ? nullptr : &*it;
}

int MessageCipher::InitSessionCache() {
    if (GetCryptoLibrary() == nullptr) {
        return -1;
    }
    // At a profile switch these are still the previous profile's files (none
    // at start-up): the seed files are recorded after the cache is reset.
    for (const std::string& path : SeedFiles()) {
        if (!path.empty()) {
            MixFileStatusIntoRandomPool(path);
        }
    }
    FreeSessionCache();
    return 0;
}

// The entries (their key schedules wiped and freed with the last reference;
// a call still using one frees it when done) and the private key go after the
// lock is released.
void MessageCipher::FreeSessionCache() {
    std::deque<SessionEntry> entries;
    UniquePkey privateKey;
    std::lock_guard lock(m_mutex);
    entries.swap(m_cache);
    privateKey = std::move(m_privateKey);
    ++m_generation;
    m_privateKeyWarningRaised = false;
    m_privateKeyWarningPending = false;
}

std::uint64_t MessageCipher::StartProfile(const std::string& keyDirectory) {
    std::deque<SessionEntry> entries;
    UniquePkey privateKey;
    std::lock_guard lock(m_mutex);
    // The key directory changes with the reset, in one step for every call
    // of the cipher: none reads a key of one profile into the other's cache.
    InstallKeyDirectory(keyDirectory);
    entries.swap(m_cache);
    privateKey = std::move(m_privateKey);
    ++m_generation;
    m_privateKeyWarningRaised = false;
    m_privateKeyWarningPending = false;
    return m_generation;
}

std::uint64_t MessageCipher::Generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

void MessageCipher::ForgetSession(std::uint32_t uin) {
    SessionEntry forgotten;
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_cache.begin(), m_cache.end(),
                                 [uin](const SessionEntry& e) { return e.uin == uin; });
    if (it != m_cache.end()) {
        forgotten = std::move(*it);
        m_cache.erase(it);
    }
}

std::size_t MessageCipher::SessionCount() const {
    std::lock_guard lock(m_mutex);
    return m_cache.size();
}

void MessageCipher::SetPassThroughPrefix(std::string_view marker) {
    const std::size_t length = std::min(marker.size(), kMaxPassThroughPrefixLength);
    std::lock_guard lock(m_mutex);
    std::copy_n(marker.data(), length, m_prefix.data());
    m_prefix[length] = '\0';
    m_prefixLength = length;
}

std::string MessageCipher::PassThroughPrefix() const {
    std::lock_guard lock(m_mutex);
    return std::string(m_prefix.data(), m_prefixLength);
}

// Under the lock: counts the message and hands out the entry's schedule and
// key; the 51st message draws the new session key (its schedule is keyed at
// its first use, outside the lock). Nothing when `uin` has no entry.
std::optional<MessageCipher::Claim> MessageCipher::ClaimLocked(std::uint32_t uin) {
    SessionEntry* entry = Find(uin);
    if (entry == nullptr) {
        return std::nullopt;
    }
    Claim claim;
    if (++m_counter > kMessagesPerSessionKey) {
        SessionKey renewed;
        if (RandomBytes(renewed)) {
            claim.retired = std::exchange(entry->session, MakeSchedule(renewed));
        }
        ClearKey(renewed);
        m_counter = 0;
    }
    claim.session = entry->session;
    claim.contactKey = SharePkey(entry->contactKey.get());
    return claim;
}

int MessageCipher::Encrypt(std::string_view text, std::span<char> out, std::uint32_t uin) {
    return Encrypt(text, out, uin, nullptr);
}

int MessageCipher::Encrypt(std::string_view text, std::span<char> out, std::uint32_t uin,
                           const CipherProfile* profile) {
    if (text.size() > kMaxMessageLength || out.size() < EncryptedTextLength(text.size())) {
        return -1;
    }
    std::optional<Claim> claim;
    std::uint64_t generation = 0;
    std::string directory;
    {
        std::lock_guard lock(m_mutex);
        if (profile != nullptr && profile->generation != m_generation) {
            // The text was decided in a profile a switch has left since: its
            // key of the contact seals it, read below for this call alone
            // (the generations differ, so nothing read is stored).
            generation = profile->generation;
            directory = profile->keyDirectory;
        } else {
            claim = ClaimLocked(uin);
            generation = m_generation;
            directory = KeyDirectory();
        }
    }
    // The first message to a contact reads its key file, outside the lock.
    // Another thread may store an entry meanwhile; a reset (a profile switch)
    // meanwhile leaves the key read to this call alone.
    constexpr int kMaxKeyReads = 32;
    for (int read = 0; !claim && read < kMaxKeyReads; ++read) {
        SessionEntry fresh = NewSession(uin, directory);
        if (!fresh.contactKey) {
            return -1;
        }
        // Declared after `fresh`, so released before it: an entry not stored
        // is freed outside the lock.
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            // A switch published another profile while the key file was read.
            // The text was sent in the profile it began in: it goes to that
            // profile's key of the contact, for this call alone (never in
            // clear for want of a key in the next profile), and the next
            // profile's cache gets nothing of it.
            claim = Claim{fresh.session, SharePkey(fresh.contactKey.get()), nullptr};
            break;
        }
        if (Find(uin) == nullptr) {
            m_cache.push_front(std::move(fresh));
        }
        claim = ClaimLocked(uin);
    }
    if (!claim) {
        return -1;
    }
    return EncryptWithSessionKey(claim->contactKey.get(), *claim->session, text, out);
}

int MessageCipher::PassThrough(std::string_view text, std::span<char> out,
                               const std::string_view* marker) const {
    std::array<char, kMaxPassThroughPrefixLength + 1> prefix{};
    std::size_t prefixLength = 0;
    if (marker != nullptr) {
        prefixLength = std::min(marker->size(), kMaxPassThroughPrefixLength);
        std::copy_n(marker->data(), prefixLength, prefix.data());
    } else {
        std::lock_guard lock(m_mutex);
        prefix = m_prefix;
        prefixLength = m_prefixLength;
    }
    const std::size_t first = std::min(prefixLength, out.size());
    std::copy_n(prefix.data(), first, out.data());
    const std::size_t second = std::min(text.size(), out.size() - first);
    std::copy_n(text.data(), second, out.data() + first);
    return static_cast<int>(first + second);
}

int MessageCipher::Decrypt(std::string_view text, std::span<char> out, std::uint32_t uin) {
    return DecryptFor(text, out, uin, nullptr, nullptr);
}

int MessageCipher::Decrypt(std::string_view text, std::span<char> out, std::uint32_t uin,
                           std::string_view marker, const CipherProfile* profile) {
    return DecryptFor(text, out, uin, &marker, profile);
}

int MessageCipher::DecryptFor(std::string_view text, std::span<char> out, std::uint32_t uin,
                              const std::string_view* marker, const CipherProfile* profile) {
    // The private key is read at the first decryption, whatever the text, and
    // at every later one until a read succeeds; then it is kept until the
    // next reset. A call for a profile the cipher has left since (a switch
    // published meanwhile) uses that profile's own private key, read for the
    // call alone, and neither reads nor changes the cache: the generations
    // differ, so nothing it read is stored.
    UniquePkey privateKey;
    std::uint64_t generation = 0;
    std::string directory;
    bool left = false;
    {
        std::lock_guard lock(m_mutex);
        if (profile != nullptr && profile->generation != m_generation) {
            left = true;
            generation = profile->generation;
            directory = profile->keyDirectory;
        } else {
            privateKey = SharePkey(m_privateKey.get());
            generation = m_generation;
            directory = KeyDirectory();
        }
    }
    const auto passThrough = [&] { return PassThrough(text, out, marker); };
    if (!privateKey) {
        const std::string path = directory.empty() ? std::string() : directory + "private.pem";
        privateKey = path.empty() ? nullptr : LoadOwnPrivateKey(path);
        std::lock_guard lock(m_mutex);
        if (generation == m_generation && privateKey && !m_privateKey) {
            m_privateKey = SharePkey(privateKey.get());
        }
        // Without a profile there is no key to miss.
        if (generation == m_generation && !privateKey && !path.empty() &&
            !m_privateKeyWarningRaised) {
            m_privateKeyWarningRaised = true;
            m_privateKeyWarningPending = true;
        }
    }
    if (!privateKey || text.size() < kMinEncryptedTextLength) {
        return passThrough();
    }

    // Texts that are not strict Base64 of a whole message, or decode to more
    // than the working buffer, pass through without any decryption.
    std::array<std::uint8_t, kCipherBufferSize> bytes{};
    std::size_t size = 0;
    if (!DecodeEncryptedText(text, bytes, size)) {
        return passThrough();
    }
    const auto rsaBlock = std::span<const std::uint8_t>(bytes.data(), kRsaBlockSize);
    const auto ciphertext =
        std::span<const std::uint8_t>(bytes.data() + kRsaBlockSize, size - kRsaBlockSize);

    SharedSchedule cached;
    if (!left) {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) {
            // A switch published another profile since the private key was
            // taken: the call goes on for the profile it began in, and the
            // session in this text, opened with that profile's key, does not
            // become the next profile's.
            left = true;
        } else if (const SessionEntry* entry = Find(uin)) {
            cached = entry->session;
        }
    }
    const bool hasEntry = cached != nullptr;

    std::array<std::uint8_t, kCipherBufferSize> plain{};
    std::span<const std::uint8_t> message;
    auto deliver = [&]() {
        const std::size_t length = message.size();
        if (length + 1 > out.size()) {
            OPENSSL_cleanse(plain.data(), ciphertext.size());
            return passThrough();
        }
        std::copy_n(message.data(), length, out.data());
        out[length] = '\0';
        OPENSSL_cleanse(plain.data(), ciphertext.size());
        return static_cast<int>(length + 1);
    };

    // A message under the cached key needs no RSA. A wrong check value or a
    // wrong padding means the sender has changed its key (or the text is not
    // for us): the RSA block decides. The 16-bit check value alone would let
    // about one wrong key in 65536 through as garbled text; requiring a valid
    // padding as well makes that some 256 times rarer. The format has no
    // stronger integrity check, and none is added: peers must read it as is.
    if (hasEntry) {
        const InnerBlockResult result = OpenInnerBlock(*cached, ciphertext, plain, false, message);
        cached.reset();
        if (result == InnerBlockResult::kOk) {
            return deliver();
        }
    }

    // A sender without an entry gets one, when its key file holds a usable
    // key, whether or not this text decrypts.
    UniquePkey contactKey = (hasEntry || left) ? nullptr : LoadContactKey(uin, directory);

    // The key in the RSA block, with the schedule that opens this message and,
    // when it does, serves the session from now on.
    SharedSchedule received;
    {
        SessionKey key{};
        ++m_rsaDecryptions;
        if (UnwrapSessionKey(privateKey.get(), rsaBlock, key)) {
            received = MakeSchedule(key);
        }
        ClearKey(key);
    }
    const bool opened = received && OpenInnerBlock(*received, ciphertext, plain, true, message) ==
                                        InnerBlockResult::kOk;
    // A new entry for a text that did not open starts with a random key of
    // its own.
    SharedSchedule session = opened ? received : nullptr;
    if (contactKey && !opened) {
        SessionKey key{};
        if (RandomBytes(key)) {
            session = MakeSchedule(key);
        }
        ClearKey(key);
    }
    {
        SharedSchedule replaced;  // released after the lock
        std::lock_guard lock(m_mutex);
        if (generation == m_generation && session) {
            SessionEntry* entry = Find(uin);
            if (entry == nullptr && contactKey) {
                m_cache.push_front(SessionEntry{uin, std::move(session), std::move(contactKey)});
            } else if (entry != nullptr && opened) {
                // From now on the contact's own choice of key serves both ways.
                replaced = std::exchange(entry->session, std::move(session));
            }
        }
    }
    if (!opened) {
        OPENSSL_cleanse(plain.data(), ciphertext.size());
        return passThrough();
    }
    return deliver();
}

bool MessageCipher::TakePrivateKeyWarning() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_privateKeyWarningPending, false);
}

MessageCipher& TheMessageCipher() {
    // Never destroyed: threads of the host may still call in while the
    // process ends, and its keys must not outlive the OpenSSL library.
    static MessageCipher* const cipher = new MessageCipher;
    return *cipher;
}

int EncryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin) {
    return TheMessageCipher().Encrypt(text, out, uin);
}

int EncryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin,
                   const CipherProfile* profile) {
    return TheMessageCipher().Encrypt(text, out, uin, profile);
}

int DecryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin) {
    return TheMessageCipher().Decrypt(text, out, uin);
}

int DecryptMessage(std::string_view text, std::span<char> out, std::uint32_t uin,
                   std::string_view marker, const CipherProfile* profile) {
    return TheMessageCipher().Decrypt(text, out, uin, marker, profile);
}

void MixSeedFilesIntoRandomPool() {
    if (GetCryptoLibrary() == nullptr) {
        return;
    }
    for (const std::string& path : SeedFiles()) {
        if (!path.empty()) {
            MixFileStatusIntoRandomPool(path);
        }
    }
}

int InitSessionCache() {
    return TheMessageCipher().InitSessionCache();
}

void FreeSessionCache() {
    TheMessageCipher().FreeSessionCache();
}

void ForgetSession(std::uint32_t uin) {
    TheMessageCipher().ForgetSession(uin);
}

void SetPassThroughPrefix(std::string_view marker) {
    TheMessageCipher().SetPassThroughPrefix(marker);
}

std::string PassThroughPrefix() {
    return TheMessageCipher().PassThroughPrefix();
}

bool TakePrivateKeyWarning() {
    return TheMessageCipher().TakePrivateKeyWarning();
}

}  // namespace zk
