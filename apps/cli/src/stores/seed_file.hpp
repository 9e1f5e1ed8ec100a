#pragma once
// Signing keys that never sit on the command line: a seed file holds the
// 32-byte Ed25519 seed as 64 hexadecimal digits (one trailing newline
// allowed), readable and writable by its owner only. `--seed` (the hex on
// the command line, visible in `ps` and shell history) is still accepted;
// every command that signs takes exactly one of the two.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vorelcore_crypto/keys.hpp"

namespace razavovivodidi::seed_file {

// The key of the seed file at `path`. The file is opened without following
// a symbolic link and must be a regular file that group and others may
// neither read nor write; at most 66 bytes are read, and every copy of the
// text is wiped. Errors: "reading {path}: {why}" (the system's words, or
// "not a regular file", or the seed-text refusal), and the mode refusal
// "seed file {path} may be read or written by group or others (mode {mode}); it must be 0600".
[[nodiscard]] std::expected<vorelcore_crypto::keys::SigningKey, std::string> read_seed_file(
    const std::filesystem::path& path);

// The key of `--seed HEX` or `--seed-file PATH`, whichever was given (the
// command line lets exactly one through).
[[nodiscard]] std::expected<vorelcore_crypto::keys::SigningKey, std::string> signing_key(
    const std::optional<std::string>& seed_hex, const std::optional<std::filesystem::path>& seed_path);

// Writes a fresh seed to a new file with mode 0600 and returns its key.
// Nothing at `path` is ever replaced: "refusing to replace existing file
// {path}: it may hold the only copy of a signing key — move it away first".
[[nodiscard]] std::expected<vorelcore_crypto::keys::SigningKey, std::string> create_seed_file(
    const std::filesystem::path& path);

// The refusal of a key file writer whose target name is taken.
std::string refusing_to_replace(const std::filesystem::path& path);

}  // namespace razavovivodidi::seed_file
