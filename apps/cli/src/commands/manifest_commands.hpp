#pragma once
// The release-signing commands: `keygen`, `manifest sign`, `manifest verify`.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct KeygenArgs {
    std::optional<std::filesystem::path> seed_file{};  // write the seed here instead of printing it
    bool operator==(const KeygenArgs&) const = default;
};
struct ManifestSignArgs {
    std::filesystem::path input;
    std::optional<std::string> seed;
    std::filesystem::path out;
    std::optional<std::filesystem::path> seed_file{};  // exactly one of seed, seed_file
    bool operator==(const ManifestSignArgs&) const = default;
};
struct ManifestVerifyArgs {
    std::filesystem::path input;
    std::string pubkey;
    bool operator==(const ManifestVerifyArgs&) const = default;
};

// Prints a fresh key pair; with a seed file, writes the seed there (a new
// file, mode 0600) and prints only the public key.
[[nodiscard]] CommandResult keygen(const KeygenArgs& args, std::ostream& out);
[[nodiscard]] CommandResult manifest_sign(const ManifestSignArgs& args, std::ostream& out);
[[nodiscard]] CommandResult manifest_verify(const ManifestVerifyArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
