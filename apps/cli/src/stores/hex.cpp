#include "hex.hpp"

#include <sodium.h>

#include "vorelcore_contracts/hex.hpp"
#include "document_io.hpp"
#include "error_text.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi {

std::expected<std::array<std::uint8_t, 32>, std::string> parse_hex32(std::string_view text) {
    auto bytes = vorelcore_contracts::hex::decode_array<32>(text);
    if (bytes) return *bytes;
    if (bytes.error().kind == vorelcore_contracts::hex::DecodeFault::Kind::Length) {
        return std::unexpected("expected 64 hex characters, got " + std::to_string(text.size()));
    }
    // Each pair is decoded as text of its own, so a multi-byte character
    // split across two pairs is reported relative to its pair. The pairs
    // before this one were ASCII digits.
    const std::string_view pair = text.substr(bytes.error().offset, 2);
    if (const auto bad = vorelcore_error::check_utf8(pair)) return std::unexpected(bad->message());
    return std::unexpected(std::string("invalid digit found in string"));
}

std::expected<vorelcore_crypto::keys::SigningKey, std::string> signing_key_from_hex(std::string_view seed_hex) {
    // Kept where it is, the one copy of the seed, so that it can be wiped.
    auto seed = parse_hex32(seed_hex);
    VOREL_TRY(seed);
    auto key = vorelcore_crypto::keys::SigningKey::from_bytes(*seed);
    sodium_memzero(seed->data(), seed->size());
    return key;
}

std::expected<vorelcore_crypto::keys::VerifyingKey, std::string> verifying_key_from_hex(std::string_view pubkey_hex) {
    VOREL_ASSIGN_OR_RETURN(const auto bytes, parse_hex32(pubkey_hex));
    return as_text(vorelcore_crypto::keys::VerifyingKey::from_bytes(bytes));
}

std::expected<vorelcore_crypto::keys::VerifyingKey, std::string> verifying_key_from_file(
    const std::filesystem::path& path) {
    VOREL_ASSIGN_OR_RETURN(std::string text, read_text_file(path));
    if (text.ends_with('\n')) text.pop_back();
    auto key = verifying_key_from_hex(text);
    if (!key) return std::unexpected("reading " + vorelcore_error::plain_or_quoted(path.string()) + ": " + key.error());
    return key;
}

}  // namespace razavovivodidi
