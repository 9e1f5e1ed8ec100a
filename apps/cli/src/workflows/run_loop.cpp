/*
 * Carries a Running run through its steps. record_steps gets each step's outcome from a
 * StepSource, reports it to the observer, then hands it to the recorder, and repeats until the
 * run's status leaves Running. It then verifies the signed transition chain. execute_plan uses
 * apply_step as that source: it looks up the step's artifact through a FindArtifact, such as the
 * one in_bundle builds, and calls the adapter. PrintedRunReport writes each observer event to a
 * stream, flushing every line. write_sealed_run seals a finished run and writes it as pretty JSON.
 */
#include "run_loop.hpp"

#include <utility>

#include "document_io.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_json/write.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_engine/run.hpp"

namespace razavovivodidi::workflows {

using vorelcore_contracts::time::Timestamp;
using voreldeploy_contracts::ids::ArtifactId;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::run::DeploymentRun;
using voreldeploy_contracts::run::RunStatus;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::target::DeployTarget;
namespace run_contract = voreldeploy_contracts::run;

std::string outcome_debug(const StepOutcome& outcome) {
    struct Debug {
        std::string operator()(const run_contract::Applied&) const { return "Applied"; }
        std::string operator()(const run_contract::Verified&) const { return "Verified"; }
        std::string operator()(const run_contract::Skipped& s) const {
            return "Skipped { reason: " + vorelcore_error::debug_quoted(s.reason) + " }";
        }
        std::string operator()(const run_contract::Failed& f) const {
            return "Failed { reason_redacted: " + vorelcore_error::debug_quoted(f.reason_redacted) + " }";
        }
    };
    // std::visit calls the Debug overload for whichever alternative the outcome holds; only
    // Skipped and Failed carry a reason, printed through debug_quoted.
    return std::visit(Debug{}, outcome);
}

DeployTarget local_target(const vorelcore_contracts::ids::Slug& name) {
    DeployTarget target;
    target.id = voreldeploy_contracts::ids::TargetId::generate();
    target.tenant_id = vorelcore_contracts::ids::TenantId::generate();
    target.workspace_id = vorelcore_contracts::ids::WorkspaceId::generate();
    target.name = name;
    target.target_type = voreldeploy_contracts::target::TargetType::LocalFilesystem;
    target.endpoint_ref = name;
    // The optional from parse is dereferenced directly, so this relies on "none" parsing as a
    // slug.
    target.credential_secret_ref = *vorelcore_contracts::ids::Slug::parse("none");
    target.status = voreldeploy_contracts::target::TargetStatus::Active;
    target.health_status = voreldeploy_contracts::target::TargetHealth::Unknown;
    target.created_by = vorelcore_contracts::ids::IdentityId::generate();
    target.created_at = Timestamp::now();
    return target;
}

std::string no_bundle_entry(const ArtifactId& id) { return "no artifact bundle entry supplied for " + id.to_string(); }

FindArtifact in_bundle(const artifacts::Bundle& bundle) {
    // The bundle is captured by reference, and the StepArtifact built here points into the
    // bundle's entry.
    return [&bundle](const ArtifactId& id) -> std::optional<StepArtifact> {
        const auto entry = bundle.find(id);
        if (entry == bundle.end()) return std::nullopt;
        // The payload is a PayloadFile of the entry's payload, so the adapter reads the bytes from
        // that file rather than from memory.
        return StepArtifact{&entry->second.artifact, voreldeploy_adapters::PayloadFile{entry->second.payload}};
    };
}

void PrintedRunReport::step_done(std::uint64_t index, const DeploymentStepKind& step, const StepOutcome& outcome) {
    out_ << "  step " << index << " [" << voreldeploy_contracts::plan::step_label(step) << "] -> "
         << outcome_debug(outcome) << '\n'
         << std::flush;
}

void PrintedRunReport::run_finished(const DeploymentRun& run) {
    out_ << "run " << run.id.to_string() << " finished: " << vorelcore_json::display_name(run.status) << '\n'
         << std::flush;
}

void PrintedRunReport::chain_verified(const DeploymentRun& run) {
    out_ << "transition chain integrity: OK (" << run.transitions.size()
         << " record(s), signed and chained via vorelcore-audit)\n"
         << std::flush;
}

std::expected<StepOutcome, std::string> apply_step(voreldeploy_adapters::TargetAdapter& adapter,
                                                   const DeployTarget& target, const DeploymentStepKind& step,
                                                   const FindArtifact& find_artifact,
                                                   voreldeploy_adapters::ProgressObserver* progress) {
    std::optional<StepArtifact> artifact;
    // Only ApplyArtifact steps name an artifact; every other step reaches the adapter with a null
    // artifact and a null payload.
    if (const auto* apply = std::get_if<voreldeploy_contracts::plan::ApplyArtifact>(&step)) {
        artifact = find_artifact(apply->artifact_id);
        // A missing artifact stops the whole loop as an error, unlike an adapter error, which
        // becomes a step outcome.
        if (!artifact) return std::unexpected(no_bundle_entry(apply->artifact_id));
    }
    auto applied =
        adapter.apply({target, step, artifact ? artifact->artifact : nullptr, artifact ? &artifact->payload : nullptr,
                       progress});
    // An adapter error turns into a Failed outcome carrying its message, so the engine still
    // records the step.
    return applied ? std::move(*applied) : run_contract::Failed{applied.error().message()};
}

CommandResult record_steps(DeploymentRun& run, std::span<const DeploymentStepKind> steps,
                           const vorelcore_crypto::keys::SigningKey& key, RunObserver& observer,
                           const RecordStepOutcome& record, const StepSource& outcome_of) {
    // The status is re-read after every record, so the loop ends only when the recorder takes the
    // run out of Running.
    while (run.status == RunStatus::Running) {
        const std::uint64_t i = run.current_step;
        // This guards steps[i]: with 3 steps and current_step 3 while still Running, it returns
        // this error instead of reading past the span.
        if (i >= steps.size()) return std::unexpected("run has no pending step but is still Running");
        VOREL_ASSIGN_OR_RETURN(StepOutcome outcome, outcome_of(i, steps[i]));
        // The observer sees the outcome before it is recorded, so a step the engine refuses has
        // still been reported.
        observer.step_done(i, steps[i], outcome);
        // A refusal from the recorder ends the loop with that error, before step_recorded is
        // called.
        VOREL_TRY(as_text(record(run, steps, std::move(outcome), key, Timestamp::now())));
        observer.step_recorded(run);
    }
    observer.run_finished(run);
    // Verification runs after run_finished, so the finished line is printed even when the chain
    // check then fails.
    VOREL_TRY(as_text(voreldeploy_engine::run::verify_run_integrity(run, key.verifying_key())));
    observer.chain_verified(run);
    return {};
}

CommandResult execute_plan(DeploymentRun& run, const RunSetup& setup, RunObserver& observer,
                           const RecordStepOutcome& record) {
    return record_steps(run, setup.steps, setup.key, observer, record,
                        [&](std::uint64_t, const DeploymentStepKind& step) {
                            return apply_step(setup.adapter, setup.target, step, setup.find_artifact, setup.progress);
                        });
}

CommandResult execute_plan(DeploymentRun& run, const RunSetup& setup, RunObserver& observer) {
    // The real engine recorder; tests use the other overload to pass their own.
    return execute_plan(run, setup, observer, voreldeploy_engine::run::record_step_outcome);
}

CommandResult write_sealed_run(const std::filesystem::path& path, const DeploymentRun& run,
                               const vorelcore_crypto::keys::SigningKey& key,
                               std::optional<voreldeploy_engine::attestation::AttestationReference> ran_under) {
    // If sealing fails, the function returns before the file is written.
    VOREL_ASSIGN_OR_RETURN(const auto sealed,
                           as_text(voreldeploy_engine::run::seal_run(run, key, std::move(ran_under))));
    return write_file(path, vorelcore_json::write_pretty(sealed));
}

}  // namespace razavovivodidi::workflows
