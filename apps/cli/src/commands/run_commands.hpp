#pragma once
// `run start`, `run verify` and `target verify-artifact`: a plan run for
// real against a local directory (or rolled out over the hosts of a hosts
// file), a written run checked by anyone holding its public key, and one
// artifact on disk re-verified on its own.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::workflows {
class ProgressDisplay;
}

namespace razavovivodidi::commands {

struct RunStartArgs {
    std::filesystem::path plan;
    std::optional<std::string> seed;
    std::filesystem::path target;
    std::filesystem::path root_dir;
    std::filesystem::path artifacts;
    std::optional<std::filesystem::path> out{};
    // The hosts of a vorel_os_node target, in place of root_dir.
    std::optional<std::filesystem::path> hosts{};
    std::optional<std::filesystem::path> seed_file{};  // exactly one of seed, seed_file
    // Run only a plan whose promotion attestation a signer of this trust
    // store made, over the release manifest at `manifest` (the two come
    // together).
    std::optional<std::filesystem::path> attestation_trust_store{};
    std::optional<std::filesystem::path> manifest{};
    bool operator==(const RunStartArgs&) const = default;
};
struct RunVerifyArgs {
    std::filesystem::path input;
    std::optional<std::string> pubkey{};                  // exactly one of pubkey, pubkey_file
    std::optional<std::filesystem::path> pubkey_file{};
    bool operator==(const RunVerifyArgs&) const = default;
};
struct TargetVerifyArtifactArgs {
    std::filesystem::path root_dir;
    std::filesystem::path artifacts;
    std::string artifact_id;
    // Verify on every host of a hosts file, in place of root_dir.
    std::optional<std::filesystem::path> hosts{};
    bool operator==(const TargetVerifyArtifactArgs&) const = default;
};

// The progress of a long step is shown on `progress` when one is given.
[[nodiscard]] CommandResult run_start(const RunStartArgs& args, std::ostream& out,
                             workflows::ProgressDisplay* progress = nullptr);

// Opens a sealed run (seal, chain, consistency) and prints
// "OK: run {id} verified — {status}, {n} transition(s), {m} step result(s), sealed by {signer}",
// ending ", ran under a promotion attestation signed by {key}" when its seal names one.
[[nodiscard]] CommandResult run_verify(const RunVerifyArgs& args, std::ostream& out);

[[nodiscard]] CommandResult target_verify_artifact(const TargetVerifyArtifactArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
