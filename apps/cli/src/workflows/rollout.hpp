#pragma once
// A plan rolled out over the hosts of a hosts file, one host after another
// in the file's order: each host runs every step of the plan through its
// own adapter, and the first host where a step fails stops the rollout, so
// later hosts are never contacted. The run as a whole records each step
// once (failed when it failed on a host, otherwise as the last host that
// ran it reported it); what happened on each host goes into the run's
// `hosts` member.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_result.hpp"
#include "progress_display.hpp"
#include "run_loop.hpp"
#include "voreldeploy_adapters/hosts.hpp"

namespace razavovivodidi::workflows {

// Reads the hosts file at `path`; a relative `identity_file` is taken next
// to it.
[[nodiscard]] std::expected<voreldeploy_adapters::hosts::HostsFile, std::string> read_hosts(
    const std::filesystem::path& path);

// Reads the hosts file at `path` for `target`, which must be a
// vorel_os_node target whose endpoint the file is for. A relative
// `identity_file` is taken next to the hosts file.
[[nodiscard]] std::expected<voreldeploy_adapters::hosts::HostsFile, std::string> load_hosts(
    const std::filesystem::path& path, const voreldeploy_contracts::target::DeployTarget& target);

// One host of a rollout and the adapter that reaches it.
struct RolloutHost {
    vorelcore_contracts::ids::Slug name;
    std::unique_ptr<voreldeploy_adapters::TargetAdapter> adapter;
};

// One remote-host adapter per host of the file, in its order. Nothing is
// contacted yet.
std::vector<RolloutHost> remote_hosts(const voreldeploy_adapters::hosts::HostsFile& file);

struct RolloutSetup {
    std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps;
    const voreldeploy_contracts::target::DeployTarget& target;
    std::span<RolloutHost> hosts;
    const FindArtifact& find_artifact;
    const vorelcore_crypto::keys::SigningKey& key;  // signs the run's transitions
    voreldeploy_adapters::ProgressObserver* progress = nullptr;  // told how a long step is going
};

// Rolls the plan out host by host, then records the run as a whole and
// verifies its chain, reporting to `observer` as execute_plan does. Every
// artifact the plan names is looked up before any host is contacted.
[[nodiscard]] CommandResult execute_rollout(voreldeploy_contracts::run::DeploymentRun& run, const RolloutSetup& setup,
                                            RunObserver& observer, const RecordStepOutcome& record);
[[nodiscard]] CommandResult execute_rollout(voreldeploy_contracts::run::DeploymentRun& run, const RolloutSetup& setup,
                                            RunObserver& observer);

// Where `run start` and `rollback execute` send a started run: the hosts of
// a hosts file when one was read, otherwise the local directory `root_dir`.
struct Destination {
    const std::optional<voreldeploy_adapters::hosts::HostsFile>& hosts;
    const std::filesystem::path& root_dir;
};
[[nodiscard]] CommandResult deploy(voreldeploy_contracts::run::DeploymentRun& run,
                                   std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps,
                                   const voreldeploy_contracts::target::DeployTarget& target,
                                   const Destination& destination, const FindArtifact& find_artifact,
                                   const vorelcore_crypto::keys::SigningKey& key, RunObserver& observer,
                                   ProgressDisplay* progress = nullptr);

// The hosts file at `path` when one was given (see load_hosts).
[[nodiscard]] std::expected<std::optional<voreldeploy_adapters::hosts::HostsFile>, std::string> load_hosts_if_given(
    const std::optional<std::filesystem::path>& path, const voreldeploy_contracts::target::DeployTarget& target);

}  // namespace razavovivodidi::workflows
