/*
 * Loads hosts files and sends a plan's steps either over the listed hosts or into a local
 * directory. deploy picks the destination: with hosts it builds one remote adapter per host and
 * calls execute_rollout, otherwise it runs the plan through a local filesystem adapter.
 * execute_rollout runs each host through every step in order and stops at the first failure. It
 * then hands the per-host outcomes to record_steps, which records one outcome per step for the run
 * as a whole.
 */
#include "rollout.hpp"

#include <optional>
#include <utility>

#include "document_io.hpp"
#include "error_text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_adapters/local_fs.hpp"
#include "voreldeploy_adapters/remote_host.hpp"
#include "voreldeploy_engine/run.hpp"

namespace razavovivodidi::workflows {

using vorelcore_contracts::time::Timestamp;
using voreldeploy_adapters::hosts::HostsFile;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::run::DeploymentRun;
using voreldeploy_contracts::run::HostRollout;
using voreldeploy_contracts::run::HostStatus;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::target::DeployTarget;
using voreldeploy_contracts::target::TargetType;

std::expected<HostsFile, std::string> read_hosts(const std::filesystem::path& path) {
    VOREL_ASSIGN_OR_RETURN(HostsFile file, read_json<HostsFile>(path));
    for (auto& host : file.hosts) {
        // The stored identity_file is replaced in place by the path beside gives for the hosts
        // file, so later readers need not know where the file was.
        if (host.identity_file) host.identity_file = beside(path, *host.identity_file).string();
    }
    return file;
}

std::expected<HostsFile, std::string> load_hosts(const std::filesystem::path& path, const DeployTarget& target) {
    // The target type is checked before the file is read, so a wrong target is refused without
    // opening the file.
    if (target.target_type != TargetType::VorelOsNode) {
        return std::unexpected(std::string("a hosts file (--hosts) serves only vorel_os_node targets, and this target is ") +
                               std::string(vorelcore_json::display_name(target.target_type)));
    }
    VOREL_ASSIGN_OR_RETURN(HostsFile file, read_hosts(path));
    VOREL_TRY(as_text(voreldeploy_adapters::hosts::check_endpoint(file, target)));
    return file;
}

std::expected<std::optional<HostsFile>, std::string> load_hosts_if_given(const std::optional<std::filesystem::path>& path,
                                                                         const DeployTarget& target) {
    if (!path) return std::nullopt;
    VOREL_ASSIGN_OR_RETURN(HostsFile file, load_hosts(*path, target));
    return file;
}

std::vector<RolloutHost> remote_hosts(const HostsFile& file) {
    std::vector<RolloutHost> out;
    for (const auto& host : file.hosts) {
        out.push_back({host.name, std::make_unique<voreldeploy_adapters::remote_host::RemoteHostAdapter>(host)});
    }
    return out;
}

CommandResult execute_rollout(DeploymentRun& run, const RolloutSetup& setup, RunObserver& observer,
                              const RecordStepOutcome& record) {
    // Every ApplyArtifact step's artifact is looked up before anything else, so a missing bundle
    // entry fails the command with no host contacted and run.hosts left untouched.
    for (const DeploymentStepKind& step : setup.steps) {
        const auto* apply = std::get_if<voreldeploy_contracts::plan::ApplyArtifact>(&step);
        if (apply != nullptr && !setup.find_artifact(apply->artifact_id)) {
            return std::unexpected(no_bundle_entry(apply->artifact_id));
        }
    }

    run.hosts.clear();
    // Each host starts as NotReached, so hosts after a failure keep that status and an empty step
    // list.
    for (const RolloutHost& host : setup.hosts) run.hosts.push_back(HostRollout{host.name, HostStatus::NotReached, {}});
    for (std::size_t h = 0; h < setup.hosts.size(); ++h) {
        HostRollout& result = run.hosts[h];
        // A host is marked Succeeded up front and is demoted to Failed at its first failed step;
        // no later step runs on that host.
        result.status = HostStatus::Succeeded;
        for (std::size_t i = 0; i < setup.steps.size(); ++i) {
            const Timestamp started = Timestamp::now();
            // An adapter error, unlike a Failed outcome, returns from the whole command at once,
            // before record_steps is called.
            VOREL_ASSIGN_OR_RETURN(StepOutcome outcome, apply_step(*setup.hosts[h].adapter, setup.target,
                                                                   setup.steps[i], setup.find_artifact, setup.progress));
            const bool failed = std::holds_alternative<voreldeploy_contracts::run::Failed>(outcome);
            result.steps.push_back({i, std::string(voreldeploy_contracts::plan::step_label(setup.steps[i])),
                                    std::move(outcome), started, Timestamp::now()});
            if (failed) {
                result.status = HostStatus::Failed;
                break;
            }
        }
        if (result.status == HostStatus::Failed) break;
    }

    // Only the last host reached can have failed, and only at its last
    // step; so each step of the run has the outcome of the last host that
    // ran it.
    return record_steps(run, setup.steps, setup.key, observer, record,
                        [&run](std::uint64_t i, const DeploymentStepKind&) -> std::expected<StepOutcome, std::string> {
                            // Take three hosts where the second fails at step 2: steps 0 to 2 take
                            // the second host's outcomes, while step 3 takes the first host's,
                            // since only it ran that step.
                            const StepOutcome* outcome = nullptr;
                            for (const HostRollout& host : run.hosts) {
                                if (i < host.steps.size()) outcome = &host.steps[i].outcome;
                            }
                            // Happens when no host ran step i, as with an empty hosts list.
                            if (outcome == nullptr) return std::unexpected("no host ran step " + std::to_string(i));
                            return *outcome;
                        });
}

CommandResult execute_rollout(DeploymentRun& run, const RolloutSetup& setup, RunObserver& observer) {
    // This overload records each step with the engine's record_step_outcome; the other lets a
    // caller supply its own recorder.
    return execute_rollout(run, setup, observer, voreldeploy_engine::run::record_step_outcome);
}

CommandResult deploy(DeploymentRun& run, std::span<const DeploymentStepKind> steps, const DeployTarget& target,
                     const Destination& destination, const FindArtifact& find_artifact,
                     const vorelcore_crypto::keys::SigningKey& key, RunObserver& observer, ProgressDisplay* progress) {
    // With a display, it is told first, so its line is gone before a report line.
    std::optional<BothObservers> both;
    // `both` lives in this frame, so `shown` stays valid for the calls below; without a display
    // the observer is used directly.
    RunObserver& shown = progress != nullptr ? both.emplace(*progress, observer) : observer;
    if (destination.hosts) {
        std::vector<RolloutHost> hosts = remote_hosts(*destination.hosts);
        return execute_rollout(run, {steps, target, hosts, find_artifact, key, progress}, shown);
    }
    // Without a hosts file the steps run once, through an adapter rooted at destination.root_dir.
    voreldeploy_adapters::local_fs::LocalFilesystemAdapter adapter(destination.root_dir);
    return execute_plan(run, {steps, target, adapter, find_artifact, key, progress}, shown);
}

}  // namespace razavovivodidi::workflows
