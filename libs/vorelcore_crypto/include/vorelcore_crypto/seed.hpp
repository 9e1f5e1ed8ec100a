#pragma once
// The text of a seed file: the 32-byte Ed25519 seed as 64 hexadecimal digits
// (either case), optionally followed by one newline, and nothing else. The
// program reads the file (a bounded read of a regular file) and checks its
// mode with `check_seed_file_mode` before it hands the text here; the seed
// goes straight into a SigningKey and every copy is wiped.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_error/variant_error.hpp"

namespace vorelcore_crypto::seed {

// The length a seed file may have at most: 64 digits and one newline.
inline constexpr std::size_t kMaxSeedFileSize = 2 * keys::SigningKey::kSeedSize + 1;

// "seed file must hold 64 hexadecimal digits and at most one trailing newline, found {bytes} bytes"
struct SeedFileLength {
    std::size_t bytes;
    friend bool operator==(const SeedFileLength&, const SeedFileLength&) = default;
};
// "seed file holds a character that is not a hexadecimal digit at byte {offset}"
// (the offending byte itself is never shown: it is part of a secret)
struct SeedFileDigit {
    std::size_t offset;
    friend bool operator==(const SeedFileDigit&, const SeedFileDigit&) = default;
};
// "seed file {path} may be read or written by group or others (mode {mode}); it must be 0600"
// `path` as the program shows paths, `mode` the permission bits as four octal digits.
struct SeedFileMode {
    std::string path;
    std::string mode;
    friend bool operator==(const SeedFileMode&, const SeedFileMode&) = default;
};

class SeedFileError : public vorelcore_error::VariantError<SeedFileError, SeedFileLength, SeedFileDigit, SeedFileMode> {
public:
    using VariantError::VariantError;
    std::string message() const;
    friend bool operator==(const SeedFileError&, const SeedFileError&) = default;
};

// The signing key of a seed file's contents.
[[nodiscard]] std::expected<keys::SigningKey, SeedFileError> signing_key_from_seed_text(std::string_view text);

// Refuses permission bits that let group or others read or write the file
// (mode & 0066), as ssh refuses such private keys. `shown_path` is the path
// as the caller prints it; only the permission bits of `mode` are shown.
[[nodiscard]] std::expected<void, SeedFileError> check_seed_file_mode(std::string_view shown_path, unsigned mode);

}  // namespace vorelcore_crypto::seed
