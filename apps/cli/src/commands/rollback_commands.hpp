#pragma once
// `rollback plan`, `rollback approve`, `rollback execute`: a rollback goes
// through the same three stages as a forward deployment — drafted between
// two releases the current one declared compatible, cleared by the same
// gate under its own action, and run by the same engine and adapter.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "command_result.hpp"
#include "policy_service.hpp"
#include "voreldeploy_contracts/environment.hpp"

namespace razavovivodidi::workflows {
class ProgressDisplay;
}

namespace razavovivodidi::commands {

struct RollbackPlanArgs {
    std::filesystem::path from;
    std::filesystem::path to;
    std::string environment_id;
    voreldeploy_contracts::environment::EnvironmentType environment_type =
        voreldeploy_contracts::environment::EnvironmentType::Development;
    std::string reason;
    std::string created_by;
    std::filesystem::path out;
    bool operator==(const RollbackPlanArgs&) const = default;
};
struct RollbackApproveArgs {
    std::filesystem::path input;
    std::filesystem::path policy_input;
    policy_service::RulesetSourceOptions source{};
    std::optional<std::filesystem::path> approval{};
    std::filesystem::path out;
    // Sign the cleared rollback plan's promotion attestation with the seed
    // in this file, over the signed manifest of the release returned to and
    // the key it verifies with (the three come together).
    std::optional<std::filesystem::path> attest_seed_file{};
    std::optional<std::filesystem::path> manifest{};
    std::optional<std::string> pubkey{};
    bool operator==(const RollbackApproveArgs&) const = default;
};
struct RollbackExecuteArgs {
    std::filesystem::path input;
    std::filesystem::path to;
    std::string created_by;
    std::optional<std::string> seed;
    std::filesystem::path target;
    std::filesystem::path root_dir;
    std::filesystem::path artifacts;
    std::optional<std::filesystem::path> out_plan{};
    std::optional<std::filesystem::path> out_run{};
    std::optional<std::filesystem::path> out_rollback{};
    // The hosts of a vorel_os_node target, in place of root_dir.
    std::optional<std::filesystem::path> hosts{};
    std::optional<std::filesystem::path> seed_file{};  // exactly one of seed, seed_file
    // Run only a rollback plan whose promotion attestation a signer of this
    // trust store made, over the release `to` names.
    std::optional<std::filesystem::path> attestation_trust_store{};
    bool operator==(const RollbackExecuteArgs&) const = default;
};

[[nodiscard]] CommandResult rollback_plan(const RollbackPlanArgs& args, std::ostream& out);
[[nodiscard]] CommandResult rollback_approve(const RollbackApproveArgs& args, std::ostream& out);
// The progress of a long step is shown on `progress` when one is given.
[[nodiscard]] CommandResult rollback_execute(const RollbackExecuteArgs& args, std::ostream& out,
                             workflows::ProgressDisplay* progress = nullptr);

}  // namespace razavovivodidi::commands
