#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CryptoFixture.h"
#include "crypto/Base64.h"
#include "crypto/KeyStore.h"
#include "crypto/MessageCipher.h"
#include "crypto/MessageFormat.h"
#include "support/Files.h"

namespace zk {

// What a thread killed at process exit leaves behind: the cipher's lock, held
// for good.
struct MessageCipherTestAccess {
    static void LeaveLockHeld(MessageCipher& cipher) {
        std::thread([&cipher] { cipher.m_mutex.lock(); }).join();
    }
};

namespace {

using test::Keys;

constexpr std::uint32_t kContact = 555;
constexpr std::size_t kOut = 4000;  // the callers' buffers

// Every byte value, as Windows-1250 texts may hold any.
std::string AllBytes() {
    std::string s;
    for (int i = 1; i < 256; ++i) {
        s.push_back(static_cast<char>(i));
    }
    return s;
}

class CipherTest : public test::ProfileTest {
  protected:
    void SetUp() override {
        test::ProfileTest::SetUp();
        InstallOwnKeys(Keys().own);
        InstallContactKey(kContact, Keys().contact.publicPem);
    }

    // Encrypts with `cipher`; fails the test on -1.
    static std::string Encrypt(MessageCipher& cipher, std::string_view text, std::uint32_t uin) {
        std::string out(std::max(kOut, EncryptedTextLength(text.size())), '\0');
        const int n = cipher.Encrypt(text, out, uin);
        EXPECT_GT(n, 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    struct Decrypted {
        int result = 0;
        std::string out;             // the bytes counted by the result
        bool untouchedAfter = true;  // nothing written behind them
    };
    // Decrypts into a buffer of `size` bytes filled with '#', so that a
    // terminator or its absence shows.
    static Decrypted Decrypt(MessageCipher& cipher, std::string_view text, std::uint32_t uin,
                             std::size_t size = kOut) {
        std::vector<char> out(size, '#');
        Decrypted d;
        d.result = cipher.Decrypt(text, out, uin);
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(d.result, 0)), size);
        d.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        d.untouchedAfter = std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                                       [](char c) { return c == '#'; });
        return d;
    }

    // A message as the contact's plugin sends it to us: our public key, the
    // contact's session key.
    static std::string FromContact(const SessionKey& key, std::string_view text) {
        std::string out(kOut, '\0');
        const int n = EncryptWithSessionKey(Keys().own.publicKey.get(), key, text, out);
        EXPECT_GT(n, 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

    // What the contact reads of a message we sent to it, and the session key.
    static std::string ReadAsContact(const std::string& text, SessionKey* key = nullptr) {
        std::string out(kOut, '\0');
        const int n = DecryptWithPrivateKey(Keys().contact.privateKey.get(), text, out, key);
        EXPECT_GE(n, 0);
        out.resize(n >= 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
};

TEST_F(CipherTest, EncryptedSizesFollowTheMessageLength) {
    MessageCipher cipher;
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 192}, {1, 192}, {4, 192}, {5, 204}, {100, 320}, {1356, 1996}, {1357, 2008},
    };
    for (const auto& [length, expected] : cases) {
        const std::string text = Encrypt(cipher, std::string(length, 'a'), kContact);
        EXPECT_EQ(expected, text.size()) << length;
        EXPECT_EQ(expected, EncryptedTextLength(length));
        EXPECT_EQ(std::string::npos,
                  text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789+/="));
    }
}

TEST_F(CipherTest, MessagesRoundTripToOurOwnKey) {
    // Text encrypted to number 1 (our own public key) is decrypted with
    // number 1: how the clipboard of a chat is decrypted.
    MessageCipher sender;
    MessageCipher receiver;
    const std::string messages[] = {"",
                                    "a",
                                    "Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1",
                                    AllBytes(),
                                    std::string(1356, 'x'),
                                    std::string(kMaxMessageLength, 'm')};
    for (const std::string& message : messages) {
        const std::string text = Encrypt(sender, message, kOwnKeyUin);
        const Decrypted d = Decrypt(receiver, text, kOwnKeyUin, kCipherBufferSize + 1);
        ASSERT_EQ(static_cast<int>(message.size()) + 1, d.result);
        EXPECT_EQ(message + '\0', d.out);
        EXPECT_TRUE(d.untouchedAfter);
    }
}

TEST_F(CipherTest, TwoEncryptionsOfOneTextDifferAndBothDecrypt) {
    MessageCipher cipher;
    const std::string a = Encrypt(cipher, "the same", kContact);
    const std::string b = Encrypt(cipher, "the same", kContact);
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(0, 170), b.substr(0, 170));  // OAEP is randomised
    EXPECT_NE(a.substr(172), b.substr(172));        // so are the inner block's first bytes
    SessionKey ka;
    SessionKey kb;
    EXPECT_EQ("the same", ReadAsContact(a, &ka));
    EXPECT_EQ("the same", ReadAsContact(b, &kb));
    EXPECT_EQ(ka, kb);  // one session per contact
}

TEST_F(CipherTest, The51stMessageHasANewKeyThatTheReceiverRecovers) {
    MessageCipher sender;
    MessageCipher receiver;
    std::vector<SessionKey> keys;
    for (int i = 1; i <= 52; ++i) {
        const std::string message = "message " + std::to_string(i);
        const std::string text = Encrypt(sender, message, kOwnKeyUin);
        SessionKey key;
        std::string plain(kOut, '\0');
        ASSERT_GT(DecryptWithPrivateKey(Keys().own.privateKey.get(), text, plain, &key), 0);
        keys.push_back(key);
        const Decrypted d = Decrypt(receiver, text, kOwnKeyUin);
        ASSERT_EQ(message + '\0', d.out) << i;
        // The sender's own entry (number 1) reads its messages from the cache,
        // under the first key and under the renewed one alike.
        if (i == 1 || i == 52) {
            EXPECT_EQ(message + '\0', Decrypt(sender, text, kOwnKeyUin).out) << i;
        }
    }
    for (int i = 1; i < 50; ++i) {
        EXPECT_EQ(keys[0], keys[static_cast<std::size_t>(i)]) << i + 1;
    }
    EXPECT_NE(keys[49], keys[50]);  // the 51st
    EXPECT_EQ(keys[50], keys[51]);
    // The receiver needed RSA for the first message and for the 51st only.
    EXPECT_EQ(2u, receiver.RsaDecryptions());
    EXPECT_EQ(0u, sender.RsaDecryptions());
}

TEST_F(CipherTest, AReplyUsesTheKeyTheContactChose) {
    MessageCipher cipher;
    SessionKey chosen;
    chosen.fill(0x5A);
    const Decrypted first = Decrypt(cipher, FromContact(chosen, "hi"), kContact);
    ASSERT_EQ(3, first.result);
    EXPECT_EQ(std::string("hi") + '\0', first.out);
    EXPECT_EQ(1u, cipher.SessionCount());

    SessionKey used;
    EXPECT_EQ("hello", ReadAsContact(Encrypt(cipher, "hello", kContact), &used));
    EXPECT_EQ(chosen, used);

    // The contact's next message under the same key decrypts from the cache,
    // without RSA: even a destroyed RSA block does not matter.
    std::string next = FromContact(chosen, "how are you");
    next.replace(0, 168, std::string(168, 'A'));
    const Decrypted second = Decrypt(cipher, next, kContact);
    EXPECT_EQ(std::string("how are you") + '\0', second.out);
    EXPECT_EQ(1u, cipher.RsaDecryptions());
}

TEST_F(CipherTest, AContactsNewKeyReplacesTheSessionInBothDirections) {
    MessageCipher cipher;
    SessionKey first;
    first.fill(0x11);
    SessionKey second;
    second.fill(0x22);
    SessionKey used;
    // The session under the first key, used both ways.
    EXPECT_EQ(std::string("a") + '\0', Decrypt(cipher, FromContact(first, "a"), kContact).out);
    EXPECT_EQ(std::string("b") + '\0', Decrypt(cipher, FromContact(first, "b"), kContact).out);
    EXPECT_EQ("to first", ReadAsContact(Encrypt(cipher, "to first", kContact), &used));
    EXPECT_EQ(first, used);
    EXPECT_EQ(1u, cipher.RsaDecryptions());

    // The contact draws a new key: its RSA block replaces the session, and
    // then serves the contact's messages without RSA and our replies.
    EXPECT_EQ(std::string("c") + '\0', Decrypt(cipher, FromContact(second, "c"), kContact).out);
    EXPECT_EQ(std::string("d") + '\0', Decrypt(cipher, FromContact(second, "d"), kContact).out);
    EXPECT_EQ(2u, cipher.RsaDecryptions());
    EXPECT_EQ("to second", ReadAsContact(Encrypt(cipher, "to second", kContact), &used));
    EXPECT_EQ(second, used);
    EXPECT_EQ(1u, cipher.SessionCount());
}

TEST_F(CipherTest, PlainTextPassesThroughBehindThePrefix) {
    MessageCipher cipher;
    const std::string plain(200, 'p');
    Decrypted d = Decrypt(cipher, plain, kContact);
    EXPECT_EQ(200, d.result);
    EXPECT_EQ(plain, d.out);
    EXPECT_TRUE(d.untouchedAfter);  // no terminator written

    cipher.SetPassThroughPrefix("[niekodowane] ");
    d = Decrypt(cipher, plain, kContact);
    EXPECT_EQ(214, d.result);
    EXPECT_EQ("[niekodowane] " + plain, d.out);

    // 191 characters are passed through without an attempt.
    const std::string valid = Encrypt(cipher, "", kContact);
    d = Decrypt(cipher, valid.substr(0, 191), kOwnKeyUin);
    EXPECT_EQ(205, d.result);
    EXPECT_EQ(0u, cipher.RsaDecryptions());

    cipher.SetPassThroughPrefix("");
    EXPECT_EQ(0, Decrypt(cipher, "", kContact).result);
}

TEST_F(CipherTest, UndecryptableTextsPassThroughUnchanged) {
    MessageCipher cipher;
    cipher.SetPassThroughPrefix("M:");
    SessionKey key;
    key.fill(7);
    const std::string good = FromContact(key, "a message of some length, forty bytes..");

    std::string invalid = good;
    invalid[100] = '*';
    std::string truncatedBlocks;  // cipher bytes that are not whole blocks
    {
        std::vector<std::uint8_t> bytes(kCipherBufferSize);
        std::size_t n = 0;
        ASSERT_TRUE(Base64Decode(good, bytes, n));
        std::string text(Base64EncodedLength(n - 4), '\0');
        Base64Encode(std::span(bytes.data(), n - 4), text);
        truncatedBlocks = text;
    }
    std::string toStranger(kOut, '\0');
    toStranger.resize(static_cast<std::size_t>(
        EncryptWithSessionKey(Keys().stranger.publicKey.get(), key, "not for you", toStranger)));
    std::string damagedRsa = good;
    damagedRsa[10] = damagedRsa[10] == 'A' ? 'B' : 'A';
    std::string damagedTail = good;
    damagedTail[good.size() - 6] = damagedTail[good.size() - 6] == 'A' ? 'B' : 'A';

    const std::pair<const char*, std::string> cases[] = {
        {"not Base64", invalid},
        {"cut to 188 characters", good.substr(0, 188)},
        {"cut by one quantum", good.substr(0, good.size() - 4)},
        {"cipher bytes not whole blocks", truncatedBlocks},
        {"trailing line break", good + "\r\n"},
        {"encrypted to another key", toStranger},
        {"damaged RSA block", damagedRsa},
        {"longer than the working buffer", good + std::string(11000, 'A')},
        {"random Base64", std::string(400, 'Q')},
    };
    for (const auto& [name, text] : cases) {
        const Decrypted d = Decrypt(cipher, text, kContact, text.size() + 2);
        EXPECT_EQ(static_cast<int>(text.size() + 2), d.result) << name;
        EXPECT_EQ("M:" + text, d.out) << name;
        EXPECT_TRUE(d.untouchedAfter) << name;
    }
    // The damaged message tail: the key is right, and the bytes before the
    // last block are taken when the check value holds (the format has no
    // stronger integrity check).
    EXPECT_GT(Decrypt(cipher, damagedTail, kContact).result, 0);
}

TEST_F(CipherTest, TextForAnotherKeyPassesThroughDespiteACachedEntry) {
    MessageCipher cipher;
    Encrypt(cipher, "creates the entry", kContact);
    ASSERT_EQ(1u, cipher.SessionCount());
    SessionKey other;
    other.fill(0x33);
    std::string text(kOut, '\0');
    text.resize(static_cast<std::size_t>(
        EncryptWithSessionKey(Keys().stranger.publicKey.get(), other, "stranger", text)));
    const Decrypted d = Decrypt(cipher, text, kContact);
    EXPECT_EQ(text, d.out);
    EXPECT_EQ(1u, cipher.RsaDecryptions());
}

TEST_F(CipherTest, MissingOrWrongSizedContactKeysMeanNoEncryption) {
    MessageCipher cipher;
    InstallContactKey(1001, Keys().big.publicPem);
    InstallContactKey(1002, Keys().small.publicPem);
    InstallContactKey(1003, "garbage");
    std::string out(kOut, 'z');
    for (const std::uint32_t uin : {1000u, 1001u, 1002u, 1003u}) {
        EXPECT_EQ(-1, cipher.Encrypt("hello", out, uin)) << uin;
    }
    EXPECT_EQ(std::string(kOut, 'z'), out);  // nothing written
    EXPECT_EQ(0u, cipher.SessionCount());

    // A message from such a contact still decrypts (it is for our key), but
    // gives the contact no session entry.
    SessionKey key;
    key.fill(1);
    EXPECT_EQ(std::string("hi") + '\0', Decrypt(cipher, FromContact(key, "hi"), 1001).out);
    EXPECT_EQ(0u, cipher.SessionCount());
    // The key file that appears later is read then.
    InstallContactKey(1000, Keys().contact.publicPem);
    EXPECT_EQ("later", ReadAsContact(Encrypt(cipher, "later", 1000)));
}

TEST_F(CipherTest, AnOwnKeyOfAnotherSizeDecryptsNothing) {
    InstallOwnKeys(Keys().big);
    MessageCipher cipher;
    SessionKey key;
    key.fill(2);
    const std::string text = FromContact(key, "hi");
    EXPECT_EQ(text, Decrypt(cipher, text, kContact).out);
    EXPECT_EQ(0u, cipher.RsaDecryptions());
}

TEST_F(CipherTest, OutputsNeverPassTheirBuffers) {
    MessageCipher cipher;
    std::vector<char> small(EncryptedTextLength(10) - 1, 'z');
    EXPECT_EQ(-1, cipher.Encrypt("0123456789", small, kContact));
    EXPECT_EQ(std::string(small.size(), 'z'), std::string(small.begin(), small.end()));
    std::vector<char> exact(EncryptedTextLength(10));
    EXPECT_EQ(static_cast<int>(exact.size()), cipher.Encrypt("0123456789", exact, kContact));
    std::vector<char> large(20000);
    EXPECT_EQ(-1, cipher.Encrypt(std::string(kMaxMessageLength + 1, 'x'), large, kContact));

    // A message that fits without its terminator is passed through, cut.
    const std::string text = Encrypt(cipher, "0123456789", kOwnKeyUin);
    EXPECT_EQ(11, Decrypt(cipher, text, kOwnKeyUin, 11).result);
    const Decrypted cut = Decrypt(cipher, text, kOwnKeyUin, 10);
    EXPECT_EQ(10, cut.result);
    EXPECT_EQ(text.substr(0, 10), cut.out);
    cipher.SetPassThroughPrefix("PREFIX");
    EXPECT_EQ("PRE", Decrypt(cipher, "plain", kContact, 3).out);
}

TEST_F(CipherTest, PassThroughPrefixIsCutAt255Characters) {
    MessageCipher cipher;
    const std::string marker(300, 'm');
    cipher.SetPassThroughPrefix(marker);
    EXPECT_EQ(marker.substr(0, 255), cipher.PassThroughPrefix());
    const Decrypted d = Decrypt(cipher, "plain", kContact);
    EXPECT_EQ(260, d.result);
    EXPECT_EQ(marker.substr(0, 255) + "plain", d.out);
    cipher.SetPassThroughPrefix(marker.substr(0, 255));
    EXPECT_EQ(255u, cipher.PassThroughPrefix().size());
}

TEST_F(CipherTest, AResetDropsTheSessionsAndThePrivateKey) {
    MessageCipher cipher;
    const std::string forUs = Encrypt(cipher, "first profile", kOwnKeyUin);
    EXPECT_EQ(std::string("first profile") + '\0', Decrypt(cipher, forUs, kOwnKeyUin).out);

    // The next profile has its own key pair.
    test::TempDir second;
    const std::string profile = second.path().string() + KeyDirectory().back();
    ASSERT_EQ(0, cipher.InitSessionCache());  // Free + Init, as at a switch
    EXPECT_EQ(0u, cipher.SessionCount());
    ASSERT_TRUE(SetKeyDirectory(profile));
    test::WriteFileBytes(KeyFilePath(1), Keys().stranger.publicPem);
    test::WriteFileBytes(PrivateKeyPath(), Keys().stranger.privatePem);

    const std::string forSecond = Encrypt(cipher, "second profile", kOwnKeyUin);
    EXPECT_EQ(std::string("second profile") + '\0', Decrypt(cipher, forSecond, kOwnKeyUin).out);
    EXPECT_EQ(forUs, Decrypt(cipher, forUs, kOwnKeyUin).out);  // not ours any more
}

TEST_F(CipherTest, AnUnreadablePrivateKeyIsReportedOncePerProfile) {
    // Every case leaves the decryption without a usable private key.
    struct Case {
        const char* what;
        std::optional<std::string> privatePem;  // nullopt: no private.pem
    };
    const Case cases[] = {
        {"no private.pem", std::nullopt},
        {"no key in it", std::string("-----BEGIN RSA PRIVATE KEY-----\r\n")},
        {"a key of another size", Keys().big.privatePem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(PrivateKeyPath());
        if (c.privatePem) {
            test::WriteFileBytes(PrivateKeyPath(), *c.privatePem);
        }
        MessageCipher cipher;
        EXPECT_FALSE(cipher.TakePrivateKeyWarning());  // nothing decrypted yet
        Decrypt(cipher, "hello", kContact);
        EXPECT_TRUE(cipher.TakePrivateKeyWarning());
        EXPECT_FALSE(cipher.TakePrivateKeyWarning());
        Decrypt(cipher, "hello again", kContact);
        EXPECT_FALSE(cipher.TakePrivateKeyWarning());  // once until the next reset
        cipher.FreeSessionCache();
        EXPECT_FALSE(cipher.TakePrivateKeyWarning());
        Decrypt(cipher, "after the switch", kContact);
        EXPECT_TRUE(cipher.TakePrivateKeyWarning());
    }
    // A key that reads fine raises nothing, nor does a profile without keys.
    InstallOwnKeys(Keys().own);
    MessageCipher cipher;
    Decrypt(cipher, "hello", kContact);
    EXPECT_FALSE(cipher.TakePrivateKeyWarning());
    SetKeyDirectory("");
    cipher.FreeSessionCache();
    Decrypt(cipher, "hello", kContact);
    EXPECT_FALSE(cipher.TakePrivateKeyWarning());
    EXPECT_FALSE(TakePrivateKeyWarning());  // the plugin's cipher has decrypted nothing
}

TEST_F(CipherTest, DestructionDoesNotWaitForALockHeldForGood) {
    auto* cipher = new MessageCipher;
    Encrypt(*cipher, "entry", kContact);
    MessageCipherTestAccess::LeaveLockHeld(*cipher);
    delete cipher;  // returns instead of waiting forever
}

TEST_F(CipherTest, ForgettingASessionTakesUpTheContactsNewKey) {
    MessageCipher cipher;
    EXPECT_EQ("old", ReadAsContact(Encrypt(cipher, "old", kContact)));
    InstallContactKey(kContact, "new key:\r\n" + Keys().stranger.publicPem);
    cipher.ForgetSession(kContact);
    cipher.ForgetSession(9999);  // no entry: nothing happens
    const std::string text = Encrypt(cipher, "new", kContact);
    std::string out(kOut, '\0');
    EXPECT_EQ(3, DecryptWithPrivateKey(Keys().stranger.privateKey.get(), text, out));
    EXPECT_EQ(-1, DecryptWithPrivateKey(Keys().contact.privateKey.get(), text, out));
}

TEST_F(CipherTest, ThePluginsCipherServesTheNamedOperations) {
    ASSERT_EQ(0, InitSessionCache());
    std::array<char, kOut> out{};
    const int n = EncryptMessage("through the plugin", out, kOwnKeyUin);
    ASSERT_EQ(static_cast<int>(EncryptedTextLength(18)), n);
    std::array<char, kOut> plain{};
    EXPECT_EQ(19, DecryptMessage(std::string_view(out.data(), static_cast<std::size_t>(n)), plain,
                                 kOwnKeyUin));
    EXPECT_EQ(std::string("through the plugin"), plain.data());
    SetPassThroughPrefix("x");
    EXPECT_EQ("x", PassThroughPrefix());
    std::array<char, kOut> passed{};
    EXPECT_EQ(3, DecryptMessage("ab", passed, kContact));
    SetPassThroughPrefix("");
    ForgetSession(kOwnKeyUin);
    FreeSessionCache();
}

TEST_F(CipherTest, ThreadsShareTheCacheSafely) {
    MessageCipher cipher;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&cipher, &failures, t] {
            for (int i = 0; i < 15; ++i) {
                const std::string message = std::to_string(t) + "/" + std::to_string(i);
                std::string text(kOut, '\0');
                const int n = cipher.Encrypt(message, text, t == 0 ? kOwnKeyUin : kContact);
                if (n <= 0) {
                    ++failures;
                    continue;
                }
                text.resize(static_cast<std::size_t>(n));
                if (t == 0) {
                    std::vector<char> out(kOut);
                    const int r = cipher.Decrypt(text, out, kOwnKeyUin);
                    if (r != static_cast<int>(message.size()) + 1 ||
                        std::string(out.data()) != message) {
                        ++failures;
                    }
                }
            }
        });
    }
    threads.emplace_back([&cipher] {
        for (int i = 0; i < 10; ++i) {
            cipher.InitSessionCache();
            cipher.SetPassThroughPrefix(std::string(static_cast<std::size_t>(i) * 30, 'p'));
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
}

TEST_F(CipherTest, ThreadsDecryptUnderOneSessionAtOnce) {
    MessageCipher cipher;
    // The private key is read now, so that the threads meet at the session.
    EXPECT_EQ(5, Decrypt(cipher, "plain", kOwnKeyUin).result);
    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    // Each round starts a new session for number 1, whose decrypting direction
    // is then keyed by whichever threads come first.
    for (int round = 0; round < 8; ++round) {
        cipher.ForgetSession(kOwnKeyUin);
        std::vector<std::string> messages;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < 6; ++i) {
            messages.push_back(std::string(i * 270, static_cast<char>('a' + i)));
            texts.push_back(Encrypt(cipher, messages.back(), kOwnKeyUin));
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                std::vector<char> out(kCipherBufferSize);
                for (int pass = 0; pass < 3; ++pass) {
                    for (std::size_t i = 0; i < texts.size(); ++i) {
                        const int r = cipher.Decrypt(texts[i], out, kOwnKeyUin);
                        if (r != static_cast<int>(messages[i].size()) + 1 ||
                            std::string_view(out.data(), messages[i].size()) != messages[i]) {
                            ++failures;
                        }
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(0, failures.load());
    // Every message came from the cached session: a wrongly decrypted one
    // fails its padding or check value and goes to the RSA block instead.
    EXPECT_EQ(0u, cipher.RsaDecryptions());
}

#if !defined(_WIN32)
// Cross-checks with the openssl command-line tool where it is installed: the
// format is what standard RSA-OAEP and Blowfish-CBC make of it.
class OpenSslToolTest : public CipherTest {
  protected:
    void SetUp() override {
        CipherTest::SetUp();
        if (std::system("openssl version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no openssl tool";
        }
    }
    std::string Run(const std::string& command) const {
        const std::string out = m_dir.File("out.bin");
        EXPECT_EQ(0, std::system(("cd '" + m_dir.path().string() + "' && { " + command + "; } > '" +
                                  out + "' 2>/dev/null")
                                     .c_str()))
            << command;
        return test::ReadFileBytes(out);
    }
    static constexpr const char* kOaep =
        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1";
    static constexpr const char* kBlowfish =
        " -bf-cbc -iv 0000000000000000 -provider legacy -provider default";
};

TEST_F(OpenSslToolTest, ReadsOurMessages) {
    MessageCipher cipher;
    test::WriteFileBytes(m_dir.File("text"), Encrypt(cipher, "Dzie\xf1 dobry", kOwnKeyUin));
    Run("base64 -d text > message.bin");
    const std::string key =
        Run("head -c 128 message.bin | openssl pkeyutl -decrypt -inkey keys/private.pem" +
            std::string(kOaep) + " | od -An -tx1 | tr -d ' \\n'");
    ASSERT_EQ(32u, key.size());
    const std::string inner =
        Run("tail -c +129 message.bin | openssl enc -d" + std::string(kBlowfish) + " -K " + key);
    ASSERT_EQ(11u + 11u, inner.size());
    EXPECT_EQ("\x91\x23", inner.substr(8, 2));
    EXPECT_EQ("Dzie\xf1 dobry", inner.substr(11));
}

TEST_F(OpenSslToolTest, WeReadItsMessages) {
    test::WriteFileBytes(m_dir.File("inner"),
                         std::string("12345678\x91\x23") + '\0' + "cze\x9c\xe6");
    test::WriteFileBytes(m_dir.File("key"), "0123456789abcdef");
    const std::string text = Run("{ openssl pkeyutl -encrypt -pubin -inkey keys/pub.pem -in key" +
                                 std::string(kOaep) + "; openssl enc -e" + kBlowfish +
                                 " -K 30313233343536373839616263646566 -in inner; } | "
                                 "base64 -w0");
    MessageCipher cipher;
    const Decrypted d = Decrypt(cipher, text, kContact);
    EXPECT_EQ(std::string("cze\x9c\xe6") + '\0', d.out);
}
#endif

}  // namespace
}  // namespace zk
