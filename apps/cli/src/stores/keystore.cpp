/*
 * Seals the ruleset-signing seed under a passphrase and opens it again. The passphrase and a
 * random salt go through Argon2id, loaded at run time from the shared library, to give a 32-byte
 * key. HKDF-SHA-256 with kWrapKeyInfo turns that key into the wrap key, which seals the seed in an
 * EncryptedEnvelope bound to key_file_context. Unsealing repeats the same derivation from the
 * stored salt hex.
 */
#include "keystore.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "error_text.hpp"
#include "hex.hpp"
#include "shared_library.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::keystore {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::envelope::EncryptedEnvelope;
using vorelcore_crypto::keys::SigningKey;

namespace {

// The seed on its way from the opened envelope into the signing key: the
// form SigningKey::from_bytes takes, wiped on every way out.
struct SeedArray {
    std::array<std::uint8_t, SigningKey::kSeedSize> bytes{};
    SeedArray() = default;
    // Copying is deleted so that the seed exists in this one array only, and the destructor wipes
    // that array on every return path.
    SeedArray(const SeedArray&) = delete;
    SeedArray& operator=(const SeedArray&) = delete;
    ~SeedArray() { sodium_memzero(bytes.data(), bytes.size()); }
};

// One HMAC-SHA-256 computation in progress; its state (derived from the key)
// is wiped however the computation ends.
class Hmac {
public:
    // The HMAC state holds material derived from the key, so copies are deleted and the destructor
    // wipes the state.
    explicit Hmac(std::span<const std::uint8_t> key) { crypto_auth_hmacsha256_init(&state_, key.data(), key.size()); }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    ~Hmac() { sodium_memzero(&state_, sizeof state_); }

    void update(std::span<const std::uint8_t> bytes) {
        crypto_auth_hmacsha256_update(&state_, bytes.data(), bytes.size());
    }
    // The span's fixed extent makes the output buffer exactly one hash length (32 bytes) at
    // compile time.
    void finish(std::span<std::uint8_t, crypto_auth_hmacsha256_BYTES> out) {
        crypto_auth_hmacsha256_final(&state_, out.data());
    }

private:
    crypto_auth_hmacsha256_state state_{};
};

// The reference Argon2 library, opened the first time a passphrase is
// derived: only `ruleset keygen` and `ruleset sign` ever need it.
struct Argon2Api {
    decltype(&::argon2_hash) hash;
    decltype(&::argon2_error_message) error_message;
};

// api is static, so the returned pointer stays valid after this call; if either symbol fails to
// resolve, the library's own error text is returned.
std::expected<const Argon2Api*, std::string> load_argon2() {
    auto library = shared_library::Library::open("libargon2.so.1", "the Argon2 library");
    VOREL_TRY(library);
    static Argon2Api api{};
    if (!library->resolve("argon2_hash", api.hash) || !library->resolve("argon2_error_message", api.error_message)) {
        return std::unexpected(library->error());
    }
    return &api;
}

// The function-local static caches the first result, success or failure alike, so a failed load is
// reported again on later calls and never retried.
std::expected<const Argon2Api*, std::string> argon2() {
    static const auto loaded = load_argon2();
    return loaded;
}

constexpr std::size_t kHashSize = crypto_auth_hmacsha256_BYTES;
// The HKDF block counter is a single byte, which caps the output at 255 blocks: 255 × 32 = 8160
// bytes.
constexpr std::size_t kHkdfMaxOutput = 255 * kHashSize;

}  // namespace

std::vector<std::string> key_file_context() { return {"product:voreldeploy", "purpose:ruleset-signing-key"}; }

bool hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    // An empty output, or one over 8160 bytes, is refused with false and out is left untouched.
    if (out.empty() || out.size() > kHkdfMaxOutput) return false;

    // Extract: PRK = HMAC(salt, IKM). No salt is HashLen zero bytes.
    static constexpr std::array<std::uint8_t, kHashSize> kZeroSalt{};
    vorelcore_crypto::SecretBytes<kHashSize> prk;
    {
        Hmac extract(salt.empty() ? std::span<const std::uint8_t>(kZeroSalt) : salt);
        extract.update(ikm);
        extract.finish(prk.span());
    }

    // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), i = 1, 2, ...; the output
    // is the first out.size() bytes of T(1) | T(2) | ...
    vorelcore_crypto::SecretBytes<kHashSize> block;
    // For a 40-byte out: i=1 takes all 32 bytes of T(1), then i=2 computes T(2) from T(1), info
    // and 0x02 and takes 8 bytes. The size check keeps i ≤ 255, so the byte cast never wraps.
    for (std::size_t done = 0, i = 1; done < out.size(); ++i) {
        Hmac expand(prk.span());
        // T(0) is empty, so the first block hashes only info and the counter.
        if (i > 1) expand.update(block.span());
        expand.update(info);
        const std::array<std::uint8_t, 1> counter{static_cast<std::uint8_t>(i)};
        expand.update(counter);
        expand.finish(block.span());
        const std::size_t take = std::min(kHashSize, out.size() - done);
        std::copy_n(block.span().begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    return true;
}

std::expected<Key32, std::string> derive_passphrase_key(std::string_view passphrase,
                                                        std::span<const std::uint8_t> salt) {
    const auto api = argon2();
    if (!api) return std::unexpected("passphrase key derivation failed: " + api.error());
    Key32 key;
    // No secret key and no associated data are passed; the cost constants and version 1.3 fix the
    // result, so seal and unseal must use the same values.
    const int rc = (*api)->hash(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, passphrase.data(), passphrase.size(),
                                salt.data(), salt.size(), key.data(), key.size(), nullptr, 0, Argon2_id,
                                ARGON2_VERSION_13);
    if (rc != ARGON2_OK) {
        return std::unexpected(std::string("passphrase key derivation failed: ") + (*api)->error_message(rc));
    }
    return key;
}

std::expected<Key32, std::string> derive_wrap_key(const Key32& passphrase_key) {
    Key32 wrap_key;
    const auto info = std::span(reinterpret_cast<const std::uint8_t*>(kWrapKeyInfo.data()), kWrapKeyInfo.size());
    if (!hkdf_sha256(passphrase_key.span(), {}, info, wrap_key.span())) {
        return std::unexpected(std::string("signing-key wrap key derivation failed"));
    }
    return wrap_key;
}

std::expected<Key32, std::string> wrap_key_for(std::string_view passphrase, std::span<const std::uint8_t> salt) {
    auto passphrase_key = derive_passphrase_key(passphrase, salt);
    VOREL_TRY(passphrase_key);
    return derive_wrap_key(*passphrase_key);  // the Argon2id output is wiped as it goes out of scope
}

// Errors are "invalid hex length: N" for a length fault, where N is the text's size, and "invalid
// hex" for any other fault.
std::expected<std::vector<std::uint8_t>, std::string> decode_salt_hex(std::string_view text) {
    auto bytes = vorelcore_contracts::hex::decode(text);
    if (bytes) return std::move(*bytes);
    if (bytes.error().kind == vorelcore_contracts::hex::DecodeFault::Kind::Length) {
        return std::unexpected("invalid hex length: " + std::to_string(text.size()));
    }
    return std::unexpected(std::string("invalid hex"));
}

std::expected<SealedSigningKeyFile, std::string> seal_signing_key(const SigningKey& key, std::string_view passphrase,
                                                                  const Timestamp& now) {
    // libsodium is initialised: the key in hand was made by it.
    std::array<std::uint8_t, kSaltSize> salt{};
    // Each seal draws a fresh salt, so resealing the same key under the same passphrase yields a
    // different wrap key.
    randombytes_buf(salt.data(), salt.size());
    auto wrap_key = wrap_key_for(passphrase, salt);
    VOREL_TRY(wrap_key);
    VOREL_ASSIGN_OR_RETURN(auto sealed,
                           as_text(EncryptedEnvelope::seal(key.seed(), wrap_key->span(),
                                                           vorelcore_contracts::ids::KeyId::generate(), now,
                                                           std::nullopt, key_file_context())));
    // Only the salt, the envelope and the public key are stored; the passphrase and the wrap key
    // are not.
    return SealedSigningKeyFile{
        .kdf_salt_hex = vorelcore_contracts::hex::encode(salt),
        .sealed_key = std::move(sealed),
        .pubkey_hex = vorelcore_contracts::hex::encode(key.verifying_key().to_bytes()),
    };
}

std::expected<SigningKey, std::string> unseal_signing_key(const SealedSigningKeyFile& file,
                                                          std::string_view passphrase, const Timestamp& now) {
    auto salt = decode_salt_hex(file.kdf_salt_hex);
    VOREL_TRY(salt);
    auto wrap_key = wrap_key_for(passphrase, *salt);
    VOREL_TRY(wrap_key);
    // Which check failed is deliberately not told: a wrong passphrase and a
    // damaged or tampered file look the same from here.
    auto plaintext = file.sealed_key.open(wrap_key->span(), now, key_file_context());
    if (!plaintext) return std::unexpected(std::string(kCouldNotUnlock));
    // Checking the size before the copy keeps the fixed 32-byte array from being overrun.
    if (plaintext->size() != SigningKey::kSeedSize) return std::unexpected(std::string("corrupt signing key material"));
    SeedArray seed;
    std::copy(plaintext->span().begin(), plaintext->span().end(), seed.bytes.begin());
    // seed is wiped when the function returns, after from_bytes has taken its bytes.
    return SigningKey::from_bytes(seed.bytes);
}

}  // namespace razavovivodidi::keystore
