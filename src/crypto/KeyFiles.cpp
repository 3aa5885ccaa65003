/*
 * Reads and writes the PEM key files. Reading runs ReadFileBounded, then FindPemBlock, which scans
 * the text line by line for the first BEGIN line of a wanted kind and its matching END line, then
 * DecodePemBody, which Base64-decodes the block body, and finally DecodeDer, which hands the DER
 * to an OpenSSL decoder in the plugin's library context. Writing runs Encode and
 * EncodePemWithCrLf, then writes temporary files and moves them into place. Decoding, encoding and
 * generation run under an ErrorMark. Buffers that can hold private key text (file bytes, Base64
 * text, DER, PEM) are cleansed before they are released.
 */
#include "crypto/KeyFiles.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdio>
#include <memory>

#include "crypto/Base64.h"
#include "crypto/CryptoLibrary.h"
#include "platform/FileSystem.h"

namespace zk {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { (void)std::fclose(f); }
};

struct DecoderCtxDeleter {
    void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};

struct EncoderCtxDeleter {
    void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};

// One line of text without its line end (LF, or CR LF) and without trailing
// blanks, which the PEM readers of OpenSSL ignore as well.
std::string_view TrimLineEnd(std::string_view line) {
    // Only the end is trimmed: "-----END RSA PUBLIC KEY-----\r " becomes the bare boundary, but a
    // leading blank still stops a line from being a boundary.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

bool IsBoundary(std::string_view line, std::string_view word, std::string_view kind) {
    // "-----BEGIN <kind>-----" at the start of a line.
    constexpr std::string_view kDashes = "-----";
    // The exact length comes first, so the index and substrings below stay in range and nothing
    // may follow the closing dashes. For "BEGIN" and "RSA PUBLIC KEY" it is 10 + 5 + 1 + 14 = 30.
    return line.size() == kDashes.size() * 2 + word.size() + 1 + kind.size() &&
           line.starts_with(kDashes) && line.substr(5, word.size()) == word &&
           line[5 + word.size()] == ' ' && line.substr(6 + word.size(), kind.size()) == kind &&
           line.ends_with(kDashes);
}

struct PemBlock {
    std::string_view kind;
    std::string_view body;  // the lines between the BEGIN and the END line
};

// Finds the first block whose BEGIN line names one of `kinds`. A block without
// its END line is not a block (a truncated file).
bool FindPemBlock(std::string_view text, std::initializer_list<std::string_view> kinds,
                  PemBlock& block) {
    // pos moves past each LF; after a last line without LF it becomes text.size() + 1, which ends
    // the loop.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = TrimLineEnd(text.substr(pos, end - pos));
        pos = end + 1;
        for (const std::string_view kind : kinds) {
            if (!IsBoundary(line, "BEGIN", kind)) {
                continue;
            }
            // The body starts on the line after BEGIN. The END line must name the same kind, so
            // "END PRIVATE KEY" cannot close an "RSA PRIVATE KEY" block.
            const std::size_t bodyStart = pos;
            while (pos < text.size()) {
                std::size_t lineEnd = text.find('\n', pos);
                if (lineEnd == std::string_view::npos) {
                    lineEnd = text.size();
                }
                const std::string_view bodyLine = TrimLineEnd(text.substr(pos, lineEnd - pos));
                if (IsBoundary(bodyLine, "END", kind)) {
                    block.kind = kind;
                    // The body keeps the line ends of its lines and excludes the END line.
                    block.body = text.substr(bodyStart, pos - bodyStart);
                    return true;
                }
                pos = lineEnd + 1;
            }
            // A BEGIN line without its END ends the whole search; no later block is tried.
            return false;
        }
    }
    return false;
}

// The DER bytes of a PEM body. Header lines ("Proc-Type: ..." of an encrypted
// key) or anything but Base64 and line breaks make the block unreadable.
bool DecodePemBody(std::string_view body, std::vector<std::uint8_t>& der) {
    std::string base64;
    base64.reserve(body.size());
    for (const char c : body) {
        // Line breaks and blanks are dropped so the Base64 text is one run; Base64Decode checks
        // what remains.
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            base64.push_back(c);
        }
    }
    // Every 4 characters give at most 3 bytes: 188 characters give room for 141. Padding makes
    // decoded fewer, and der is cut to decoded.
    der.resize(base64.size() / 4 * 3);
    std::size_t decoded = 0;
    const bool ok = Base64Decode(base64, der, decoded);
    // The Base64 text of a private key is as secret as the key.
    OPENSSL_cleanse(base64.data(), base64.size());
    der.resize(ok ? decoded : 0);
    // A body that decodes to no bytes counts as unreadable.
    return ok && decoded > 0;
}

UniquePkey DecodeDer(const std::vector<std::uint8_t>& der, const char* structure, int selection) {
    const CryptoLibrary* library = GetCryptoLibrary();
    if (library == nullptr) {
        return nullptr;
    }
    ErrorMark mark;
    EVP_PKEY* key = nullptr;
    // The decoder accepts only DER input of the given structure and type RSA, with the plugin's
    // library context. `key` is filled only on success.
    std::unique_ptr<OSSL_DECODER_CTX, DecoderCtxDeleter> ctx(OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", structure, "RSA", selection, library->context, nullptr));
    if (!ctx) {
        return nullptr;
    }
    const unsigned char* data = der.data();
    std::size_t length = der.size();
    if (OSSL_DECODER_from_data(ctx.get(), &data, &length) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    UniquePkey result(key);
    // result already owns the key, so returning null here frees it.
    if (!EVP_PKEY_is_a(key, "RSA")) {
        return nullptr;
    }
    return result;
}

bool Encode(EVP_PKEY* key, int selection, const char* type, std::string& out) {
    ErrorMark mark;
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderCtxDeleter> ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, type, "type-specific", nullptr));
    unsigned char* data = nullptr;
    std::size_t length = 0;
    // A context that finds no encoder for this key, selection and output type counts as a failure
    // rather than empty output.
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
        OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(data), length);
    // The buffer may hold private key text, so it is zeroed before it is freed.
    OPENSSL_clear_free(data, length);
    return true;
}

// The encoders end lines in LF; the files end them in CR LF on every platform.
bool EncodePemWithCrLf(EVP_PKEY* key, int selection, std::string& pem) {
    std::string lf;
    if (!Encode(key, selection, "PEM", lf)) {
        return false;
    }
    pem.clear();
    // Room for one CR per line: PEM lines hold at most 64 characters, so size / 32 extra bytes is
    // more than enough.
    pem.reserve(lf.size() + lf.size() / 32 + 2);
    for (const char c : lf) {
        if (c == '\n') {
            // A CR goes before each LF: "a\nb\n" becomes "a\r\nb\r\n".
            pem.push_back('\r');
        }
        pem.push_back(c);
    }
    OPENSSL_cleanse(lf.data(), lf.size());
    return true;
}

}  // namespace

FileReadResult ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out) {
    // Shared for replacement: a contact's key file may be replaced meanwhile.
    std::unique_ptr<std::FILE, FileCloser> file(OpenFileForReading(path));
    if (!file) {
        return FileReadResult::kCannotOpen;
    }
    out.clear();
    std::array<char, 4096> chunk{};
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        // The check comes before the append and uses subtraction, which cannot overflow because
        // out.size() never exceeds maxBytes. With 64 KiB, a file of exactly 65536 bytes ends on a
        // read of 0, while one more byte gives kTooLarge.
        if (n > maxBytes - out.size()) {
            OPENSSL_cleanse(out.data(), out.size());
            out.clear();
            return FileReadResult::kTooLarge;
        }
        out.append(chunk.data(), n);
        // A short read means end of file or an error; ferror below tells the two apart.
        if (n < chunk.size()) {
            break;
        }
    }
    // The chunk may still hold private key text.
    OPENSSL_cleanse(chunk.data(), chunk.size());
    if (std::ferror(file.get()) != 0) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return FileReadResult::kReadError;
    }
    return FileReadResult::kOk;
}

UniquePkey ParsePublicKeyPem(std::string_view text) {
    PemBlock block;
    std::vector<std::uint8_t> der;
    // Only PKCS#1 "RSA PUBLIC KEY" is sought; a "PUBLIC KEY" (SubjectPublicKeyInfo) block is not
    // read.
    if (!FindPemBlock(text, {"RSA PUBLIC KEY"}, block) || !DecodePemBody(block.body, der)) {
        return nullptr;
    }
    return DecodeDer(der, "type-specific", EVP_PKEY_PUBLIC_KEY);
}

UniquePkey ParsePrivateKeyPem(std::string_view text) {
    PemBlock block;
    std::vector<std::uint8_t> der;
    if (!FindPemBlock(text, {"RSA PRIVATE KEY", "PRIVATE KEY"}, block) ||
        !DecodePemBody(block.body, der)) {
        return nullptr;
    }
    UniquePkey key = DecodeDer(
        der, block.kind == "PRIVATE KEY" ? "PrivateKeyInfo" : "type-specific", EVP_PKEY_KEYPAIR);
    OPENSSL_cleanse(der.data(), der.size());
    return key;
}

UniquePkey LoadPublicKey(const std::string& path) {
    std::string text;
    if (ReadFileBounded(path, kMaxKeyFileSize, text) != FileReadResult::kOk) {
        return nullptr;
    }
    return ParsePublicKeyPem(text);
}

UniquePkey LoadPrivateKey(const std::string& path) {
    std::string text;
    if (ReadFileBounded(path, kMaxKeyFileSize, text) != FileReadResult::kOk) {
        return nullptr;
    }
    UniquePkey key = ParsePrivateKeyPem(text);
    OPENSSL_cleanse(text.data(), text.size());
    return key;
}

bool IsMessageKey(EVP_PKEY* key) {
    // A 2048-bit RSA key gives false, as does any key that is not RSA.
    return key != nullptr && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) == kRsaKeyBits;
}

UniquePkey GenerateRsaKey() {
    const CryptoLibrary* library = GetCryptoLibrary();
    if (library == nullptr) {
        return nullptr;
    }
    ErrorMark mark;
    UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(library->context, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) {
        return nullptr;
    }
    // Local copies, because the OSSL_PARAM entries point at them through non-const pointers.
    std::size_t bits = kRsaKeyBits;
    unsigned exponent = kRsaPublicExponent;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &bits),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return UniquePkey(key);
}

bool EncodePublicKeyPem(EVP_PKEY* key, std::string& pem) {
    return key != nullptr && EncodePemWithCrLf(key, EVP_PKEY_PUBLIC_KEY, pem);
}

bool EncodePrivateKeyPem(EVP_PKEY* key, std::string& pem) {
    return key != nullptr && EncodePemWithCrLf(key, EVP_PKEY_KEYPAIR, pem);
}

bool EncodePublicKeyDer(EVP_PKEY* key, std::vector<std::uint8_t>& der) {
    std::string bytes;
    if (key == nullptr || !Encode(key, EVP_PKEY_PUBLIC_KEY, "DER", bytes)) {
        return false;
    }
    der.assign(bytes.begin(), bytes.end());
    return true;
}

bool WriteKeyPairFiles(EVP_PKEY* key, const std::string& privatePath,
                       const std::string& publicPath) {
    std::string privatePem;
    std::string publicPem;
    // If the public encoding fails, privatePem may already hold the private text, so it is
    // cleansed on this path too.
    if (!EncodePrivateKeyPem(key, privatePem) || !EncodePublicKeyPem(key, publicPem)) {
        OPENSSL_cleanse(privatePem.data(), privatePem.size());
        return false;
    }
    // Both files are written whole before either is renamed into place, so
    // that a full disk or a read-only directory leaves the old files as they
    // were. private.pem goes first: what a failure (or a crash) between the
    // renames leaves, the new private.pem beside the old pub.pem, is mended
    // from private.pem at the next load; the other order could leave a new
    // pub.pem that no private key on disk belongs to.
    const std::string privateTemporary =
        WriteTemporaryFile(privatePath, privatePem, FileAccess::kOwnerOnly);
    OPENSSL_cleanse(privatePem.data(), privatePem.size());
    // The public temporary file is written only after the private one was, so one failure path can
    // remove whatever exists.
    const std::string publicTemporary =
        privateTemporary.empty()
            ? std::string()
            : WriteTemporaryFile(publicPath, publicPem, FileAccess::kOwnerOnly);
    if (publicTemporary.empty()) {
        if (!privateTemporary.empty()) {
            (void)RemoveFile(privateTemporary);
        }
        return false;
    }
    if (!MoveIntoPlace(privateTemporary, privatePath)) {
        (void)RemoveFile(privateTemporary);
        (void)RemoveFile(publicTemporary);
        return false;
    }
    // private.pem is already in place here, so only the public temporary file is removed, leaving
    // the pair that the next load mends.
    if (!MoveIntoPlace(publicTemporary, publicPath)) {
        (void)RemoveFile(publicTemporary);
        return false;
    }
    return true;
}

bool WritePublicKeyFile(EVP_PKEY* key, const std::string& publicPath) {
    std::string publicPem;
    return EncodePublicKeyPem(key, publicPem) &&
           WriteFileAtomically(publicPath, publicPem, FileAccess::kOwnerOnly);
}

}  // namespace zk
