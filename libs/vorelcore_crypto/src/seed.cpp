#include "vorelcore_crypto/seed.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/secret.hpp"

namespace vorelcore_crypto::seed {

std::string SeedFileError::message() const {
    struct Render {
        std::string operator()(const SeedFileLength& e) const {
            return "seed file must hold 64 hexadecimal digits and at most one trailing newline, found " +
                   std::to_string(e.bytes) + " bytes";
        }
        std::string operator()(const SeedFileDigit& e) const {
            return "seed file holds a character that is not a hexadecimal digit at byte " + std::to_string(e.offset);
        }
        std::string operator()(const SeedFileMode& e) const {
            return "seed file " + e.path + " may be read or written by group or others (mode " + e.mode +
                   "); it must be 0600";
        }
    };
    return std::visit(Render{}, variant());
}

std::expected<keys::SigningKey, SeedFileError> signing_key_from_seed_text(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
    if (digits.size() != 2 * keys::SigningKey::kSeedSize) return std::unexpected(SeedFileLength{text.size()});
    SecretBytes<keys::SigningKey::kSeedSize> seed;
    auto decoded = vorelcore_contracts::hex::decode_into(digits, seed.span());
    if (!decoded) {
        const std::size_t pair = decoded.error().offset;
        const bool first_ok = vorelcore_contracts::hex::digit_value(digits[pair]).has_value();
        return std::unexpected(SeedFileDigit{first_ok ? pair + 1 : pair});
    }
    std::array<std::uint8_t, keys::SigningKey::kSeedSize> bytes{};
    std::copy(seed.span().begin(), seed.span().end(), bytes.begin());
    keys::SigningKey key = keys::SigningKey::from_bytes(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return key;
}

std::expected<void, SeedFileError> check_seed_file_mode(std::string_view shown_path, unsigned mode) {
    if ((mode & 0066U) == 0) return {};
    std::array<char, 8> octal{};
    std::snprintf(octal.data(), octal.size(), "%04o", mode & 07777U);
    return std::unexpected(SeedFileMode{std::string(shown_path), std::string(octal.data())});
}

}  // namespace vorelcore_crypto::seed
