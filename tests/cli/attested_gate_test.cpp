// The attested gate end to end: `plan simulate` and `rollback approve` sign
// what cleared (--attest-seed-file), and `run start` and `rollback execute`
// run only what a gate in the trust store signed (--attestation-trust-store),
// refusing everything else before a file is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"
#include "../support/sshd.hpp"
#include "deploy_fixtures.hpp"
#include "hex.hpp"
#include "policy_fixtures.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_json/parse.hpp"
#include "vorelcore_json/write.hpp"
#include "voreldeploy_contracts/manifest.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/rollback.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vorel_test::CliResult;
using vorel_test::run_cli;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using namespace voreldeploy_contracts;
namespace attestation = voreldeploy_engine::attestation;

// Secret keys of RFC 8032's test vectors 2, 3 and 1024: the run's, the
// gate's, and a gate nobody trusts.
const std::string kRunSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// run verify checks the seal of a run started with run_seed against this key, so it has to belong
// to kRunSeed.
const std::string kRunPubkey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string kGateSeed = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";
// Registered in gate_store by `trust add` in SetUp; attestations made with gate_seed are expected
// to name it as signer.
const std::string kGatePubkey = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";
const std::string kStrangerSeed = "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5";
// Never added to any store, so the refusal message for a stranger's attestation names exactly this
// key.
const std::string kStrangerPubkey = "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e";
// Parsed with EnvironmentId::parse and IdentityId::parse and dereferenced without a check, so both
// must stay well-formed ids; they are also passed as CLI arguments to `rollback plan` and
// `rollback execute`.
const std::string kEnvironment = "c2e9f7a1-4b3d-4c8e-9f6a-1d2e3f4a5b64";
const std::string kCreator = "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a27";

// Holds exactly one "{}" placeholder, which changed() requires, and starts with a space so it
// follows the document name.
const std::string kChanged =
    " promotion attestation does not verify: the {} was changed after it was sealed, or sealed for another purpose\n";

// "error: plan promotion attestation does not verify: the plan was changed ..."
std::string changed(const std::string& document) {
    // The document name appears twice: as the error's subject and in place of "{}". For example,
    // changed("rollback plan") yields "error: rollback plan promotion attestation does not verify:
    // the rollback plan was changed ...\n".
    std::string text = kChanged;
    text.replace(text.find("{}"), 2, document);
    return "error: " + document + text;
}

// Every file under `root` with its bytes: what must not change.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A root that was never created yields an empty map instead of letting the directory iterator
    // throw.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Keys are relative to root, so the map does not depend on the scratch path. Directories
        // map to "/", so adding or removing an empty directory also changes the map.
        files[entry.path().lexically_relative(root).string()] = entry.is_regular_file() ? slurp(entry.path()) : "/";
    }
    return files;
}

// Two releases of one product (v2 may be rolled back to v1), signed and
// plain, their payloads and an artifact of neither; the ruleset signer's
// store, a gate's seed, the gate trust store made with `trust add`, and a
// local target.
class AttestedGate : public ::testing::Test {
protected:
    // Declared first because root and every path the fixture builds are derived from it, and
    // members are initialized in declaration order.
    ScratchDir dir;
    // Fixed bytes give the same keys on every run. release_key signs manifests; policy_key signs
    // the rulesets and the policy trust store.
    SigningKey release_key = SigningKey::from_bytes({1, 2, 3});
    SigningKey policy_key = SigningKey::from_bytes({4, 5, 6});
    // Passed as --pubkey so simulate and approve can verify the signed manifests.
    std::string release_pubkey = vorelcore_contracts::hex::encode(release_key.verifying_key().to_bytes());
    artifact::ReleaseArtifact a1 = vorel_test::make_artifact("v1 bytes");
    artifact::ReleaseArtifact a2 = vorel_test::make_artifact("v2 bytes");
    // Shipped in the bundle but listed in no manifest, so only a check of release membership can
    // refuse a plan that applies it.
    artifact::ReleaseArtifact stray = vorel_test::make_artifact("bytes of no release");
    manifest::ReleaseManifest v1, v2;
    std::string v1_plain, v2_plain, v1_signed, v2_signed, bundle, target, policy_store, request, deploy_rules,
        rollback_rules, gate_seed, stranger_seed, run_seed, gate_store;
    // Not created by SetUp; the pair-checking test relies on it still not existing after every
    // refused command.
    fs::path root = dir / "root";

    void SetUp() override {
        // Payloads must exist before write_bundle refers to them by file name.
        dir.write("payloads/v1.bin", "v1 bytes");
        dir.write("payloads/v2.bin", "v2 bytes");
        dir.write("payloads/stray.bin", "bytes of no release");
        bundle = vorel_test::write_bundle(dir, {{a1, "v1.bin"}, {a2, "v2.bin"}, {stray, "stray.bin"}},
                                          "payloads/bundle.json");
        target = vorel_test::write_target(dir, "local_filesystem");
        v1 = vorel_test::make_release("2026.11.01-1", a1.id);
        v2 = vorel_test::make_release("2026.12.01-1", a2.id);
        // Set before v2 is written, so both the plain and the signed copies of v2 allow a rollback
        // to v1.
        v2.rollback_compatible_with = {v1.id};
        v1_plain = write("v1.json", v1);
        v2_plain = write("v2.json", v2);
        v1_signed = sign("v1.signed.json", v1);
        v2_signed = sign("v2.signed.json", v2);
        // Trust store for the ruleset signer, used by --trust-store; this is separate from the
        // gate trust store below.
        policy_store = vorel_test::write_trust_store(dir, "trust.json", policy_key);
        request = vorel_test::write_request_fields(dir);
        // deploy_rules allows deployments only; rollback_rules also names the rollback promotion
        // action. Approving a rollback against deploy_rules is how the rollback test gets a
        // BLOCKED outcome.
        deploy_rules = vorel_test::write_signed_ruleset(dir, "deploy-rules.json", vorel_test::ruleset_json("allow"),
                                                        policy_key);
        rollback_rules = vorel_test::write_signed_ruleset(
            dir, "rollback-rules.json", vorel_test::ruleset_json("allow", "voreldeploy:rollback.promote"), policy_key);
        // Each seed file holds one seed. Only keys/open.seed, made in a later test with explicit
        // wider permissions, is expected to fail the mode check.
        gate_seed = dir.write_seed_file("keys/gate.seed", kGateSeed).string();
        stranger_seed = dir.write_seed_file("keys/stranger.seed", kStrangerSeed).string();
        run_seed = dir.write_seed_file("keys/run.seed", kRunSeed).string();
        // This file comes into being only through the `trust add` call below, the same way a user
        // would create it.
        gate_store = (dir / "gate-trust.json").string();
        // The name given here is what `run start` and `rollback execute` print back as the
        // attestation's signer. ASSERT stops the test if the store could not be made.
        const auto added = run_cli({"trust", "add", "--store", gate_store, "--name", "release-gate", "--pubkey", kGatePubkey});
        ASSERT_EQ(added.status, 0) << added.err;
    }

    template <class T>
    std::string write(const std::string& name, const T& value) const {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(razavovivodidi::write_json(path, value));
        return path;
    }

    std::string sign(const std::string& name, const manifest::ReleaseManifest& m) const {
        // A fresh KeyId and the current time on each call. The manifest envelope context is the
        // one `run start` and simulate expect when they open it.
        auto envelope = voreldeploy_engine::manifest::SignedManifest::sign(
            m, vorelcore_contracts::ids::KeyId::generate(), Timestamp::now(), release_key,
            voreldeploy_engine::manifest::manifest_envelope_context());
        EXPECT_TRUE(envelope);
        return write(name, *envelope);
    }

    // A draft plan deploying v2's artifact (or `artifact`) to `environment`.
    std::string draft(const std::string& name, environment::EnvironmentType environment = environment::EnvironmentType::Sandbox,
                      std::optional<ids::ArtifactId> artifact = std::nullopt) const {
        auto plan = plan::DeploymentPlan::draft(
            v2.tenant_id, v2.workspace_id, *ids::EnvironmentId::parse(kEnvironment), environment, v2.id,
            {plan::ValidateTarget{}, plan::ApplyArtifact{artifact.value_or(a2.id)}, plan::HealthCheck{30}},
            *vorelcore_contracts::ids::IdentityId::parse(kCreator), Timestamp::now());
        EXPECT_TRUE(plan);
        return write(name, *plan);
    }

    // An empty signed_manifest falls back to v2_signed. The extra flags go after --out, so a case
    // can add --attest-seed-file or --approval.
    CliResult simulate(const std::string& plan, const std::string& out, std::vector<std::string> extra = {},
                       const std::string& signed_manifest = {}) const {
        std::vector<std::string> args{"plan", "simulate", "--input", plan, "--manifest",
                                      signed_manifest.empty() ? v2_signed : signed_manifest, "--pubkey", release_pubkey,
                                      "--policy-input", request, "--policy-ruleset", deploy_rules, "--trust-store",
                                      policy_store, "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_cli(args);
    }

    // The sandbox plan cleared and attested by `seed`.
    std::string attested(const std::string& name, const std::string& seed) const {
        const std::string out = (dir / name).string();
        const auto r = simulate(draft("draft-" + name), out, {"--attest-seed-file", seed});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    // Passes --attestation-trust-store and --manifest together, since either one alone is a usage
    // error. This makes every call go through the attestation check.
    CliResult start(const std::string& plan, const std::string& manifest, const std::string& store,
                    const std::string& out) const {
        return run_cli({"run", "start", "--plan", plan, "--seed-file", run_seed, "--target", target, "--root-dir",
                        root.string(), "--artifacts", bundle, "--out", out, "--attestation-trust-store", store,
                        "--manifest", manifest});
    }

    // `jq FILTER file`, written to `name`.
    std::string jq(const std::string& file, const std::string& filter, const std::string& name) const {
        const auto r = vorel_test::run_shell({"/usr/bin/jq", filter, file});
        EXPECT_EQ(r.status, 0) << r.output;
        return dir.write(name, r.output).string();
    }

    // The plan at `path` with `edit` made to it and attested again with the
    // gate's own key, over the same statement: what a gate that does not
    // check the release would sign.
    template <class Edit>
    std::string reattested(const std::string& path, const std::string& name, Edit edit) const {
        auto value = vorelcore_json::parse(slurp(path));
        EXPECT_TRUE(value);
        auto& members = *value->as_object();
        vorelcore_json::Value statement;
        for (const auto& m : members) {
            // Takes the first member of the attestation object as its statement.
            if (m.key == attestation::kAttestationMember) statement = m.value.as_object()->front().value;
        }
        edit(*value);
        // The same seed that gate_seed holds, so the new signature is by a key that gate_store
        // trusts.
        auto gate = razavovivodidi::signing_key_from_hex(kGateSeed);
        auto read = vorelcore_json::from_value<attestation::PromotionStatement>(statement);
        EXPECT_TRUE(gate && read);
        // value is moved into attest(), so only the sealed result is written out.
        auto sealed = attestation::attest(std::move(*value), attestation::AttestedDocument::Plan, *read, *gate);
        EXPECT_TRUE(sealed);
        return dir.write(name, vorelcore_json::write_pretty(*sealed)).string();
    }
};

// The text of a top-level member from the comma before it to the end.
std::string member_text(const std::string& document_text, const std::string& member) {
    const auto at = document_text.find(",\n  \"" + member + "\": ");
    return at == std::string::npos ? "" : document_text.substr(at);
}

TEST_F(AttestedGate, AClearedAndAttestedPlanRunsAndItsSealNamesTheAttestation) {
    const std::string plan = attested("plan.json", gate_seed);
    const std::string text = slurp(plan);
    // The specified members exactly as a plan is written without the flag,
    // then the attestation, made by the gate over the verified v2.
    const std::string attestation_text = member_text(text, "promotion_attestation");
    // An empty result would mean the simulate run wrote no attestation.
    ASSERT_FALSE(attestation_text.empty()) << text;
    // The typed read must accept the extra member; the comparison below shows it leaves the rest
    // unchanged.
    auto typed = razavovivodidi::read_json<plan::DeploymentPlan>(plan);
    ASSERT_TRUE(typed) << typed.error();
    // Cutting the attestation text also removes the final "\n}", so it is added back. The equality
    // proves the attestation is appended as the last member and every earlier byte matches the
    // plain plan's pretty form.
    EXPECT_EQ(text.substr(0, text.size() - attestation_text.size()) + "\n}",
              vorelcore_json::to_pretty(*typed));
    EXPECT_THAT(attestation_text, HasSubstr("\"manifest_id\": \"" + v2.id.to_string() + "\""));
    EXPECT_THAT(attestation_text, HasSubstr("\"signer\": \"" + kGatePubkey + "\""));
    // A sandbox plan clears without an approval, so the statement carries no approval_id.
    EXPECT_THAT(attestation_text, Not(HasSubstr("approval_id")));

    const std::string out = (dir / "run.json").string();
    const auto r = start(plan, v2_plain, gate_store, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Start prints the verification line, including the decision id and the trust-store name,
    // before the run begins. This shows the check ran before any step.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("^promotion attestation verified: cleared on decision [0-9a-f-]{36} at 20[0-9T:-]+Z, signed by "
                          "release-gate \\(trust store " + gate_store + "\\)\nrun [0-9a-f-]{36} started for plan ")))
        << r.out;
    EXPECT_THAT(r.out, HasSubstr("finished: Succeeded\n"));
    // ACTIVE names the artifact now live on the local target, here v2's.
    EXPECT_EQ(slurp(root / "ACTIVE"), a2.id.to_string());

    // The run's seal is checked with the run key; its last line must also name the gate key it ran
    // under.
    const auto verified = run_cli({"run", "verify", "--input", out, "--pubkey", kRunPubkey});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.out, testing::EndsWith(", sealed by " + kRunPubkey +
                                                ", ran under a promotion attestation signed by " + kGatePubkey + "\n"));
    // The seal names this very attestation: its signer and signature.
    const std::string signature = vorel_test::run_shell({"/usr/bin/jq", "-r", ".promotion_attestation.signature", plan}).output;
    const std::string named = vorel_test::run_shell({"/usr/bin/jq", "-r", ".seal.statement.attestation.signature", out}).output;
    EXPECT_EQ(named, signature);
    // 129 is 128 hex digits plus the newline jq -r appends. Both outputs carry that newline, so
    // the equality above compares them as they are.
    EXPECT_EQ(signature.size(), 129u);
}

TEST_F(AttestedGate, EveryPlanButWhatTheTrustedGateClearedIsRefusedBeforeAnythingIsWritten) {
    // v1 already runs in the target; a refusal must leave it as it is.
    const auto v1_plan = run_cli({"run", "start", "--plan",
                                  vorel_test::write_approved_plan(dir, {plan::ValidateTarget{}, plan::ApplyArtifact{a1.id}}),
                                  "--seed-file", run_seed, "--target", target, "--root-dir", root.string(), "--artifacts",
                                  bundle});
    ASSERT_EQ(v1_plan.status, 0) << v1_plan.err;
    // Snapshot of every file under root, compared after each refused case.
    const auto before = tree(root);
    ASSERT_EQ(before.at("ACTIVE"), a1.id.to_string());

    const std::string plan = attested("plan.json", gate_seed);
    const std::string production = draft("production.json", environment::EnvironmentType::Production);
    // A production plan waits for approval, so simulate exits 1. The waiting plan is still written
    // to waited.json without an attestation, for the relabelling case.
    const auto waited = simulate(production, (dir / "waited.json").string(), {"--attest-seed-file", gate_seed});
    ASSERT_EQ(waited.status, 1);
    // Keeps v2's id but adds the stray artifact, so the id check passes and only the manifest
    // digest comparison can tell them apart.
    auto plus = v2;
    plus.artifacts.push_back(stray.id);
    const std::string v2_plus = write("v2-plus.json", plus);
    // Never created; the final check shows that a refusal does not create a store on the way.
    const std::string missing_store = (dir / "no-such-store.json").string();

    struct Case {
        std::string name, plan, manifest, store, error;
    };
    const std::vector<Case> cases{
        {"a plan that waited for approval, relabelled approved by hand",
         jq(dir / "waited.json", ".status = \"approved\"", "relabelled.json"), v2_plain, gate_store,
         "error: plan carries no promotion attestation (no `promotion_attestation` member)\n"},
        {"the attested plan with its status edited", jq(plan, ".status = \"simulated\"", "status.json"), v2_plain,
         gate_store, changed("plan")},
        {"the attested plan with a step parameter edited", jq(plan, ".steps[2].timeout_seconds = 3600", "step.json"),
         v2_plain, gate_store, changed("plan")},
        {"the attestation removed", jq(plan, "del(.promotion_attestation)", "removed.json"), v2_plain, gate_store,
         "error: plan carries no promotion attestation (no `promotion_attestation` member)\n"},
        {"attested by a key not in the store", attested("stranger.json", stranger_seed), v2_plain, gate_store,
         "error: plan promotion attestation was made by key " + kStrangerPubkey + ", which is not trusted\n"},
        {"a store that does not exist", plan, v2_plain, missing_store,
         "error: attestation trust store " + missing_store +
             " has no trusted signers \u2014 refusing every promotion attestation until one is established with "
             "`razavovivodidi trust add`\n"},
        {"the manifest of v1 for the plan of v2", plan, v1_plain, gate_store,
         "error: release manifest " + v1.id.to_string() + " is not the attested manifest " + v2.id.to_string() + "\n"},
        {"the attested manifest with an artifact added", plan, v2_plus, gate_store,
         "error: release manifest " + v2.id.to_string() + " differs from the attested one: its digest is "},
        {"an artifact outside the release, though the trusted gate signed it",
         reattested(plan, "outside.json",
                    [&](vorelcore_json::Value& v) {
                        // The old attestation is dropped so attest() can add a fresh one.
                        auto& members = *v.as_object();
                        std::erase_if(members, [](const auto& m) { return m.key == attestation::kAttestationMember; });
                        for (auto& m : members) {
                            if (m.key == "steps") {
                                (*(*m.value.as_array())[1].as_object())[1].value = vorelcore_json::Value(stray.id.to_string());
                            }
                        }
                    }),
         v2_plain, gate_store,
         "error: step 1 applies artifact " + stray.id.to_string() + ", which is not part of release 2026.12.01-1 (manifest " +
             v2.id.to_string() + ")\n"},
    };
    // Each case writes to its own out file, so an output left by one case cannot hide a missing
    // one in another.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path out = dir / ("run-" + std::to_string(i) + ".json");
        const auto r = start(c.plan, c.manifest, c.store, out.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // StartsWith because the digest case's message goes on with the digest values, which are
        // not fixed in advance.
        EXPECT_THAT(r.err, StartsWith(c.error));
        // The only newline must be the last character: exactly one error line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one error line";
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(tree(root), before);
    }
    // The refusal for a missing store must not create it either.
    EXPECT_FALSE(fs::exists(missing_store));
}

TEST_F(AttestedGate, SimulateAttestsOnlyACleanClearanceOfTheVerifiedRelease) {
    const std::string plan = draft("plan.json");
    struct Case {
        std::string name, plan, signed_manifest;
        std::vector<std::string> extra;
        int status;
        std::string out, err;
        bool written;
    };
    const std::string cleared = "CLEARED: plan ";
    // The first two cases share inputs: with --attest-seed-file, a plan of v2 checked against v1's
    // manifest is refused. Without the flag it clears as before, so the release match is required
    // only when attesting.
    const std::vector<Case> cases{
        {"the manifest of v1 for the plan of v2", plan, v1_signed, {"--attest-seed-file", gate_seed}, 1, "",
         "error: plan " + vorel_test::run_shell({"/usr/bin/jq", "-j", ".id", plan}).output + " deploys release manifest " +
             v2.id.to_string() + ", but the verified manifest is " + v1.id.to_string() + "\n",
         false},
        {"the same without attesting, as the gate has always done", plan, v1_signed, {}, 0, cleared, "", true},
        {"an artifact outside the release", draft("stray.json", environment::EnvironmentType::Sandbox, stray.id), {},
         {"--attest-seed-file", gate_seed}, 1, "",
         "error: step 1 applies artifact " + stray.id.to_string() + ", which is not part of release 2026.12.01-1 (manifest " +
             v2.id.to_string() + ")\n",
         false},
        {"a seed file others may read", plan, {}, {"--attest-seed-file", dir.write_seed_file("keys/open.seed", kGateSeed,
                                                                                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read).string()},
         1, "", "error: seed file " + (dir / "keys/open.seed").string() +
                    " may be read or written by group or others (mode 0604); it must be 0600\n",
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path out = dir / ("out-" + std::to_string(i) + ".json");
        const auto r = simulate(c.plan, out.string(), c.extra, c.signed_manifest);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty c.out matches any output; failing cases are then held to empty stdout by the
        // check below.
        EXPECT_THAT(r.out, HasSubstr(c.out));
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(out), c.written);
        // A plan written without attesting must carry no attestation member.
        if (c.written) {
            EXPECT_EQ(member_text(slurp(out), "promotion_attestation"), "");
        }
    }

    // A plan that does not clear is written as before, with no attestation.
    const fs::path waited = dir / "waited.json";
    // Uses the default manifest, so the plan is valid but waits for approval: no attestation,
    // though the plan is still written.
    const auto r = simulate(draft("production.json", environment::EnvironmentType::Production), waited.string(),
                            {"--attest-seed-file", gate_seed});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\nWAITING_APPROVAL: Production requires an explicit approval"));
    EXPECT_THAT(r.err, testing::EndsWith(" did not clear the promotion gate\n"));
    EXPECT_THAT(slurp(waited), HasSubstr("\"status\": \"waiting_approval\""));
    EXPECT_EQ(member_text(slurp(waited), "promotion_attestation"), "");

    // With an approval, the attestation names it.
    const std::string approved = (dir / "approved.json").string();
    // The same production plan with an approval clears. The approval id expected below is the one
    // write_approval writes.
    const auto with_approval = simulate(draft("production.json", environment::EnvironmentType::Production), approved,
                                        {"--attest-seed-file", gate_seed, "--approval", vorel_test::write_approval(dir, "approved")});
    EXPECT_EQ(with_approval.status, 0) << with_approval.err;
    EXPECT_THAT(member_text(slurp(approved), "promotion_attestation"),
                HasSubstr("\"approval_id\": \"11111111-2222-4333-8444-555555555555\""));
}

TEST_F(AttestedGate, TheNewFlagsComeInPairsOrNotAtAll) {
    // Never simulated; each case is refused at argument parsing, before the plan is read.
    const std::string plan = draft("plan.json");
    const std::string store = gate_store;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases{
        {"plan simulate: an attestation nobody would see",
         {"plan", "simulate", "--input", plan, "--manifest", v2_signed, "--pubkey", release_pubkey, "--policy-input",
          request, "--policy-ruleset", deploy_rules, "--trust-store", policy_store, "--attest-seed-file", gate_seed},
         "error: --attest-seed-file requires --out\n\nUsage: razavovivodidi plan simulate "},
        {"run start: a trust store without the release",
         {"run", "start", "--plan", plan, "--seed-file", run_seed, "--target", target, "--root-dir", root.string(),
          "--artifacts", bundle, "--attestation-trust-store", store},
         "error: --attestation-trust-store requires --manifest\n\nUsage: razavovivodidi run start "},
        {"run start: a release without a trust store",
         {"run", "start", "--plan", plan, "--seed-file", run_seed, "--target", target, "--root-dir", root.string(),
          "--artifacts", bundle, "--manifest", v2_plain},
         "error: --manifest requires --attestation-trust-store\n\nUsage: razavovivodidi run start "},
        {"rollback approve: a seed without the release",
         {"rollback", "approve", "--input", plan, "--policy-input", request, "--policy-ruleset", rollback_rules,
          "--trust-store", policy_store, "--out", (dir / "rb.json").string(), "--attest-seed-file", gate_seed,
          "--pubkey", release_pubkey},
         "error: --attest-seed-file requires --manifest\n\nUsage: razavovivodidi rollback approve "},
        {"rollback approve: a release without a seed",
         {"rollback", "approve", "--input", plan, "--policy-input", request, "--policy-ruleset", rollback_rules,
          "--trust-store", policy_store, "--out", (dir / "rb.json").string(), "--manifest", v1_signed, "--pubkey",
          release_pubkey},
         "error: --manifest requires --attest-seed-file\n\nUsage: razavovivodidi rollback approve "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_cli(c.args);
        // Exit status 2, unlike the status 1 of a refused check, together with the usage text,
        // marks a usage error.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith(c.error));
    }
    // Neither output may exist: the pair check runs before any file or target directory is
    // touched.
    EXPECT_FALSE(fs::exists(dir / "rb.json"));
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(AttestedGate, AnAttestationChecksOutWithStockTools) {
    // command -v exits non-zero for a missing tool; the test is skipped rather than failed.
    for (const char* tool : {"jq", "openssl", "basenc", "b3sum"}) {
        if (vorel_test::run_shell({"/bin/bash", "-c", std::string("command -v ") + tool}).status != 0) {
            GTEST_SKIP() << tool << " is needed to check an attestation independently (scripts/install-deps test)";
        }
    }
    const std::string plan = attested("plan.json", gate_seed);
    // The seal recipe of the README, and the attested manifest's digest.
    const std::string recipe = R"sh(set -e
cd "$1"
verify_seal() {  # document, seal member, context as a JSON array, expected signer (64 hex)
  jq -cjS --argjson ctx "$3" --arg m "$2" '{context: $ctx, document: del(.[$m]), statement: .[$m].statement}' "$1" >message
  test "$(jq -r --arg m "$2" '.[$m].signer' "$1")" = "$4"
  jq -r --arg m "$2" '.[$m].signature' "$1" | tr a-f A-F | basenc --base16 -d >seal.sig
  (printf 302A300506032B6570032100; printf %s "$4" | tr a-f A-F) | basenc --base16 -d >signer.der
  openssl pkeyutl -verify -pubin -inkey signer.der -keyform DER -rawin -in message -sigfile seal.sig
}
verify_seal "$2" promotion_attestation '["product:voreldeploy","purpose:promotion-attestation"]' "$3"
test "blake3:$(jq -cjS .payload "$4" | b3sum --no-names)" = "$(jq -r .promotion_attestation.statement.manifest_digest "$2")"
)sh";
    const auto check = [&](const std::string& document) {
        // "recipe" fills $0, so the following arguments become $1 to $4 in the script.
        return vorel_test::run_shell(
            {"/bin/bash", "-c", recipe, "recipe", dir.path().string(), document, kGatePubkey, v2_signed});
    };
    const auto good = check(plan);
    EXPECT_EQ(good.status, 0) << good.output;
    // Only openssl writes output on success; the final digest test prints nothing.
    EXPECT_EQ(good.output, "Signature Verified Successfully\n");
    // The recipe refuses what the program refuses: a status edited by hand.
    const auto edited = check(jq(plan, ".status = \"simulated\"", "edited.json"));
    // Re-signing is not possible with stock tools, so the edited status makes the openssl check
    // fail.
    EXPECT_NE(edited.status, 0) << edited.output;
}

TEST_F(AttestedGate, ARollbackIsApprovedWithAnAttestationAndExecutedOnlyAsAttested) {
    // v2 runs now.
    auto v2_plan = plan::DeploymentPlan::draft(v2.tenant_id, v2.workspace_id, *ids::EnvironmentId::parse(kEnvironment),
                                               environment::EnvironmentType::Sandbox, v2.id,
                                               {plan::ValidateTarget{}, plan::ApplyArtifact{a2.id}},
                                               *vorelcore_contracts::ids::IdentityId::parse(kCreator), Timestamp::now());
    ASSERT_TRUE(v2_plan);
    v2_plan->status = plan::PlanStatus::Approved;
    const auto deployed = run_cli({"run", "start", "--plan", write("v2-plan.json", *v2_plan), "--seed-file", run_seed,
                                   "--target", target, "--root-dir", root.string(), "--artifacts", bundle});
    ASSERT_EQ(deployed.status, 0) << deployed.err;

    const std::string draft_path = (dir / "rollback.json").string();
    // The rollback plan goes from v2 to v1, so the release it returns to, and the one an approval
    // must verify, is v1.
    const auto planned = run_cli({"rollback", "plan", "--from", v2_plain, "--to", v1_plain, "--environment-id",
                                  kEnvironment, "--environment-type", "sandbox", "--reason", "checkout broken",
                                  "--created-by", kCreator, "--out", draft_path});
    ASSERT_EQ(planned.status, 0) << planned.err;
    // Every approval attests and verifies a manifest. The arguments pick the seed, which manifest
    // is verified and which rules apply.
    const auto approve = [&](const std::string& out, const std::string& seed, const std::string& signed_manifest,
                             const std::string& rules) {
        return run_cli({"rollback", "approve", "--input", draft_path, "--policy-input", request, "--policy-ruleset",
                        rules, "--trust-store", policy_store, "--out", out, "--attest-seed-file", seed, "--manifest",
                        signed_manifest, "--pubkey", release_pubkey});
    };
    const std::string rollback_id = vorel_test::run_shell({"/usr/bin/jq", "-j", ".id", draft_path}).output;

    // Approving: the verified release must be the one returned to, and only a clearance is attested.
    const fs::path wrong = dir / "wrong.json";
    // v2's signed manifest is not the release the plan returns to, so approval is refused before
    // any output file is written.
    const auto wrong_release = approve(wrong.string(), gate_seed, v2_signed, rollback_rules);
    EXPECT_EQ(wrong_release.status, 1);
    EXPECT_EQ(wrong_release.out, "");
    EXPECT_EQ(wrong_release.err, "error: rollback plan " + rollback_id + " returns to release manifest " +
                                     v1.id.to_string() + ", but the verified manifest is " + v2.id.to_string() + "\n");
    EXPECT_FALSE(fs::exists(wrong));
    const fs::path blocked = dir / "blocked.json";
    // deploy_rules does not allow the rollback, so the outcome is BLOCKED. The plan is still
    // written with that status but without an attestation.
    const auto not_cleared = approve(blocked.string(), gate_seed, v1_signed, deploy_rules);
    EXPECT_EQ(not_cleared.status, 1);
    EXPECT_THAT(not_cleared.out, HasSubstr("\nBLOCKED: "));
    EXPECT_THAT(slurp(blocked), HasSubstr("\"status\": \"blocked_by_policy\""));
    EXPECT_EQ(member_text(slurp(blocked), "promotion_attestation"), "");

    const std::string approved = (dir / "approved.json").string();
    const auto cleared = approve(approved, gate_seed, v1_signed, rollback_rules);
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_THAT(cleared.out, testing::EndsWith("CLEARED: rollback plan " + rollback_id + " may execute\n"));
    const std::string approved_text = slurp(approved);
    EXPECT_THAT(member_text(approved_text, "promotion_attestation"),
                HasSubstr("\"manifest_id\": \"" + v1.id.to_string() + "\""));
    // "\n  }\n}" is 6 characters. Finding it exactly 6 before the end means the attestation object
    // closes right before the document's own closing brace.
    EXPECT_EQ(member_text(approved_text, "promotion_attestation").find("\n  }\n}"),
              member_text(approved_text, "promotion_attestation").size() - 6)
        << "the attestation is the last member";
    const std::string stranger = (dir / "stranger.json").string();
    // Signing needs no trust, so a stranger's approval succeeds; only execute checks the signer
    // against the store.
    ASSERT_EQ(approve(stranger, stranger_seed, v1_signed, rollback_rules).status, 0);

    // Each call gets three output paths made unique by tag, so every case can be checked for
    // having written none of them.
    const auto execute = [&](const std::string& input, const std::string& to, const std::string& tag) {
        return run_cli({"rollback", "execute", "--input", input, "--to", to, "--created-by", kCreator, "--seed-file",
                        run_seed, "--target", target, "--root-dir", root.string(), "--artifacts", bundle,
                        "--attestation-trust-store", gate_store, "--out-plan", (dir / ("derived-" + tag)).string(),
                        "--out-run", (dir / ("run-" + tag)).string(), "--out-rollback",
                        (dir / ("done-" + tag)).string()});
    };
    const auto before = tree(root);
    // v2 is still live; every refused execute must leave it so.
    ASSERT_EQ(before.at("ACTIVE"), a2.id.to_string());
    struct Case {
        std::string name, input, to, error;
    };
    const std::vector<Case> cases{
        {"its status edited", jq(approved, ".status = \"executing\"", "status.json"), v1_plain,
         changed("rollback plan")},
        {"its reason edited", jq(approved, ".reason_redacted = \"routine\"", "reason.json"), v1_plain,
         changed("rollback plan")},
        {"the attestation removed", jq(approved, "del(.promotion_attestation)", "removed.json"), v1_plain,
         "error: rollback plan carries no promotion attestation (no `promotion_attestation` member)\n"},
        {"attested by a key not in the store", stranger, v1_plain,
         "error: rollback plan promotion attestation was made by key " + kStrangerPubkey + ", which is not trusted\n"},
        {"the manifest of another release", approved, v2_plain,
         "error: release manifest " + v2.id.to_string() + " is not the attested manifest " + v1.id.to_string() + "\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(i) + ".json";
        const auto r = execute(c.input, c.to, tag);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
        // None of the derived plan, the run or the finished rollback may be written on a refusal.
        for (const char* written : {"derived-", "run-", "done-"}) EXPECT_FALSE(fs::exists(dir / (written + tag)));
        EXPECT_EQ(tree(root), before);
    }

    // The approved plan with v1's manifest and the trusted gate: the check passes, the rollback
    // runs, and ACTIVE returns to a1.
    const auto r = execute(approved, v1_plain, "ok.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("promotion attestation verified: cleared on decision "));
    EXPECT_THAT(r.out, HasSubstr(", signed by release-gate (trust store " + gate_store + ")\nrollback " + rollback_id +
                                 " executing as run "));
    EXPECT_THAT(r.out, testing::EndsWith("rollback " + rollback_id + " finished: Succeeded\n"));
    EXPECT_EQ(slurp(root / "ACTIVE"), a1.id.to_string());
    const auto verified = run_cli({"run", "verify", "--input", (dir / "run-ok.json").string(), "--pubkey", kRunPubkey});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.out, testing::EndsWith(", ran under a promotion attestation signed by " + kGatePubkey + "\n"));
}

// The same checks before a rollout over --hosts touches its first host.
class AttestedRollout : public AttestedGate {
protected:
    // The keys directory is created first so make_ssh_key can write there. dir is a base-class
    // member and is already built when this initializer runs.
    vorel_test::SshKey user_key = [this] {
        fs::create_directories(dir / "conf/keys");
        return vorel_test::make_ssh_key(dir / "conf/keys/deploy_ed25519");
    }();
    std::unique_ptr<vorel_test::SshServer> server =
        std::make_unique<vorel_test::SshServer>(dir / "sshd", "127.0.0.2", user_key);
    // Created only by a rollout that reaches the host, so its absence shows nothing was deployed.
    fs::path remote_root = dir / "web-1/srv";

    // The hosts file is written next to conf/keys, where identity_file "keys/deploy_ed25519"
    // points. It is rewritten on each call with the server's current address, port and host key.
    std::string hosts() const {
        return dir
            .write("conf/hosts.json",
                   R"({"endpoint_ref": "edge-endpoint", "hosts": [{"name": "web-1", "address": ")" +
                       server->address() + R"(", "port": )" + std::to_string(server->port()) + R"(, "user": ")" +
                       vorel_test::current_user() + R"(", "root": ")" + remote_root.string() +
                       R"(", "host_key": ")" + server->host_key() + R"(", "identity_file": "keys/deploy_ed25519"}]})")
            .string();
    }
};

TEST_F(AttestedRollout, AnEditedPlanNeverReachesAHostAndTheAttestedOneRollsOut) {
    dir.holds_secret(user_key.private_key);
    const std::string node = vorel_test::write_target(dir, "vorel_os_node");
    const std::string plan = attested("plan.json", gate_seed);
    const auto roll = [&](const std::string& input, const std::string& out) {
        return run_cli({"run", "start", "--plan", input, "--seed-file", run_seed, "--target", node, "--artifacts",
                        bundle, "--hosts", hosts(), "--out", out, "--attestation-trust-store", gate_store, "--manifest",
                        v2_plain});
    };
    const fs::path refused_out = dir / "refused.json";
    // Timeout edited to 1: the attestation check must refuse it before any host is contacted.
    const auto refused = roll(jq(plan, ".steps[2].timeout_seconds = 1", "edited.json"), refused_out.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, changed("plan"));
    // Zero logins shows that the refusal happened before the first SSH connection.
    EXPECT_EQ(server->logins(), 0u) << "no host was contacted";
    EXPECT_FALSE(fs::exists(remote_root));
    EXPECT_FALSE(fs::exists(refused_out));

    const fs::path out = dir / "run.json";
    // The untouched attested plan rolls out with exactly one login and makes v2's artifact live on
    // the remote root.
    const auto rolled = roll(plan, out.string());
    ASSERT_EQ(rolled.status, 0) << rolled.err;
    EXPECT_EQ(server->logins(), 1u);
    EXPECT_EQ(slurp(remote_root / "ACTIVE"), a2.id.to_string());
    const auto verified = run_cli({"run", "verify", "--input", out.string(), "--pubkey", kRunPubkey});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.out, testing::EndsWith(", ran under a promotion attestation signed by " + kGatePubkey + "\n"));
}

}  // namespace
