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

// Allows both gated actions for anyone, on any facts.
constexpr std::string_view kAllowAll = R"({
  "ruleset_id": "a11a11a1-0000-4000-8000-a11a11a11a11",
  "product_id": "voreldeploy",
  "version": 1,
  "rules": [
    {"rule_id": "allow-every-deployment", "action": "voreldeploy:deployment.promote", "effect": "allow"},
    {"rule_id": "allow-every-rollback", "action": "voreldeploy:rollback.promote", "effect": "allow"}
  ]
})";

}  // namespace

std::expected<SignedAnswers, std::string> make_signed_answers(const std::string& key_file,
                                                              std::string_view passphrase,
                                                              const std::map<std::string, std::string>& rulesets,
                                                              bool allow_all) {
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

    const auto sign = [&](const std::string& scope, const std::string& file,
                          vorelcore_policy::eval::PolicyRuleset ruleset) -> std::expected<std::string, std::string> {
        bundle::PolicyBundleBody body{
            .bundle_id = bundle::BundleId::generate(),
            .tenant_id = vorelcore_contracts::ids::TenantId::generate(),
            .workspace_id = std::nullopt,
            .pack_name = scope,
            .ruleset = std::move(ruleset),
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
        return vorelcore_json::to_pretty(answer);
    };

    for (const auto& [scope, file] : rulesets) {
        auto ruleset = razavovivodidi::read_json<vorelcore_policy::eval::PolicyRuleset>(file);
        if (!ruleset) return std::unexpected(ruleset.error());
        auto answer = sign(scope, file, std::move(*ruleset));
        if (!answer) return std::unexpected(answer.error());
        answers.rulesets[scope] = std::move(*answer);
    }
    if (allow_all) {
        auto ruleset = vorelcore_json::from_text<vorelcore_policy::eval::PolicyRuleset>(kAllowAll);
        if (!ruleset) return std::unexpected("the allow-all ruleset: " + ruleset.error());
        auto answer = sign("allow-all", "the allow-all ruleset", std::move(*ruleset));
        if (!answer) return std::unexpected(answer.error());
        answers.any_scope = std::move(*answer);
    }
    return answers;
}

}  // namespace vorel_stub
