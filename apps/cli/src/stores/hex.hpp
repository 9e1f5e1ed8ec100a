#pragma once
// Hex text for the 32-byte keys and seeds given on the command line, with
// the program's own wording for each refusal. Decoding is the hex codec of
// vorelcore_contracts; so is encoding, which callers use directly.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "vorelcore_crypto/keys.hpp"

namespace razavovivodidi {

// Exactly 64 hex digits (either case), two per byte, most significant nibble
// first. Nothing is trimmed. Errors: "expected 64 hex characters, got {len}"
// (length in bytes), the UTF-8 decoder's message for a pair of bytes that is
// not UTF-8 by itself, or "invalid digit found in string".
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, std::string> parse_hex32(std::string_view text);

// The signing key a --seed names: parse_hex32's errors, and the parsed seed
// bytes wiped as soon as the key holds them.
[[nodiscard]] std::expected<vorelcore_crypto::keys::SigningKey, std::string> signing_key_from_hex(
    std::string_view seed_hex);

// The public key a --pubkey names: parse_hex32's errors, then the key
// library's display text for bytes that are not an Ed25519 public key.
[[nodiscard]] std::expected<vorelcore_crypto::keys::VerifyingKey, std::string> verifying_key_from_hex(
    std::string_view pubkey_hex);

// The public key held in the file at `path` (64 hex digits, one trailing
// newline allowed): "reading {path}: {why}" for the file, and for its
// contents the same refusals as verifying_key_from_hex.
[[nodiscard]] std::expected<vorelcore_crypto::keys::VerifyingKey, std::string> verifying_key_from_file(
    const std::filesystem::path& path);

}  // namespace razavovivodidi
