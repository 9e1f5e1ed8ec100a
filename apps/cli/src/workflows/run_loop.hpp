#pragma once
// The run loop: carries a started run through its steps. The engine decides
// what each outcome does to the run; the adapter is the only thing that
// touches the target; this loop stands between the two and reports each step
// to an observer as it goes. `run start`, `rollback execute` and the doctor
// all drive runs through it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "artifacts.hpp"
#include "command_result.hpp"
#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "voreldeploy_adapters/adapter.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/run.hpp"
#include "voreldeploy_contracts/target.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/error.hpp"

namespace razavovivodidi::workflows {

// A local-filesystem target record named `name` (also its endpoint), with
// no credentials ("none"), active, health unknown, fresh tenant, workspace
// and creator, created now. Only the adapter's request needs it; the
// directory itself is the adapter's root.
voreldeploy_contracts::target::DeployTarget local_target(const vorelcore_contracts::ids::Slug& name);

// "Applied", "Verified", "Skipped { reason: \"..\" }", "Failed { reason_redacted: \"..\" }".
std::string outcome_debug(const voreldeploy_contracts::run::StepOutcome& outcome);

// What an `ApplyArtifact` step needs besides the plan: the artifact's record
// and its bytes.
struct StepArtifact {
    const voreldeploy_contracts::artifact::ReleaseArtifact* artifact = nullptr;
    voreldeploy_adapters::ArtifactPayload payload;
};

// The artifact of an id, or nothing when none was supplied for it.
using FindArtifact = std::function<std::optional<StepArtifact>(const voreldeploy_contracts::ids::ArtifactId&)>;

// The artifacts of a bundle, their payloads streamed from their files. The
// bundle must outlive the lookup.
FindArtifact in_bundle(const artifacts::Bundle& bundle);

// The engine's step recorder (voreldeploy_engine::run::record_step_outcome
// in the program; a test may hand in one that misbehaves).
using RecordStepOutcome = std::function<std::expected<void, voreldeploy_engine::error::EngineError>(
    voreldeploy_contracts::run::DeploymentRun&, std::span<const voreldeploy_contracts::plan::DeploymentStepKind>,
    voreldeploy_contracts::run::StepOutcome, const vorelcore_crypto::keys::SigningKey&,
    const vorelcore_contracts::time::Timestamp&)>;

// Told what the loop does, as it does it. Every method does nothing unless
// overridden.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The target's outcome of step `index`, before the engine records it.
    virtual void step_done(std::uint64_t /*index*/, const voreldeploy_contracts::plan::DeploymentStepKind& /*step*/,
                           const voreldeploy_contracts::run::StepOutcome& /*outcome*/) {}
    // The run once the engine recorded a step's outcome.
    virtual void step_recorded(const voreldeploy_contracts::run::DeploymentRun& /*run*/) {}
    // No step is pending any more.
    virtual void run_finished(const voreldeploy_contracts::run::DeploymentRun& /*run*/) {}
    // The run's transitions verified as one signed chain.
    virtual void chain_verified(const voreldeploy_contracts::run::DeploymentRun& /*run*/) {}
};

// The report `run start` and `rollback execute` print:
//   "  step {i} [{label}] -> {outcome}", then "run {id} finished: {status}"
//   and "transition chain integrity: OK ({n} record(s), signed and chained via vorelcore-audit)".
class PrintedRunReport : public RunObserver {
public:
    explicit PrintedRunReport(std::ostream& out) : out_(out) {}
    void step_done(std::uint64_t index, const voreldeploy_contracts::plan::DeploymentStepKind& step,
                   const voreldeploy_contracts::run::StepOutcome& outcome) override;
    void run_finished(const voreldeploy_contracts::run::DeploymentRun& run) override;
    void chain_verified(const voreldeploy_contracts::run::DeploymentRun& run) override;

private:
    std::ostream& out_;
};

struct RunSetup {
    std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps;
    const voreldeploy_contracts::target::DeployTarget& target;
    voreldeploy_adapters::TargetAdapter& adapter;
    const FindArtifact& find_artifact;
    const vorelcore_crypto::keys::SigningKey& key;  // signs the run's transitions
    // Told how a long step proceeds; none by default.
    voreldeploy_adapters::ProgressObserver* progress = nullptr;
};

// Carries every pending step of a running run out through the adapter and
// records each outcome with `record`, then verifies the run's chain. An
// adapter error is a failed step, not an error of the loop. Errors: an
// artifact the lookup does not have ("no artifact bundle entry supplied for
// {id}"), a running run with no pending step, and the engine's refusals.
[[nodiscard]] CommandResult execute_plan(voreldeploy_contracts::run::DeploymentRun& run, const RunSetup& setup,
                                         RunObserver& observer, const RecordStepOutcome& record);

// The same with the real engine.
[[nodiscard]] CommandResult execute_plan(voreldeploy_contracts::run::DeploymentRun& run, const RunSetup& setup,
                                         RunObserver& observer);

// One step through the adapter, with the step's artifact when it names one.
// An adapter error is a failed step; the only error is an artifact the
// lookup does not have.
[[nodiscard]] std::expected<voreldeploy_contracts::run::StepOutcome, std::string> apply_step(
    voreldeploy_adapters::TargetAdapter& adapter, const voreldeploy_contracts::target::DeployTarget& target,
    const voreldeploy_contracts::plan::DeploymentStepKind& step, const FindArtifact& find_artifact,
    voreldeploy_adapters::ProgressObserver* progress = nullptr);

// The outcome of step `index` of a run.
using StepSource = std::function<std::expected<voreldeploy_contracts::run::StepOutcome, std::string>(
    std::uint64_t index, const voreldeploy_contracts::plan::DeploymentStepKind& step)>;

// The loop behind execute_plan, with the outcomes from `outcome_of`: each
// pending step's outcome reported and recorded in turn, then the chain
// verified.
[[nodiscard]] CommandResult record_steps(voreldeploy_contracts::run::DeploymentRun& run,
                                         std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps,
                                         const vorelcore_crypto::keys::SigningKey& key, RunObserver& observer,
                                         const RecordStepOutcome& record, const StepSource& outcome_of);

// Writes the run sealed with `key` (the key of its chain), naming the
// promotion attestation it ran under, if any.
[[nodiscard]] CommandResult write_sealed_run(
    const std::filesystem::path& path, const voreldeploy_contracts::run::DeploymentRun& run,
    const vorelcore_crypto::keys::SigningKey& key,
    std::optional<voreldeploy_engine::attestation::AttestationReference> ran_under);

// "no artifact bundle entry supplied for {id}"
std::string no_bundle_entry(const voreldeploy_contracts::ids::ArtifactId& id);

}  // namespace razavovivodidi::workflows
