#include "plan_commands.hpp"

#include <utility>

#include "document_io.hpp"
#include "gate.hpp"
#include "hex.hpp"
#include "promotion_attestation.hpp"
#include "seed_file.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_error/try.hpp"
#include "voreldeploy_engine/manifest.hpp"
#include "voreldeploy_engine/plan.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_contracts::plan::DeploymentPlan;

CommandResult plan_parse(const PlanParseArgs& args, std::ostream& out) {
    // Reading is the refusal: a step outside the seven typed kinds makes the
    // whole document unreadable, so nothing below ever sees one.
    VOREL_ASSIGN_OR_RETURN(const auto plan, read_json<DeploymentPlan>(args.input));
    out << "OK: plan " << plan.id.to_string() << " parsed \u2014 " << plan.steps.size()
        << " step(s), all typed, none a shell/script/run step\n";
    return print_json(plan, out);
}

CommandResult plan_simulate(const SimulateArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(auto plan, read_json<DeploymentPlan>(args.input));
    VOREL_ASSIGN_OR_RETURN(const auto envelope, read_json<voreldeploy_engine::manifest::SignedManifest>(args.manifest));
    VOREL_ASSIGN_OR_RETURN(const auto key, verifying_key_from_hex(args.pubkey));
    std::optional<SigningKey> attest_key;
    if (args.attest_seed_file) {
        VOREL_ASSIGN_OR_RETURN(attest_key, seed_file::read_seed_file(*args.attest_seed_file));
    }

    // One instant for every check below, so expiry is judged consistently.
    const Timestamp now = Timestamp::now();
    VOREL_ASSIGN_OR_RETURN(auto verified, as_text(voreldeploy_engine::manifest::verify_manifest(envelope, key, now)));
    std::optional<workflows::AttestedRelease> release;
    if (attest_key) {
        // What is attested must be what runs: this release, and only its artifacts.
        VOREL_TRY(workflows::check_plan_within_release(plan, *verified));
        VOREL_ASSIGN_OR_RETURN(release, workflows::attested_release(envelope, std::move(verified)));
    }
    VOREL_TRY(as_text(voreldeploy_engine::plan::validate_steps(plan.steps)));
    std::optional<workflows::Attester> attester;
    if (attest_key) attester.emplace(*attest_key, *release);
    return workflows::promote(plan, {args.policy_input, args.source, args.approval, attester ? &*attester : nullptr},
                              args.out, now, out);
}

}  // namespace razavovivodidi::commands
