#include "signed_answers.hpp"

#include <utility>
#include <vector>

#include "document_io.hpp"
#include "hex.hpp"
#include "keystore.hpp"
#include "policy_wire.hpp"
#include "trust_store.hpp"  // the document label of a plain ruleset
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelpolicy_bundle/bundle.hpp"

namespace vorel_stub {
namespace {

using vorelcore_contracts::time::Timestamp;

// The associated data a policy service signs its bundles under. Written out
// here rather than taken from the program: the stub stands for the other
// side, and a change on one side only must show up as a failed verification.
const std::vector<std::string> kBundleContext{"product:voreldeploy", "purpose:policy-bundle"};

}  // namespace

std::expected<SignedAnswers, std::string> make_signed_answers(const std::string& key_file,
                                                              std::string_view passphrase,
                                                              const std::map<std::string, std::string>& rulesets) {
    namespace bundle = vorelpolicy_bundle::bundle;
    namespace wire = razavovivodidi::policy_service;

    auto sealed = razavovivodidi::read_json<razavovivodidi::keystore::SealedSigningKeyFile>(key_file);
    if (!sealed) return std::unexpected(sealed.error());
    auto key = razavovivodidi::keystore::unseal_signing_key(*sealed, passphrase, Timestamp::now());
    if (!key) return std::unexpected(key_file + ": " + key.error());
    const auto key_id = vorelcore_contracts::ids::KeyId::generate();

    SignedAnswers answers;
    const std::vector<wire::TrustKeyEntryWire> keys{
        {key_id, vorelcore_contracts::hex::encode(key->verifying_key().to_bytes()),
         vorelcore_crypto::keys::KeyStatus::Active}};
    answers.trust_keys = vorelcore_json::to_pretty(keys);

    for (const auto& [scope, file] : rulesets) {
        auto ruleset = razavovivodidi::read_json<vorelcore_policy::eval::PolicyRuleset>(file);
        if (!ruleset) return std::unexpected(ruleset.error());
        bundle::PolicyBundleBody body{
            .bundle_id = bundle::BundleId::generate(),
            .tenant_id = vorelcore_contracts::ids::TenantId::generate(),
            .workspace_id = std::nullopt,
            .pack_name = scope,
            .ruleset = std::move(*ruleset),
            .rule_meta = {},
            .controls = {},
            .tests = {},
            .created_at = Timestamp::now(),
            .publisher = "vorel-policy-stub",
            .previous_version = std::nullopt,
        };
        auto signed_bundle = bundle::SignedPolicyBundle::sign(std::move(body), key_id, Timestamp::now(), *key,
                                                              kBundleContext);
        if (!signed_bundle) return std::unexpected(file + ": signing failed: " + signed_bundle.error().message());
        const wire::RulesetResponseWire answer{scope, 1, std::move(*signed_bundle)};
        answers.rulesets[scope] = vorelcore_json::to_pretty(answer);
    }
    return answers;
}

}  // namespace vorel_stub
