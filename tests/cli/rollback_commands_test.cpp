// Rollback end to end: v2 deployed for real, then returned to v1 through the
// same gate, engine and adapter.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "../support/run_cli.hpp"
#include "deploy_fixtures.hpp"
#include "policy_fixtures.hpp"
#include "voreldeploy_contracts/manifest.hpp"
#include "voreldeploy_contracts/plan.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::run_cli;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using namespace voreldeploy_contracts;

// The secret key of the second Ed25519 test vector of RFC 8032.
const std::string kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// runs started with --seed kSeed must verify against kPubkey, so the two must be a matching key
// pair.
const std::string kPubkey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// A fixed environment id is used both by the plan deployed in SetUp and by every rollback plan
// command.
const std::string kEnvironment = "c2e9f7a1-4b3d-4c8e-9f6a-1d2e3f4a5b64";
const std::string kCreator = "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a27";

// Before every test, v2 (artifact a2) is deployed for real to a local root, and both manifests
// plus a trust store are written to disk.
class Rollback : public ::testing::Test {
protected:
    ScratchDir dir;
    SigningKey policy_key = SigningKey::from_bytes({4, 5, 6});
    // Each artifact is made from the same bytes later written as its payload file. Rewriting a
    // payload afterwards therefore breaks its digest.
    artifact::ReleaseArtifact a1 = vorel_test::make_artifact("v1 bytes");
    artifact::ReleaseArtifact a2 = vorel_test::make_artifact("v2 bytes");
    manifest::ReleaseManifest v1, v2;
    std::string v1_path, v2_path, bundle, target, root, store, request;

    void SetUp() override {
        vorel_test::register_secret(kSeed);
        dir.write("payloads/v1.bin", "v1 bytes");
        dir.write("payloads/v2.bin", "v2 bytes");
        // The bundle maps each artifact to its payload file, and both runs and rollbacks read
        // bytes through it.
        bundle = vorel_test::write_bundle(dir, {{a1, "v1.bin"}, {a2, "v2.bin"}}, "payloads/bundle.json");
        target = vorel_test::write_target(dir, "local_filesystem");
        root = (dir / "root").string();
        v1 = vorel_test::make_release("2026.11.01-1", a1.id);
        v2 = vorel_test::make_release("2026.12.01-1", a2.id);
        // Only v2 declares v1 as rollback-compatible. v1 declares nothing, which is why a rollback
        // from v1 to v2 is refused.
        v2.rollback_compatible_with = {v1.id};
        v1_path = write("v1.json", v1);
        v2_path = write("v2.json", v2);
        // The trust store holds policy_key, so rulesets signed with that key are accepted by
        // rollback approve.
        store = vorel_test::write_trust_store(dir, "trust.json", policy_key);
        request = vorel_test::write_request_fields(dir);

        // v2 is what runs now.
        auto plan = plan::DeploymentPlan::draft(v2.tenant_id, v2.workspace_id, *ids::EnvironmentId::parse(kEnvironment),
                                                environment::EnvironmentType::Sandbox, v2.id,
                                                {plan::ValidateTarget{}, plan::ApplyArtifact{a2.id}},
                                                *vorelcore_contracts::ids::IdentityId::parse(kCreator), Timestamp::now());
        ASSERT_TRUE(plan);
        // The status is set to Approved directly, so run start accepts the plan without going
        // through a promotion gate.
        plan->status = plan::PlanStatus::Approved;
        const auto deployed = run_cli({"run", "start", "--plan", write("v2-plan.json", *plan), "--seed", kSeed, "--target",
                                       target, "--root-dir", root, "--artifacts", bundle});
        ASSERT_EQ(deployed.status, 0) << deployed.err;
        // The ACTIVE file under root holds the id of the active artifact. The rollback tests
        // expect it to change from a2 to a1.
        ASSERT_EQ(slurp(fs::path(root) / "ACTIVE"), a2.id.to_string());
    }

    // EXPECT_TRUE rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
    // that returns a value. The path is returned even if the write failed.
    template <class T>
    std::string write(const std::string& name, const T& value) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(razavovivodidi::write_json(path, value));
        return path;
    }

    vorel_test::CliResult plan_rollback(const std::string& from, const std::string& to, const std::string& environment,
                                        const std::string& out) {
        // The reason contains double quotes, so the draft's JSON must show them escaped.
        return run_cli({"rollback", "plan", "--from", from, "--to", to, "--environment-id", kEnvironment,
                        "--environment-type", environment, "--reason", "v2 \"breaks\" checkout", "--created-by",
                        kCreator, "--out", out});
    }

    vorel_test::CliResult approve(const std::string& input, const std::string& ruleset, const std::string& out,
                                  std::vector<std::string> extra = {}) {
        // Every approval is checked against the same request fields and trust store. extra adds
        // flags such as --approval.
        std::vector<std::string> args{"rollback", "approve", "--input", input, "--policy-input", request,
                                      "--policy-ruleset", ruleset, "--trust-store", store, "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_cli(args);
    }

    vorel_test::CliResult execute(const std::string& input, const std::string& to, std::vector<std::string> extra = {}) {
        // execute targets the same local root, target and bundle that SetUp deployed v2 to.
        std::vector<std::string> args{"rollback", "execute", "--input", input, "--to", to, "--created-by", kCreator,
                                      "--seed", kSeed, "--target", target, "--root-dir", root, "--artifacts", bundle};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_cli(args);
    }
};

TEST_F(Rollback, PlanApproveExecuteReturnsTheTargetToTheEarlierRelease) {
    const std::string draft = (dir / "rb/draft.json").string();
    const auto planned = plan_rollback(v2_path, v1_path, "sandbox", draft);
    ASSERT_EQ(planned.status, 0) << planned.err;
    // Both release versions appear in from -> to order after the new plan's 36-character id.
    EXPECT_TRUE(std::regex_match(planned.out, std::regex("rollback plan [0-9a-f-]{36} created \\(2026\\.12\\.01-1 -> 2026\\.11\\.01-1\\)\n")))
        << planned.out;
    const std::string draft_text = slurp(draft);
    EXPECT_NE(draft_text.find("\"status\": \"draft\""), std::string::npos);
    EXPECT_NE(draft_text.find("\"reason_redacted\": \"v2 \\\"breaks\\\" checkout\""), std::string::npos);

    // A draft cannot execute: refused before anything is printed.
    const auto early = execute(draft, v1_path);
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err, "error: rollback plan is not approved (status: Draft)\n");

    // This ruleset allows the voreldeploy:rollback.promote action and is signed with policy_key,
    // the key in the trust store.
    const std::string rollback_rules = vorel_test::write_signed_ruleset(
        dir, "rollback-allow.json", vorel_test::ruleset_json("allow", "voreldeploy:rollback.promote"), policy_key);
    const std::string approved = (dir / "rb/approved.json").string();
    const auto cleared = approve(draft, rollback_rules, approved);
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    // The approval report opens by naming where the ruleset came from and closes by saying the
    // plan may execute.
    EXPECT_TRUE(cleared.out.ends_with(" may execute\n")) << cleared.out;
    EXPECT_TRUE(cleared.out.starts_with("policy ruleset source: local file " + rollback_rules));

    // Not the plan's target release.
    const auto wrong_to = execute(approved, v2_path);
    EXPECT_EQ(wrong_to.status, 1);
    EXPECT_EQ(wrong_to.err, "error: rollback target manifest is not declared compatible with the current release\n");

    const std::string out_plan = (dir / "out/plan.json").string();
    const std::string out_run = (dir / "out/run.json").string();
    const std::string out_rollback = (dir / "out/rollback.json").string();
    const auto executed = execute(approved, v1_path, {"--out-plan", out_plan, "--out-run", out_run, "--out-rollback", out_rollback});
    ASSERT_EQ(executed.status, 0) << executed.err;
    // The backreferences \1 and \2 require the closing lines to repeat the same rollback id and
    // run id as the opening line.
    const std::regex lines(
        "rollback ([0-9a-f-]{36}) executing as run ([0-9a-f-]{36})\n"
        "  step 0 \\[validate_target\\] -> Applied\n"
        "  step 1 \\[apply_artifact\\] -> Applied\n"
        "  step 2 \\[health_check\\] -> Verified\n"
        "run \\2 finished: Succeeded\n"
        "transition chain integrity: OK \\(2 record\\(s\\), signed and chained via vorelcore-audit\\)\n"
        "rollback \\1 finished: Succeeded\n");
    EXPECT_TRUE(std::regex_match(executed.out, lines)) << executed.out;
    // The rollback switched the root's active release back to a1.
    EXPECT_EQ(slurp(fs::path(root) / "ACTIVE"), a1.id.to_string());

    auto derived = razavovivodidi::read_json<plan::DeploymentPlan>(out_plan);
    ASSERT_TRUE(derived) << derived.error();
    // The derived plan holds three steps, matching the three step lines printed above, and is
    // written already Approved.
    EXPECT_EQ(derived->steps.size(), 3u);
    EXPECT_EQ(derived->status, plan::PlanStatus::Approved);
    EXPECT_NE(slurp(out_run).find("\"status\": \"succeeded\""), std::string::npos);
    const std::string final_rollback = slurp(out_rollback);
    EXPECT_NE(final_rollback.find("\"status\": \"succeeded\""), std::string::npos);
    EXPECT_NE(final_rollback.find("\"executed_at\""), std::string::npos);

    // The run it wrote is sealed: anyone with the public key can check it.
    const auto verified = run_cli({"run", "verify", "--input", out_run, "--pubkey", kPubkey});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(std::regex_match(verified.out, std::regex("OK: run [0-9a-f-]{36} verified \u2014 Succeeded, 2 "
                                                          "transition\\(s\\), 3 step result\\(s\\), sealed by " +
                                                          kPubkey + "\n")))
        << verified.out;

    // A rollback whose release bytes no longer match fails, and its run is
    // sealed just the same.
    dir.write("payloads/v1.bin", "v1 bytes, altered");
    const std::string failed_run = (dir / "out/failed-run.json").string();
    const auto failed = execute(approved, v1_path, {"--out-run", failed_run});
    // A failed rollback still exits 0. The failure shows in the report and in the sealed run.
    ASSERT_EQ(failed.status, 0) << failed.err;
    EXPECT_NE(failed.out.find("rollback " ), std::string::npos);
    const auto failed_verified = run_cli({"run", "verify", "--input", failed_run, "--pubkey", kPubkey});
    EXPECT_EQ(failed_verified.status, 0) << failed_verified.err;
    // A failed run still verifies. Its two step results show it stopped at apply_artifact, before
    // health_check.
    EXPECT_NE(failed_verified.out.find(" verified \u2014 Failed, 2 transition(s), 2 step result(s), sealed by "),
              std::string::npos)
        << failed_verified.out;
}

TEST_F(Rollback, OnlyADeclaredCompatibleReleaseAndOnlyRulesForTheRollbackAction) {
    // Reversing --from and --to is refused before the output file is created.
    const auto backwards = plan_rollback(v1_path, v2_path, "sandbox", (dir / "never.json").string());
    EXPECT_EQ(backwards.status, 1);
    EXPECT_EQ(backwards.err, "error: rollback target manifest is not declared compatible with the current release\n");
    EXPECT_FALSE(fs::exists(dir / "never.json"));

    const std::string production = (dir / "production.json").string();
    // The environment type is given as compliance-review on the command line and stored as
    // compliance_review in JSON.
    ASSERT_EQ(plan_rollback(v2_path, v1_path, "compliance-review", production).status, 0);
    EXPECT_NE(slurp(production).find("\"environment_type\": \"compliance_review\""), std::string::npos);

    const std::string rollback_rules = vorel_test::write_signed_ruleset(
        dir, "rollback-allow.json", vorel_test::ruleset_json("allow", "voreldeploy:rollback.promote"), policy_key);
    const std::string out = (dir / "approved.json").string();
    // A ComplianceReview plan waits for an explicit approval even when policy allows it. The
    // command exits 1 but still writes the plan with status waiting_approval.
    const auto waiting = approve(production, rollback_rules, out);
    EXPECT_EQ(waiting.status, 1);
    EXPECT_TRUE(waiting.out.ends_with(
        "WAITING_APPROVAL: ComplianceReview requires an explicit approval regardless of the policy outcome\n"))
        << waiting.out;
    EXPECT_TRUE(waiting.err.ends_with(" did not clear the promotion gate\n")) << waiting.err;
    EXPECT_NE(slurp(out).find("\"status\": \"waiting_approval\""), std::string::npos);

    // Passing an approval file lets the same plan clear the gate, and the approval is stored in
    // the written plan.
    const auto with_approval = approve(production, rollback_rules, out, {"--approval", vorel_test::write_approval(dir, "approved")});
    EXPECT_EQ(with_approval.status, 0) << with_approval.err;
    EXPECT_NE(slurp(out).find("\"approval\": {"), std::string::npos);

    // A ruleset that only governs forward deployment never clears a rollback.
    const std::string forward_only =
        vorel_test::write_signed_ruleset(dir, "forward-only.json", vorel_test::ruleset_json("allow"), policy_key);
    const auto blocked = approve(production, forward_only, out);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(blocked.out.ends_with("BLOCKED: policy decision does not permit this action: NotApplicable\n"))
        << blocked.out;
    EXPECT_NE(slurp(out).find("\"status\": \"blocked_by_policy\""), std::string::npos);
}

TEST(DriftCheck, SummaryLineThenTheCheck) {
    ScratchDir dir;
    // same.json holds the desired facts in a different order and is reported InSync, so fact order
    // does not matter.
    const std::string desired = dir.write("desired.json", R"([{"fact": "version", "value": "2.0"},
  {"fact": "replica_count", "value": 3}])").string();
    const std::string same = dir.write("same.json", R"([{"fact": "replica_count", "value": 3},
  {"fact": "version", "value": "2.0"}])").string();
    const std::string differs = dir.write("differs.json", R"([{"fact": "replica_count", "value": 2},
  {"fact": "version", "value": "2.0"}])").string();
    const std::string target = "d1e2f3a4-b5c6-4d7e-8f9a-0b1c2d3e4f5a";

    const auto in_sync = run_cli({"drift", "check", "--desired", desired, "--observed", same, "--environment-id",
                                  kEnvironment, "--target-id", target});
    EXPECT_EQ(in_sync.status, 0) << in_sync.err;
    // A one-line summary comes first, followed by the JSON report. An in-sync report has no
    // drift_summary.
    EXPECT_TRUE(in_sync.out.starts_with("status=InSync severity=Info drift_count=0\n{\n  \"id\": ")) << in_sync.out;
    EXPECT_EQ(in_sync.out.find("drift_summary"), std::string::npos);

    const auto drifted = run_cli({"drift", "check", "--desired", desired, "--observed", differs, "--environment-id",
                                  kEnvironment, "--target-id", target});
    EXPECT_EQ(drifted.status, 0) << drifted.err;
    // A replica_count of 2 against the desired 3 is the one drift, reported with High severity.
    EXPECT_TRUE(drifted.out.starts_with("status=Drifted severity=High drift_count=1\n")) << drifted.out;
    EXPECT_NE(drifted.out.find("\"fact_kind\": \"replica_count\""), std::string::npos);
    EXPECT_TRUE(drifted.out.ends_with("}\n"));

    // A single object where a list is expected fails to parse, and the error names the expected
    // type.
    const std::string object = dir.write("object.json", R"({"fact": "version", "value": "2.0"})").string();
    const auto not_a_list = run_cli({"drift", "check", "--desired", object, "--observed", same, "--environment-id",
                                     kEnvironment, "--target-id", target});
    EXPECT_EQ(not_a_list.status, 1);
    EXPECT_EQ(not_a_list.out, "");
    EXPECT_TRUE(not_a_list.err.starts_with("error: parsing " + object +
                                           " as std::vector<voreldeploy_contracts::drift::DriftFact>: invalid type: map, expected a sequence"))
        << not_a_list.err;

    // The identifiers are parsed after both files were read.
    const auto bad_environment = run_cli({"drift", "check", "--desired", desired, "--observed", (dir / "missing.json").string(),
                                          "--environment-id", "prod", "--target-id", target});
    EXPECT_TRUE(bad_environment.err.starts_with("error: reading ")) << bad_environment.err;
    // With both files readable, the invalid environment id is reported.
    const auto bad_id = run_cli({"drift", "check", "--desired", desired, "--observed", same, "--environment-id", "prod",
                                 "--target-id", target});
    EXPECT_EQ(bad_id.status, 1);
    EXPECT_EQ(bad_id.out, "");
    EXPECT_TRUE(bad_id.err.starts_with("error: invalid EnvironmentId identifier: ")) << bad_id.err;
}

}  // namespace
