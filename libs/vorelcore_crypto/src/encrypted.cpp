/*
 * Seals and opens XChaCha20-Poly1305 envelopes through libsodium. `seal` fills the envelope's
 * fields and a random nonce, then encrypts with the header as associated data. The header is the
 * canonical bytes of every field except `nonce` and `ciphertext`, so changing any other field
 * after sealing makes `open` fail authentication. `open` checks version, context, expiry and nonce
 * length first, then rebuilds the header and decrypts. `Plaintext` and `SecretBytes` wipe their
 * buffers when released.
 */
#include "vorelcore_crypto/encrypted.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "vorelcore_crypto/secret.hpp"
#include "vorelcore_error/try.hpp"

namespace vorelcore_crypto::envelope {

namespace {

using vorelcore_error::CoreError;

// Ties the header's sizes to libsodium's, so a mismatch fails at compile time instead of
// overrunning a buffer.
static_assert(kAeadKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kAeadNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kAeadTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);

// libsodium chooses its implementations and opens the random source once;
// without it nothing here can be done safely, so failing is fatal.
void ensure_sodium() {
    // `call_once` makes the first initialisation thread-safe. Each AEAD function and `seal` call
    // this before touching libsodium.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            std::fputs("fatal: libsodium could not be initialised\n", stderr);
            std::abort();
        }
    });
}

// libsodium wants a valid pointer even for zero bytes.
const std::uint8_t* pointer(std::span<const std::uint8_t> bytes) {
    // Static, so the pointer stays valid after the call returns.
    static constexpr std::uint8_t kNothing = 0;
    return bytes.empty() ? &kNothing : bytes.data();
}

}  // namespace

Plaintext::~Plaintext() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
}

Plaintext& Plaintext::operator=(Plaintext&& other) noexcept {
    // Without the self-move guard, the bytes would be wiped and then moved onto themselves.
    // Clearing `other` leaves it with nothing for its destructor to wipe.
    if (this != &other) {
        if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

std::expected<Bytes, CoreError> xchacha20poly1305_encrypt(AeadKey key,
                                                          std::span<const std::uint8_t, kAeadNonceSize> nonce,
                                                          std::span<const std::uint8_t> associated_data,
                                                          std::span<const std::uint8_t> plaintext) {
    ensure_sodium();
    // Input above libsodium's limit is refused before any allocation.
    if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        return std::unexpected(CoreError::encryption_failed());
    }
    // The ciphertext is the plaintext plus the tag: 10 bytes of plaintext give 10 + kAeadTagSize.
    Bytes ciphertext(plaintext.size() + kAeadTagSize);
    unsigned long long written = 0;
    // The null argument is the secret-nonce parameter, which this construction does not use. The
    // written length is checked too, so a short write counts as a failure.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &written, pointer(plaintext), plaintext.size(),
                                                   pointer(associated_data), associated_data.size(), nullptr,
                                                   nonce.data(), key.data()) != 0 ||
        written != ciphertext.size()) {
        return std::unexpected(CoreError::encryption_failed());
    }
    return ciphertext;
}

std::expected<Plaintext, CoreError> xchacha20poly1305_decrypt(AeadKey key,
                                                              std::span<const std::uint8_t, kAeadNonceSize> nonce,
                                                              std::span<const std::uint8_t> associated_data,
                                                              std::span<const std::uint8_t> ciphertext) {
    ensure_sodium();
    // Anything shorter than a tag cannot be authentic. A ciphertext of exactly kAeadTagSize
    // decrypts to an empty plaintext.
    if (ciphertext.size() < kAeadTagSize) return std::unexpected(CoreError::decryption_failed());
    Plaintext plaintext(ciphertext.size() - kAeadTagSize);
    // On a tag mismatch libsodium clears the output, and the buffer is wiped
    // when it goes out of scope either way. (An empty plaintext has no
    // buffer; libsodium then only checks the tag.)
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr,
                                                   ciphertext.data(), ciphertext.size(), pointer(associated_data),
                                                   associated_data.size(), nonce.data(), key.data()) != 0 ||
        written != plaintext.size()) {
        return std::unexpected(CoreError::decryption_failed());
    }
    return plaintext;
}

std::expected<Bytes, CoreError> EncryptedEnvelope::header_bytes() const {
    vorelcore_json::Object header;
    vorelcore_json::write_fields(*this, header, vorelcore_json::WriteMode::EveryMember);
    // The ciphertext cannot be part of its own associated data, and the nonce already enters the
    // cipher directly. Every other field, `envelope_id` included, is authenticated.
    std::erase_if(header, [](const vorelcore_json::Member& m) { return m.key == "nonce" || m.key == "ciphertext"; });
    return canonical::canonical_value_bytes(vorelcore_json::Value(std::move(header)));
}

std::expected<EncryptedEnvelope, CoreError> EncryptedEnvelope::seal(
    std::span<const std::uint8_t> plaintext, AeadKey key, vorelcore_contracts::ids::KeyId key_id,
    vorelcore_contracts::time::Timestamp created_at, std::optional<vorelcore_contracts::time::Timestamp> expires_at,
    std::vector<std::string> context) {
    ensure_sodium();
    const SecretBytes<kAeadKeySize> local_key(key);  // wiped on every way out

    EncryptedEnvelope envelope;
    envelope.format_version = kFormatVersion;
    // A new id on every seal, so two envelopes of the same plaintext still differ.
    envelope.envelope_id = vorelcore_contracts::ids::EnvelopeId::generate();
    envelope.algorithm = AeadAlgorithm::XChaCha20Poly1305;
    envelope.key_id = key_id;
    envelope.created_at = created_at;
    envelope.expires_at = expires_at;
    envelope.associated_data = std::move(context);
    std::array<std::uint8_t, kAeadNonceSize> nonce{};
    // XChaCha20's extended nonce is long enough to be drawn at random for each message.
    randombytes_buf(nonce.data(), nonce.size());
    envelope.nonce.assign(nonce.begin(), nonce.end());

    // The header is built only after every authenticated field is set. `ciphertext` can then be
    // filled last because it is not part of the header.
    VOREL_ASSIGN_OR_RETURN(const Bytes header, envelope.header_bytes());
    VOREL_ASSIGN_OR_RETURN(envelope.ciphertext, xchacha20poly1305_encrypt(local_key.span(), nonce, header, plaintext));
    return envelope;
}

std::expected<Plaintext, CoreError> EncryptedEnvelope::open(AeadKey key,
                                                            const vorelcore_contracts::time::Timestamp& now,
                                                            const std::vector<std::string>& expected_context) const {
    const SecretBytes<kAeadKeySize> local_key(key);  // wiped on every way out

    // These checks give specific errors before any decryption. The same fields are also bound by
    // the header, so tampering with them fails at the tag as well.
    if (format_version != kFormatVersion) {
        const std::string supported = std::to_string(kFormatVersion);
        return std::unexpected(CoreError::unsupported_version(std::to_string(format_version), supported, supported));
    }
    if (associated_data != expected_context) {
        return std::unexpected(CoreError::validation("envelope associated data does not match the expected context"));
    }
    if (expires_at && now.is_after(*expires_at)) {
        return std::unexpected(CoreError::expired(expires_at->to_string()));
    }
    // The fixed-extent span below needs exactly kAeadNonceSize bytes, so the length is checked
    // first.
    if (nonce.size() != kAeadNonceSize) return std::unexpected(CoreError::decryption_failed());
    // The header is rebuilt from the fields as they are now, so it matches the sealed one only if
    // none of them changed.
    VOREL_ASSIGN_OR_RETURN(const Bytes header, header_bytes());
    const std::span<const std::uint8_t, kAeadNonceSize> checked_nonce(nonce.data(), kAeadNonceSize);
    return xchacha20poly1305_decrypt(local_key.span(), checked_nonce, header, ciphertext);
}

}  // namespace vorelcore_crypto::envelope
