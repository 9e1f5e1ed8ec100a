/*
 * Drives a deployment run against a local filesystem target, and checks one bundled artifact on
 * disk. run_start reads the plan, target, bundle and seed, starts a signed run, and hands it to
 * drive_run. drive_run sends each pending step to the adapter and records every outcome with the
 * same signing key. When the run stops being Running, drive_run checks the whole transition chain,
 * and only then can run_start write the run out. target_verify_artifact builds a throwaway target
 * and asks the adapter to verify a single artifact. outcome_debug supplies the one-line outcome
 * text that both commands print.
 */
#include "run_commands.hpp"

#include <iostream>

#include "hex.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_adapters/local_fs.hpp"
#include "voreldeploy_engine/run.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_adapters::local_fs::LocalFilesystemAdapter;
using voreldeploy_contracts::ids::ArtifactId;
using voreldeploy_contracts::plan::DeploymentPlan;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::run::RunStatus;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::target::DeployTarget;
namespace run = voreldeploy_contracts::run;

// Applied and Verified carry no data and print as their bare names; Skipped and Failed print their
// reason through debug_quoted inside a struct-like form.
std::string outcome_debug(const StepOutcome& outcome) {
    struct Debug {
        std::string operator()(const run::Applied&) const { return "Applied"; }
        std::string operator()(const run::Verified&) const { return "Verified"; }
        std::string operator()(const run::Skipped& s) const {
            return "Skipped { reason: " + vorelcore_error::debug_quoted(s.reason) + " }";
        }
        std::string operator()(const run::Failed& f) const {
            return "Failed { reason_redacted: " + vorelcore_error::debug_quoted(f.reason_redacted) + " }";
        }
    };
    return std::visit(Debug{}, outcome);
}

// Every id is freshly generated on each call, and the given name serves as both the name and the
// endpoint_ref; the dereference of Slug::parse assumes the literal "none" parses.
DeployTarget local_target(const vorelcore_contracts::ids::Slug& name) {
    DeployTarget target;
    target.id = voreldeploy_contracts::ids::TargetId::generate();
    target.tenant_id = vorelcore_contracts::ids::TenantId::generate();
    target.workspace_id = vorelcore_contracts::ids::WorkspaceId::generate();
    target.name = name;
    target.target_type = voreldeploy_contracts::target::TargetType::LocalFilesystem;
    target.endpoint_ref = name;
    target.credential_secret_ref = *vorelcore_contracts::ids::Slug::parse("none");
    target.status = voreldeploy_contracts::target::TargetStatus::Active;
    target.health_status = voreldeploy_contracts::target::TargetHealth::Unknown;
    target.created_by = vorelcore_contracts::ids::IdentityId::generate();
    target.created_at = Timestamp::now();
    return target;
}

namespace {

// The shared wording for an ApplyArtifact id that the bundle lacks, used by drive_run and
// target_verify_artifact alike.
std::string no_bundle_entry(const ArtifactId& id) { return "no artifact bundle entry supplied for " + id.to_string(); }

}  // namespace

CommandResult drive_run(run::DeploymentRun& run, const std::vector<DeploymentStepKind>& steps,
                        const DeployTarget& target, const artifacts::Bundle& bundle,
                        voreldeploy_adapters::TargetAdapter& adapter, const SigningKey& key) {
    // The loop only ends when record_step_outcome moves the run out of Running; current_step is
    // read afresh on each pass, so the recorded outcome decides which step comes next.
    while (run.status == RunStatus::Running) {
        const std::uint64_t i = run.current_step;
        // A Running run whose index has passed the last step is reported as an error instead of
        // indexing past the vector.
        if (i >= steps.size()) return std::unexpected("run has no pending step but is still Running");
        const DeploymentStepKind& step = steps[i];

        const voreldeploy_contracts::artifact::ReleaseArtifact* artifact = nullptr;
        std::optional<voreldeploy_adapters::ArtifactPayload> payload;
        // Only ApplyArtifact steps carry an artifact and a payload; every other step reaches the
        // adapter with both pointers null.
        if (const auto* apply = std::get_if<voreldeploy_contracts::plan::ApplyArtifact>(&step)) {
            const auto entry = bundle.find(apply->artifact_id);
            if (entry == bundle.end()) return std::unexpected(no_bundle_entry(apply->artifact_id));
            artifact = &entry->second.artifact;
            payload = voreldeploy_adapters::PayloadFile{entry->second.payload};
        }
        // The payload pointer points into the local optional, so it is valid only for the duration
        // of this call.
        auto applied = adapter.apply({target, step, artifact, payload ? &*payload : nullptr});
        // An adapter error does not abort the run: it becomes a Failed outcome carrying the
        // error's message, and is recorded and signed like any other outcome.
        StepOutcome outcome = applied ? std::move(*applied) : run::Failed{applied.error().message()};
        std::cout << "  step " << i << " [" << voreldeploy_contracts::plan::step_label(step) << "] -> "
                  << outcome_debug(outcome) << '\n'
                  << std::flush;
        // A failed record aborts the drive with its message; the run is left as
        // record_step_outcome left it.
        if (auto recorded = voreldeploy_engine::run::record_step_outcome(run, steps, std::move(outcome), key,
                                                                         Timestamp::now());
            !recorded) {
            return std::unexpected(recorded.error().message());
        }
    }
    std::cout << "run " << run.id.to_string() << " finished: " << vorelcore_json::display_name(run.status) << '\n'
              << std::flush;
    // Verification uses the public half of the key that signed every transition, so a finished run
    // still fails the command if its chain does not check out.
    if (auto intact = voreldeploy_engine::run::verify_run_integrity(run, key.verifying_key()); !intact) {
        return std::unexpected(intact.error().message());
    }
    std::cout << "transition chain integrity: OK (" << run.transitions.size()
              << " record(s), signed and chained via vorelcore-audit)\n"
              << std::flush;
    return {};
}

// The inputs are read in the order plan, target, bundle, seed, and the first failure is returned
// as is; nothing is started until all four have been read.
CommandResult run_start(const cli::RunStart& args) {
    auto plan = read_json<DeploymentPlan>(args.plan);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto target = read_json<DeployTarget>(args.target);
    if (!target) return std::unexpected(std::move(target.error()));
    auto bundle = artifacts::load_bundle(args.artifacts);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    auto signing_key = signing_key_from_hex(args.seed);
    if (!signing_key) return std::unexpected(std::move(signing_key.error()));
    const SigningKey& key = *signing_key;

    auto run = voreldeploy_engine::run::start(*plan, key, Timestamp::now());
    if (!run) return std::unexpected(run.error().message());
    std::cout << "run " << run->id.to_string() << " started for plan " << plan->id.to_string() << " ("
              << plan->steps.size() << " steps)\n"
              << std::flush;

    LocalFilesystemAdapter adapter(args.root_dir);
    // Any drive or integrity failure returns before --out is written, so a run document is only
    // saved after its chain has verified.
    if (auto driven = drive_run(*run, plan->steps, *target, *bundle, adapter, key); !driven) return driven;
    if (args.out) return write_json(*args.out, *run);
    return {};
}

CommandResult target_verify_artifact(const cli::TargetVerifyArtifact& args) {
    auto id = ArtifactId::parse(args.artifact_id);
    if (!id) return std::unexpected(id.error().message());
    auto bundle = artifacts::load_bundle(args.artifacts);
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    const auto entry = bundle->find(*id);
    if (entry == bundle->end()) return std::unexpected(no_bundle_entry(*id));

    // A target record only to give the adapter its request shape; it is
    // never written anywhere.
    const DeployTarget target = local_target(*vorelcore_contracts::ids::Slug::parse("verify-artifact-target"));

    const LocalFilesystemAdapter adapter(args.root_dir);
    const DeploymentStepKind step = voreldeploy_contracts::plan::ApplyArtifact{*id};
    // The request carries no payload; the adapter checks what already lies under root_dir against
    // the artifact's declared digest.
    auto outcome = adapter.verify({target, step, &entry->second.artifact});
    if (!outcome) return std::unexpected(outcome.error().message());
    if (std::holds_alternative<run::Verified>(*outcome)) {
        std::cout << "PASS: artifact " << id->to_string() << " on disk at "
                  << vorelcore_error::plain_or_quoted(args.root_dir.string())
                  << " matches its declared digest\n";
        return {};
    }
    // Failed prints its FAIL line on stdout and still returns an error, so the command's result
    // reports the failure as well.
    if (const auto* failed = std::get_if<run::Failed>(&*outcome)) {
        std::cout << "FAIL: artifact " << id->to_string() << " did not verify \u2014 "
                  << vorelcore_error::plain_or_quoted(failed->reason_redacted)
                  << '\n'
                  << std::flush;
        return std::unexpected("artifact " + id->to_string() + " failed digest verification");
    }
    // Any other outcome, such as Applied or Skipped, is an error that carries its debug text.
    return std::unexpected("unexpected verify outcome: " + outcome_debug(*outcome));
}

}  // namespace razavovivodidi::commands
