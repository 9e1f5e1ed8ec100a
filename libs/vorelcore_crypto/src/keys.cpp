#include "vorelcore_crypto/keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vorelcore_crypto::keys {

namespace {

// libsodium picks its implementations and opens the random source once.
// Without it no key can be made or used safely, so failing is fatal.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) {
            std::fputs("fatal: libsodium could not be initialised\n", stderr);
            std::abort();
        }
    });
}

using Encoded = std::array<std::uint8_t, VerifyingKey::kSize>;

// The encoding holds y (255 bits, little-endian) and the sign of x in the
// top bit; y must be below p = 2^255 - 19, i.e. not 0x7fff...ffed or above.
bool has_reduced_y(const Encoded& bytes) {
    if ((bytes[31] & 0x7f) != 0x7f) return true;
    for (std::size_t i = 30; i >= 1; --i) {
        if (bytes[i] != 0xff) return true;
    }
    return bytes[0] < 0xed;
}

// The neutral element (x = 0, y = 1).
constexpr Encoded kIdentity{1};

// The y coordinates of the eight points of small order, the sign bit left
// out: 0 (the two of order 4), 1 (the neutral element), p - 1 (order 2) and
// the pair y, p - y of the four of order 8. A point on the curve whose y is
// reduced has small order exactly when its y is one of these.
constexpr std::array<Encoded, 5> kSmallOrderY = {
    Encoded{},
    Encoded{1},
    Encoded{0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    Encoded{0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
            0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    Encoded{0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
            0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

bool has_small_order(const Encoded& bytes) {
    Encoded y = bytes;
    y[31] &= 0x7f;
    return std::ranges::find(kSmallOrderY, y) != kSmallOrderY.end();
}

}  // namespace

std::expected<VerifyingKey, vorelcore_error::CoreError> VerifyingKey::from_bytes(const Encoded& bytes) {
    ensure_sodium();
    auto refuse = [](const char* what) {
        return std::unexpected(vorelcore_error::CoreError::validation(std::string("invalid ed25519 public key: ") + what));
    };
    if (!has_reduced_y(bytes)) return refuse("point encoding is not canonical");
    // Point addition decodes both operands and fails when the y coordinate
    // has no x on the curve. Adding the neutral element decodes the key once
    // (plus the constant); each decoding is a field exponentiation, and the
    // small-order test needs none (its points are listed above).
    Encoded sum{};
    if (crypto_core_ed25519_add(sum.data(), bytes.data(), kIdentity.data()) != 0) {
        return refuse("bytes do not encode a point on the curve");
    }
    if (has_small_order(bytes)) return refuse("point has small order");
    return VerifyingKey(bytes);
}

std::expected<void, vorelcore_error::CoreError> VerifyingKey::verify_bytes(std::span<const std::uint8_t> message,
                                                                           const sign::Signature& signature) const {
    ensure_sodium();
    static constexpr std::uint8_t kNothing = 0;  // a valid pointer for an empty message
    const std::uint8_t* data = message.empty() ? &kNothing : message.data();
    if (crypto_sign_verify_detached(signature.bytes().data(), data, message.size(), bytes_.data()) != 0) {
        return std::unexpected(vorelcore_error::CoreError::signature_invalid());
    }
    return {};
}

SigningKey SigningKey::from_seed(std::span<const std::uint8_t, kSeedSize> seed) {
    ensure_sodium();
    SigningKey key;
    crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
    return key;
}

SigningKey SigningKey::from_bytes(const std::array<std::uint8_t, kSeedSize>& seed) {
    return from_seed(std::span<const std::uint8_t, kSeedSize>(seed));
}

SigningKey SigningKey::generate() {
    ensure_sodium();
    SecretBytes<kSeedSize> seed;
    randombytes_buf(seed.data(), seed.size());
    return from_seed(seed.span());
}

sign::Signature SigningKey::sign_bytes(std::span<const std::uint8_t> message) const {
    static constexpr std::uint8_t kNothing = 0;
    const std::uint8_t* data = message.empty() ? &kNothing : message.data();
    std::array<std::uint8_t, sign::Signature::kSize> out{};
    crypto_sign_detached(out.data(), nullptr, data, message.size(), secret_.data());
    return sign::Signature(out);
}

}  // namespace vorelcore_crypto::keys
