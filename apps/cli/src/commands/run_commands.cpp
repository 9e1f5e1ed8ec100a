#include "run_commands.hpp"

#include <utility>

#include "artifacts.hpp"
#include "document_io.hpp"
#include "hex.hpp"
#include "seed_file.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "run_loop.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "voreldeploy_adapters/local_fs.hpp"
#include "voreldeploy_engine/run.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_adapters::local_fs::LocalFilesystemAdapter;
using voreldeploy_contracts::ids::ArtifactId;
using voreldeploy_contracts::plan::DeploymentPlan;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::target::DeployTarget;
namespace run = voreldeploy_contracts::run;

CommandResult run_start(const RunStartArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto plan, read_json<DeploymentPlan>(args.plan));
    VOREL_ASSIGN_OR_RETURN(const auto target, read_json<DeployTarget>(args.target));
    VOREL_ASSIGN_OR_RETURN(const auto bundle, artifacts::load_bundle(args.artifacts));
    VOREL_ASSIGN_OR_RETURN(const SigningKey key, seed_file::signing_key(args.seed, args.seed_file));

    VOREL_ASSIGN_OR_RETURN(auto started,
                           as_text(voreldeploy_engine::run::start(plan, key, Timestamp::now())));
    out << "run " << started.id.to_string() << " started for plan " << plan.id.to_string() << " ("
        << plan.steps.size() << " steps)\n"
        << std::flush;

    LocalFilesystemAdapter adapter(args.root_dir);
    workflows::PrintedRunReport report(out);
    const workflows::FindArtifact find = workflows::in_bundle(bundle);
    VOREL_TRY(workflows::execute_plan(started, {plan.steps, target, adapter, find, key}, report));
    if (args.out) return workflows::write_sealed_run(*args.out, started, key, std::nullopt);
    return {};
}

CommandResult run_verify(const RunVerifyArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto text, read_text_file(args.input));
    VOREL_ASSIGN_OR_RETURN(const auto key, args.pubkey_file ? verifying_key_from_file(*args.pubkey_file)
                                                            : verifying_key_from_hex(args.pubkey.value_or("")));
    VOREL_ASSIGN_OR_RETURN(const auto verified, as_text(voreldeploy_engine::run::open_sealed_run_text(text, key)));
    out << "OK: run " << verified->id.to_string() << " verified \u2014 "
        << vorelcore_json::display_name(verified->status) << ", " << verified->transitions.size()
        << " transition(s), " << verified->step_results.size() << " step result(s), sealed by "
        << vorelcore_contracts::hex::encode(verified.signer().to_bytes()) << '\n'
        << std::flush;
    return {};
}

CommandResult target_verify_artifact(const TargetVerifyArtifactArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto id, as_text(ArtifactId::parse(args.artifact_id)));
    VOREL_ASSIGN_OR_RETURN(const auto bundle, artifacts::load_bundle(args.artifacts));
    const auto entry = bundle.find(id);
    if (entry == bundle.end()) return std::unexpected(workflows::no_bundle_entry(id));

    // A target record only to give the adapter its request shape; it is
    // never written anywhere.
    const DeployTarget target = workflows::local_target(*vorelcore_contracts::ids::Slug::parse("verify-artifact-target"));

    const LocalFilesystemAdapter adapter(args.root_dir);
    const DeploymentStepKind step = voreldeploy_contracts::plan::ApplyArtifact{id};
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
    return std::unexpected("unexpected verify outcome: " + workflows::outcome_debug(outcome));
}

}  // namespace razavovivodidi::commands
