#pragma once
// The release-signing commands: `keygen`, `manifest sign`, `manifest verify`.
#include <filesystem>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct KeygenArgs {
    bool operator==(const KeygenArgs&) const = default;
};
struct ManifestSignArgs {
    std::filesystem::path input;
    std::string seed;
    std::filesystem::path out;
    bool operator==(const ManifestSignArgs&) const = default;
};
struct ManifestVerifyArgs {
    std::filesystem::path input;
    std::string pubkey;
    bool operator==(const ManifestVerifyArgs&) const = default;
};

// Prints a fresh throw-away key pair; nothing is written to disk.
[[nodiscard]] CommandResult keygen(const KeygenArgs& args, std::ostream& out);
[[nodiscard]] CommandResult manifest_sign(const ManifestSignArgs& args, std::ostream& out);
[[nodiscard]] CommandResult manifest_verify(const ManifestVerifyArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
