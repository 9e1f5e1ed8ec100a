/*
 * Implements the three rollback commands, each reading and parsing its inputs first and returning
 * the first error through the error macros. rollback_plan drafts a plan between two release
 * manifests and writes it. rollback_approve sends a plan through workflows::promote, with an
 * attester only when an attestation seed is given. rollback_execute builds a deployment plan from
 * the rollback plan and starts a signed run. It then deploys that run and sets the rollback's
 * final status from the run's. Output files are written only after the deploy and the status
 * checks have passed.
 */
#include "rollback_commands.hpp"

#include <utility>

#include "artifacts.hpp"
#include "document_io.hpp"
#include "gate.hpp"
#include "hex.hpp"
#include "progress_display.hpp"
#include "promotion_attestation.hpp"
#include "rollout.hpp"
#include "seed_file.hpp"
#include "run_loop.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/manifest.hpp"
#include "voreldeploy_engine/rollback.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::ids::IdentityId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_contracts::ids::EnvironmentId;
using voreldeploy_contracts::manifest::ReleaseManifest;
using voreldeploy_contracts::rollback::RollbackPlan;
using voreldeploy_contracts::rollback::RollbackStatus;
using voreldeploy_contracts::run::RunStatus;
namespace engine = voreldeploy_engine;

CommandResult rollback_plan(const RollbackPlanArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto from, read_json<ReleaseManifest>(args.from));
    VOREL_ASSIGN_OR_RETURN(const auto to, read_json<ReleaseManifest>(args.to));
    VOREL_ASSIGN_OR_RETURN(const auto environment_id,
                           as_text(EnvironmentId::parse(args.environment_id)));
    VOREL_ASSIGN_OR_RETURN(const auto created_by, as_text(IdentityId::parse(args.created_by)));

    VOREL_ASSIGN_OR_RETURN(const auto plan,
                           as_text(engine::rollback::draft_rollback_plan(from, to, environment_id, args.environment_type,
                                                                 args.reason, created_by, Timestamp::now())));
    // The confirmation line is printed before the file is written, so a failing write still leaves
    // this line on the output.
    out << "rollback plan " << plan.id.to_string() << " created ("
        << vorelcore_error::plain_or_quoted(from.release_version) << " -> "
        << vorelcore_error::plain_or_quoted(to.release_version) << ")\n"
        << std::flush;
    return write_json(args.out, plan);
}

CommandResult rollback_approve(const RollbackApproveArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(auto plan, read_json<RollbackPlan>(args.input));
    // Without an attestation seed, the manifest and pubkey flags are never read, and the gate runs
    // with no attester.
    if (!args.attest_seed_file) {
        return workflows::promote(plan, {args.policy_input, args.source, args.approval}, args.out, Timestamp::now(),
                                  out);
    }
    // Attested: the release returned to is verified, and must be the one
    // the rollback plan names, before the gate is asked.
    if (!args.manifest || !args.pubkey) {
        // Both flags are checked only on this path; given without the seed, they are ignored.
        return std::unexpected(std::string("--attest-seed-file requires --manifest and --pubkey"));
    }
    VOREL_ASSIGN_OR_RETURN(const auto envelope, read_json<engine::manifest::SignedManifest>(*args.manifest));
    VOREL_ASSIGN_OR_RETURN(const auto release_key, verifying_key_from_hex(*args.pubkey));
    VOREL_ASSIGN_OR_RETURN(const SigningKey attest_key, seed_file::read_seed_file(*args.attest_seed_file));
    // The same instant is passed to manifest verification and to the gate, so both judge expiry at
    // one moment.
    const Timestamp now = Timestamp::now();
    VOREL_ASSIGN_OR_RETURN(auto verified, as_text(engine::manifest::verify_manifest(envelope, release_key, now)));
    // The release check runs before attested_release takes ownership of the verified manifest,
    // which is moved and cannot be used afterwards.
    VOREL_TRY(as_text(engine::attestation::check_plan_release(plan, *verified)));
    VOREL_ASSIGN_OR_RETURN(const auto release, workflows::attested_release(envelope, std::move(verified)));
    // The attester is a local, and promote receives its address, which stays valid only for that
    // call.
    const workflows::Attester attester{attest_key, release};
    return workflows::promote(plan, {args.policy_input, args.source, args.approval, &attester}, args.out, now, out);
}

CommandResult rollback_execute(const RollbackExecuteArgs& args, std::ostream& out,
                               workflows::ProgressDisplay* progress) {
    // The value as read, and not the parsed plan, is what open_attested checks.
    VOREL_ASSIGN_OR_RETURN(auto read, read_json_as_written<RollbackPlan>(args.input));
    RollbackPlan rollback = std::move(read.document);
    VOREL_ASSIGN_OR_RETURN(const auto manifest, read_json<ReleaseManifest>(args.to));
    VOREL_ASSIGN_OR_RETURN(const auto created_by, as_text(IdentityId::parse(args.created_by)));
    VOREL_ASSIGN_OR_RETURN(const auto target, read_json<voreldeploy_contracts::target::DeployTarget>(args.target));
    VOREL_ASSIGN_OR_RETURN(const auto bundle, artifacts::load_bundle(args.artifacts));
    VOREL_ASSIGN_OR_RETURN(const SigningKey key, seed_file::signing_key(args.seed, args.seed_file));
    VOREL_ASSIGN_OR_RETURN(const auto hosts, workflows::load_hosts_if_given(args.hosts, target));

    std::optional<engine::attestation::VerifiedAttestation> attested;
    if (args.attestation_trust_store) {
        VOREL_ASSIGN_OR_RETURN(attested,
                               workflows::open_attested(read.value, engine::attestation::AttestedDocument::RollbackPlan,
                                                        *args.attestation_trust_store, manifest));
    }

    const Timestamp now = Timestamp::now();
    // The derived deployment plan and the run started below share one timestamp.
    VOREL_ASSIGN_OR_RETURN(const auto derived,
                           as_text(engine::rollback::build_rollback_deployment_plan(rollback, manifest, created_by, now)));
    if (attested) {
        // Only an attested execution checks that every artifact the derived steps apply belongs to
        // the `to` release.
        VOREL_TRY(as_text(engine::attestation::check_artifacts_in_release(derived.steps, manifest)));
        workflows::print_attestation(*attested, *args.attestation_trust_store, out);
    }
    VOREL_ASSIGN_OR_RETURN(auto run, as_text(engine::rollback::start_execution(rollback, derived, key, now)));
    out << "rollback " << rollback.id.to_string() << " executing as run " << run.id.to_string() << '\n'
        << std::flush;

    workflows::PrintedRunReport report(out);
    const workflows::FindArtifact find = workflows::in_bundle(bundle);
    VOREL_TRY(workflows::deploy(run, derived.steps, target, {hosts, args.root_dir}, find, key, report, progress));

    const Timestamp finished = Timestamp::now();
    // After the deploy, the rollback must still be Executing. The run must also have left Running,
    // Queued and WaitingApproval, and one still in those states is reported as an invalid
    // transition to Succeeded.
    if (rollback.status != RollbackStatus::Executing) {
        return std::unexpected(engine::error::EngineError(engine::error::RollbackNotApproved{rollback.status}).message());
    }
    if (run.status == RunStatus::Running || run.status == RunStatus::Queued ||
        run.status == RunStatus::WaitingApproval) {
        return std::unexpected(
            engine::error::EngineError(engine::error::InvalidRunTransition{run.status, RunStatus::Succeeded}).message());
    }
    // Every other finished run status counts as Failed; only Succeeded maps to Succeeded.
    rollback.status = run.status == RunStatus::Succeeded ? RollbackStatus::Succeeded : RollbackStatus::Failed;
    // executed_at records the moment the deploy returned, not the start time used for the run.
    rollback.executed_at = finished;
    out << "rollback " << rollback.id.to_string() << " finished: " << vorelcore_json::display_name(rollback.status)
        << '\n'
        << std::flush;

    // The outputs are written in order: plan, then run, then rollback. The first write that fails
    // stops the rest.
    if (args.out_plan) VOREL_TRY(write_json(*args.out_plan, derived));
    if (args.out_run) {
        // The sealed run carries an attestation reference only when a trust store was given and
        // the attestation was opened.
        VOREL_TRY(workflows::write_sealed_run(*args.out_run, run, key,
                                              attested ? std::optional(attested->reference()) : std::nullopt));
    }
    if (args.out_rollback) VOREL_TRY(write_json(*args.out_rollback, rollback));
    return {};
}

}  // namespace razavovivodidi::commands
