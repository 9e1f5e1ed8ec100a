/*
 * Carries out `run start`, `run verify` and `target verify-artifact`. `run_start` reads the plan
 * as written, the target, the artifact bundle, the signing key and any hosts file. When a trust
 * store is given it checks the plan's promotion attestation against it and the release manifest.
 * It then starts a run signed with the key, deploys the plan's steps through the workflows layer
 * and, with --out, writes the sealed run. `run_verify` opens a sealed run under a public key and
 * prints its summary, and `target_verify_artifact` re-checks one bundle artifact under a local
 * root directory or, through `verify_on_hosts`, on every host of a hosts file.
 */
#include "run_commands.hpp"

#include <utility>

#include "artifacts.hpp"
#include "document_io.hpp"
#include "hex.hpp"
#include "progress_display.hpp"
#include "promotion_attestation.hpp"
#include "rollout.hpp"
#include "run_loop.hpp"
#include "seed_file.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_adapters/local_fs.hpp"
#include "voreldeploy_adapters/remote_host.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/run.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_adapters::local_fs::LocalFilesystemAdapter;
using voreldeploy_contracts::ids::ArtifactId;
using voreldeploy_contracts::manifest::ReleaseManifest;
using voreldeploy_contracts::plan::DeploymentPlan;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::target::DeployTarget;
namespace run = voreldeploy_contracts::run;
namespace attestation = voreldeploy_engine::attestation;

CommandResult run_start(const RunStartArgs& args, std::ostream& out, workflows::ProgressDisplay* progress) {
    // The document is kept both parsed (`read.document`) and as its raw value (`read.value`); the
    // attestation check below is handed the raw value, while everything else uses the parsed plan.
    VOREL_ASSIGN_OR_RETURN(const auto read, read_json_as_written<DeploymentPlan>(args.plan));
    const DeploymentPlan& plan = read.document;
    VOREL_ASSIGN_OR_RETURN(const auto target, read_json<DeployTarget>(args.target));
    VOREL_ASSIGN_OR_RETURN(const auto bundle, artifacts::load_bundle(args.artifacts));
    // Both optionals are passed; the parser lets exactly one of --seed and --seed-file be given.
    VOREL_ASSIGN_OR_RETURN(const SigningKey key, seed_file::signing_key(args.seed, args.seed_file));
    VOREL_ASSIGN_OR_RETURN(const auto hosts, workflows::load_hosts_if_given(args.hosts, target));

    // Attested: the plan as written must carry a trusted gate's attestation,
    // over the release in hand, and apply nothing from outside it.
    std::optional<attestation::AttestationReference> ran_under;
    if (args.attestation_trust_store) {
        // The parser already makes these two flags need each other; this repeats the rule so that
        // `*args.manifest` below is never read from an empty optional.
        if (!args.manifest) return std::unexpected(std::string("--attestation-trust-store requires --manifest"));
        VOREL_ASSIGN_OR_RETURN(const auto manifest, read_json<ReleaseManifest>(*args.manifest));
        VOREL_ASSIGN_OR_RETURN(const auto attested,
                               workflows::open_attested(read.value, attestation::AttestedDocument::Plan,
                                                        *args.attestation_trust_store, manifest));
        VOREL_TRY(workflows::check_plan_within_release(plan, manifest));
        workflows::print_attestation(attested, *args.attestation_trust_store, out);
        // Stays empty for an unattested run; it is passed to write_sealed_run so the sealed run
        // names the attestation it ran under, which `run verify` then prints.
        ran_under = attested.reference();
    }

    VOREL_ASSIGN_OR_RETURN(auto started,
                           as_text(voreldeploy_engine::run::start(plan, key, Timestamp::now())));
    out << "run " << started.id.to_string() << " started for plan " << plan.id.to_string() << " ("
        << plan.steps.size() << " steps)\n"
        << std::flush;

    workflows::PrintedRunReport report(out);
    const workflows::FindArtifact find = workflows::in_bundle(bundle);
    // A deploy error returns here, before anything is written, so --out only ever receives a run
    // that deploy finished without error.
    VOREL_TRY(workflows::deploy(started, plan.steps, target, {hosts, args.root_dir}, find, key, report, progress));
    // The run is sealed with the same key that started it.
    if (args.out) return workflows::write_sealed_run(*args.out, started, key, ran_under);
    return {};
}

CommandResult run_verify(const RunVerifyArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto text, read_text_file(args.input));
    // The key file is used when given, otherwise the hex --pubkey.
    VOREL_ASSIGN_OR_RETURN(const auto key, args.pubkey_file ? verifying_key_from_file(*args.pubkey_file)
                                                            : verifying_key_from_hex(args.pubkey.value_or("")));
    // `verified` dereferences to the run itself; signer() and attestation() come from its seal.
    VOREL_ASSIGN_OR_RETURN(const auto verified, as_text(voreldeploy_engine::run::open_sealed_run_text(text, key)));
    out << "OK: run " << verified->id.to_string() << " verified \u2014 "
        << vorelcore_json::display_name(verified->status) << ", " << verified->transitions.size()
        << " transition(s), " << verified->step_results.size() << " step result(s), sealed by "
        << vorelcore_contracts::hex::encode(verified.signer().to_bytes());
    if (const auto& ran_under = verified.attestation()) {
        out << ", ran under a promotion attestation signed by " << ran_under->signer;
    }
    out << '\n' << std::flush;
    return {};
}

namespace {

// `target verify-artifact --hosts`: every host is checked, in the file's
// order, and reported by name; verifying changes nothing, so one host's
// failure does not stop the others.
CommandResult verify_on_hosts(const std::filesystem::path& hosts_path, DeployTarget target, const ArtifactId& id,
                              const voreldeploy_contracts::artifact::ReleaseArtifact& artifact, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto file, workflows::read_hosts(hosts_path));
    // `target` is a copy, so rewriting its type and endpoint to the hosts file's leaves the
    // caller's record as it was.
    target.target_type = voreldeploy_contracts::target::TargetType::VorelOsNode;
    target.endpoint_ref = file.endpoint_ref;
    const DeploymentStepKind step = voreldeploy_contracts::plan::ApplyArtifact{id};
    // Counts failing hosts; the loop keeps going after each one so every host gets its PASS or
    // FAIL line.
    std::size_t failed = 0;
    for (const auto& host : file.hosts) {
        const voreldeploy_adapters::remote_host::RemoteHostAdapter adapter(host);
        // The request points at the caller's artifact, which outlives this call.
        const auto outcome = adapter.verify({target, step, &artifact});
        const std::string where = vorelcore_error::plain_or_quoted(host.name.as_str() + ":" + host.root.as_str());
        if (outcome && std::holds_alternative<run::Verified>(*outcome)) {
            out << "PASS: artifact " << id.to_string() << " on disk at " << where << " matches its declared digest\n"
                << std::flush;
            continue;
        }
        // An adapter error (no outcome) and a Failed outcome both count as a host failure; only a
        // successful outcome of some other kind is left with a null `refused`.
        const auto* refused = outcome ? std::get_if<run::Failed>(&*outcome) : nullptr;
        if (outcome && refused == nullptr) {
            // Unlike a host failure, an outcome that is neither Verified nor Failed ends the whole
            // check at once, skipping the remaining hosts.
            return std::unexpected("unexpected verify outcome: " + workflows::outcome_debug(*outcome));
        }
        ++failed;
        // The reason is the redacted Failed reason, or the adapter's own error message when the
        // call itself failed.
        out << "FAIL: artifact " << id.to_string() << " on disk at " << where << " did not verify \u2014 "
            << vorelcore_error::plain_or_quoted(refused ? refused->reason_redacted : outcome.error().message()) << '\n'
            << std::flush;
    }
    // One failing host fails the command: with three hosts and one failure, two PASS lines and one
    // FAIL line are printed, then this error is returned.
    if (failed > 0) return std::unexpected("artifact " + id.to_string() + " failed digest verification");
    return {};
}

}  // namespace

CommandResult target_verify_artifact(const TargetVerifyArtifactArgs& args, std::ostream& out) {
    // The id is parsed before the bundle is loaded, so a malformed id is refused without reading
    // the artifacts.
    VOREL_ASSIGN_OR_RETURN(const auto id, as_text(ArtifactId::parse(args.artifact_id)));
    VOREL_ASSIGN_OR_RETURN(const auto bundle, artifacts::load_bundle(args.artifacts));
    const auto entry = bundle.find(id);
    if (entry == bundle.end()) return std::unexpected(workflows::no_bundle_entry(id));

    // A target record only to give the adapter its request shape; it is
    // never written anywhere.
    const DeployTarget target = workflows::local_target(*vorelcore_contracts::ids::Slug::parse("verify-artifact-target"));
    // With --hosts, --root-dir is not consulted at all.
    if (args.hosts) return verify_on_hosts(*args.hosts, target, id, entry->second.artifact, out);

    const LocalFilesystemAdapter adapter(args.root_dir);
    const DeploymentStepKind step = voreldeploy_contracts::plan::ApplyArtifact{id};
    // Here an adapter error becomes the command's error directly, with no FAIL line, unlike the
    // hosts path.
    VOREL_ASSIGN_OR_RETURN(const auto outcome,
                           as_text(adapter.verify({target, step, &entry->second.artifact})));
    if (std::holds_alternative<run::Verified>(outcome)) {
        out << "PASS: artifact " << id.to_string() << " on disk at "
            << vorelcore_error::plain_or_quoted(args.root_dir.string()) << " matches its declared digest\n";
        return {};
    }
    if (const auto* failed = std::get_if<run::Failed>(&outcome)) {
        out << "FAIL: artifact " << id.to_string() << " did not verify \u2014 "
            << vorelcore_error::plain_or_quoted(failed->reason_redacted) << '\n'
            << std::flush;
        return std::unexpected("artifact " + id.to_string() + " failed digest verification");
    }
    // Any outcome besides Verified and Failed is reported by its debug form rather than as a
    // digest failure.
    return std::unexpected("unexpected verify outcome: " + workflows::outcome_debug(outcome));
}

}  // namespace razavovivodidi::commands
