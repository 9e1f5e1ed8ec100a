#include "vorelcore_crypto/sign.hpp"

#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_error/text.hpp"

namespace vorelcore_crypto::sign {

namespace {

// A character starts at `index` unless the byte there continues a UTF-8
// sequence; both ends of the text are boundaries.
bool is_char_boundary(std::string_view text, std::size_t index) {
    if (index == 0 || index >= text.size()) return true;
    return (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

}  // namespace

std::expected<Signature, vorelcore_error::CoreError> Signature::from_hex(std::string_view text) {
    using vorelcore_error::CoreError;
    auto bytes = vorelcore_contracts::hex::decode_array<kSize>(text);
    if (!bytes) {
        if (bytes.error().kind == vorelcore_contracts::hex::DecodeFault::Kind::Length) {
            return std::unexpected(CoreError::validation("ed25519 signature must be 128 hex characters, got " +
                                                         std::to_string(text.size())));
        }
        // Every pair before this one was two ASCII digits, so this is the
        // first pair that is wrong in either way.
        const std::size_t at = bytes.error().offset;
        if (!is_char_boundary(text, at) || !is_char_boundary(text, at + 2)) {
            return std::unexpected(CoreError::validation("signature is not ASCII"));
        }
        return std::unexpected(
            CoreError::validation("invalid hex in signature: " + vorelcore_error::debug_quoted(text.substr(at, 2))));
    }
    return Signature(*bytes);
}

std::string Signature::to_hex() const { return vorelcore_contracts::hex::encode(bytes_); }

std::ostream& operator<<(std::ostream& out, const Signature& signature) { return out << signature.to_hex(); }

}  // namespace vorelcore_crypto::sign
