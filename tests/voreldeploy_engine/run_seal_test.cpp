// A sealed run opens only when its seal, its chain and its consistency all
// hold; each way of forging a run is refused with a text of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run_fixtures.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_engine/rollback.hpp"
#include "voreldeploy_engine/run.hpp"

namespace voreldeploy_engine::run {
namespace {

using namespace vorel_run_test;
using vorelcore_json::Value;
using voreldeploy_contracts::run::Applied;
using voreldeploy_contracts::run::DeploymentRun;
using voreldeploy_contracts::run::Failed;
using voreldeploy_contracts::run::RunStatus;

// A run of a three-step plan driven to its end: every step applied, or the
// second one failed.
DeploymentRun finished_run(bool fail_second) {
    // A three-step plan started at tick(0). Each recorded outcome gets a later tick, so the
    // transitions are ordered in time.
    const auto plan = approved_plan(3);
    auto run = start(plan, signer(), tick(0));
    EXPECT_TRUE(run);
    // The loop stops as soon as the status leaves Running. With fail_second, step 0 is applied,
    // step 1 fails and step 2 is never recorded.
    for (int i = 0; i < 3 && run->status == RunStatus::Running; ++i) {
        voreldeploy_contracts::run::StepOutcome outcome = Applied{};
        if (fail_second && i == 1) outcome = Failed{"digest mismatch"};
        EXPECT_TRUE(record_step_outcome(*run, plan.steps, outcome, signer(), tick(i + 1)));
    }
    return std::move(*run);
}

Value sealed(const DeploymentRun& run, const vorelcore_crypto::keys::SigningKey& key = signer()) {
    // Seals with no attestation argument. The tamper test below uses this to produce both the
    // original and the resealed documents.
    auto value = seal_run(run, key);
    EXPECT_TRUE(value) << value.error().message();
    return std::move(*value);
}

std::string opening_error(const Value& document, const vorelcore_crypto::keys::VerifyingKey& key) {
    auto opened = open_sealed_run(document, key);
    // Collapses success to the word "opened", so each check compares one string whatever the
    // outcome.
    return opened ? std::string("opened") : opened.error().message();
}

std::string hex_of(const vorelcore_crypto::keys::SigningKey& key) {
    // Hex of the verifying key's bytes, the same form the seal error texts quote when naming keys.
    return vorelcore_contracts::hex::encode(key.verifying_key().to_bytes());
}

// The members of `edited` with the seal that `original` carries, as a forger
// without the key would have to write it.
Value with_seal_of(const Value& original, const DeploymentRun& edited) {
    // Every member comes from the edited run. Only the seal member is copied from `original` and
    // appended last, matching the order seal_run produces.
    Value out = vorelcore_json::to_value(edited);
    for (const auto& member : *original.as_object()) {
        if (member.key == kRunSealMember) vorelcore_json::push_member(*out.as_object(), member.key, member.value);
    }
    return out;
}

TEST(RunSeal, RunsTheEngineMadeOpenWithTheirKey) {
    // A rollback run goes through the same engine, from a derived plan.
    voreldeploy_contracts::manifest::ReleaseManifest v1;
    v1.id = voreldeploy_contracts::ids::ManifestId::generate();
    v1.artifacts = {voreldeploy_contracts::ids::ArtifactId::generate()};
    v1.status = voreldeploy_contracts::manifest::ManifestStatus::Published;
    // v2 copies v1, so artifacts and Published status match. Only the id and
    // rollback_compatible_with differ.
    auto v2 = v1;
    v2.id = voreldeploy_contracts::ids::ManifestId::generate();
    // v2 lists v1 as rollback compatible, and the test requires drafting a rollback from v2 back
    // to v1 to succeed.
    v2.rollback_compatible_with = {v1.id};
    auto rollback_plan = rollback::draft_rollback_plan(
        v2, v1, voreldeploy_contracts::ids::EnvironmentId::generate(),
        voreldeploy_contracts::environment::EnvironmentType::Staging, "bad release",
        vorelcore_contracts::ids::IdentityId::generate(), tick(0));
    ASSERT_TRUE(rollback_plan);
    // Marked Approved directly, before the deployment plan is derived and execution started from
    // it.
    rollback_plan->status = voreldeploy_contracts::rollback::RollbackStatus::Approved;
    auto derived = rollback::build_rollback_deployment_plan(*rollback_plan, v1,
                                                            vorelcore_contracts::ids::IdentityId::generate(), tick(0));
    ASSERT_TRUE(derived);
    auto rollback_run = rollback::start_execution(*rollback_plan, *derived, signer(), tick(1));
    ASSERT_TRUE(rollback_run);
    // Records one Applied outcome per derived step, driving the rollback run through every step.
    for (std::size_t i = 0; i < derived->steps.size(); ++i) {
        ASSERT_TRUE(record_step_outcome(*rollback_run, derived->steps, Applied{}, signer(), tick(2)));
    }

    // A reference naming the stranger's key with a default signature. The test only requires that
    // sealing carries it and opening returns it unchanged.
    const attestation::AttestationReference reference{hex_of(stranger()), vorelcore_crypto::sign::Signature()};
    struct Case {
        const char* name;
        DeploymentRun run;
        std::optional<attestation::AttestationReference> ran_under;
    };
    const std::vector<Case> cases{
        {"succeeded", finished_run(false), std::nullopt},
        {"failed", finished_run(true), std::nullopt},
        {"running", *start(approved_plan(2), signer(), tick(0)), std::nullopt},
        {"rollback", *rollback_run, std::nullopt},
        {"under an attestation", finished_run(false), reference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ran_under is nullopt in four of the five cases; only the last one seals with the
        // reference.
        auto document = seal_run(c.run, signer(), c.ran_under);
        ASSERT_TRUE(document) << document.error().message();
        // The seal is the last member; the specified ones keep their order.
        ASSERT_EQ(document->as_object()->back().key, "seal");
        auto opened = open_sealed_run(*document, signer().verifying_key());
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(**opened, c.run);
        // Opening reports the signer and the attestation alongside the run, and each is compared
        // to what sealing was given.
        EXPECT_EQ(opened->signer(), signer().verifying_key());
        EXPECT_EQ(opened->attestation(), c.ran_under);
        // Through the text the program writes, too.
        EXPECT_TRUE(open_sealed_run_text(vorelcore_json::write_pretty(*document), signer().verifying_key()));
    }
}

TEST(RunSeal, EveryForgeryIsRefusedByTheFirstCheckItFails) {
    const DeploymentRun succeeded = finished_run(false);
    const DeploymentRun failed = finished_run(true);
    // A second succeeded run with the same shape but its own id and transitions, used as the
    // source for splicing.
    const DeploymentRun other = finished_run(false);
    const std::string id = succeeded.id.to_string();

    struct Tamper {
        const char* name;
        const DeploymentRun* base;
        std::function<void(DeploymentRun&)> edit;
        // Sealed again with the run's own key: the check behind the seal speaks.
        std::string resealed;
    };
    const std::vector<Tamper> tampers{
        {"failed run relabelled succeeded, results, plan and environment edited", &failed,
         [](DeploymentRun& r) {
             // Several members are edited at once. The expected text names only the
             // terminal-transition mismatch, which is the first check this combination fails.
             r.status = RunStatus::Succeeded;
             r.step_results.back().outcome = Applied{};
             r.current_step += 1;
             r.redacted_error.reset();
             r.plan_id = voreldeploy_contracts::ids::PlanId::generate();
             r.environment_id = voreldeploy_contracts::ids::EnvironmentId::generate();
         },
         "run is inconsistent: it is Succeeded but its terminal transition is deploy.run.failed, expected "
         "deploy.run.completed"},
        {"transitions spliced in from another run", &succeeded,
         [&](DeploymentRun& r) { r.transitions = other.transitions; },
         "run is inconsistent: transition 1 targets deployment_run " + other.id.to_string() + ", not run " + id},
        {"another run's terminal record spliced in", &succeeded,
         [&](DeploymentRun& r) { r.transitions[1] = other.transitions[1]; },
         "transition chain integrity check failed: validation failed: audit chain broken at sequence 2: "
         "previous-hash link does not match the preceding event"},
        {"terminal record dropped", &succeeded, [](DeploymentRun& r) { r.transitions.pop_back(); },
         "run is inconsistent: it is Succeeded but has no terminal transition deploy.run.completed"},
        {"every record renumbered", &succeeded,
         [](DeploymentRun& r) {
             // Shifting each sequence by 10 keeps them contiguous. The refusal therefore names the
             // first one: 11 where 1 is expected.
             for (auto& t : r.transitions) t.sequence += 10;
         },
         "run is inconsistent: its first transition has sequence 11, expected 1"},
        {"all transitions removed", &succeeded, [](DeploymentRun& r) { r.transitions.clear(); },
         "run is inconsistent: it has no transitions"},
        {"transitions reordered", &succeeded,
         [](DeploymentRun& r) { std::swap(r.transitions[0], r.transitions[1]); },
         "transition chain integrity check failed: validation failed: audit chain broken at sequence 2: "
         "previous-hash link does not match the preceding event"},
        {"finished run relabelled running", &succeeded, [](DeploymentRun& r) { r.status = RunStatus::Running; },
         "run is inconsistent: it is Running but has transition 2 (deploy.run.completed) after its start"},
        {"status no run ends in", &succeeded, [](DeploymentRun& r) { r.status = RunStatus::RolledBack; },
         "run is inconsistent: its status RolledBack is never recorded by a run"},
        {"a step result dropped", &succeeded, [](DeploymentRun& r) { r.step_results.pop_back(); },
         "run is inconsistent: it is Succeeded at current_step 3 with 2 step result(s), expected 3"},
        {"step results renumbered", &succeeded, [](DeploymentRun& r) { r.step_results[1].step_index = 2; },
         "run is inconsistent: step result 1 has step_index 2"},
        {"a failure hidden in a succeeded run", &succeeded,
         [](DeploymentRun& r) { r.step_results[0].outcome = Failed{"x"}; },
         "run is inconsistent: it is Succeeded but step result 0 failed"},
    };
    for (const Tamper& t : tampers) {
        SCOPED_TRACE(t.name);
        // The untouched base is sealed, so its seal covers the members as they were before the
        // edit.
        const Value original = sealed(*t.base);
        DeploymentRun edited = *t.base;
        t.edit(edited);
        // Without the key, the forger keeps the old seal: the seal refuses.
        EXPECT_EQ(opening_error(with_seal_of(original, edited), signer().verifying_key()),
                  "run seal does not verify: the run was changed after it was sealed, or sealed for another "
                  "purpose");
        EXPECT_EQ(opening_error(sealed(edited), signer().verifying_key()), t.resealed);
    }
}

TEST(RunSeal, TheSealItselfIsCheckedFirst) {
    const DeploymentRun run = finished_run(false);
    const Value good = sealed(run);
    const std::string mine = hex_of(signer());
    const std::string theirs = hex_of(stranger());

    Value removed = good;
    // The seal is the last member, so pop_back removes exactly it.
    removed.as_object()->pop_back();
    EXPECT_EQ(opening_error(removed, signer().verifying_key()), "run carries no seal (no `seal` member)");

    // Another valid signature, by another key, in place of the seal.
    EXPECT_EQ(opening_error(sealed(run, stranger()), signer().verifying_key()),
              "run seal was made by key " + theirs + ", not by the expected key " + mine);
    // The right run, checked against another key.
    EXPECT_EQ(opening_error(good, stranger().verifying_key()),
              "run seal was made by key " + mine + ", not by the expected key " + theirs);

    // A document sealed for another purpose, with the same key.
    auto kind = run_seal_kind();
    // Same key and same run, but another purpose's context. This is refused with the changed-run
    // text, not as a key mismatch.
    kind.context = {"product:voreldeploy", "purpose:promotion-attestation"};
    auto elsewhere = vorelcore_crypto::seal::seal(vorelcore_json::to_value(run), kind, signer());
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(opening_error(*elsewhere, signer().verifying_key()),
              "run seal does not verify: the run was changed after it was sealed, or sealed for another purpose");

    // A member appended after sealing is not covered: refused.
    Value appended = good;
    // The appended member comes after the seal and is covered by no signature, yet its presence
    // alone makes opening refuse.
    vorelcore_json::push_member(*appended.as_object(), "note", Value("added later"));
    EXPECT_EQ(opening_error(appended, signer().verifying_key()),
              "run seal does not verify: the run was changed after it was sealed, or sealed for another purpose");

    // A bare string where an object is required.
    EXPECT_EQ(opening_error(Value(std::string("run")), signer().verifying_key()), "run is not a JSON object");
    // Truncated text is refused by the parser before any seal check; the message carries the parse
    // position.
    auto text = open_sealed_run_text("{\"id\": ", signer().verifying_key());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "run document is unreadable: EOF while parsing an object at line 1 column 7");
}

TEST(RunSeal, AMemberALaterVersionAddsBeforeTheSealIsCoveredAndKeepsTheSealLast) {
    const DeploymentRun run = finished_run(false);
    Value document = vorelcore_json::to_value(run);
    // A member the run type does not define is pushed before sealing with the generic seal and
    // run_seal_kind, and opening still accepts it.
    vorelcore_json::push_member(*document.as_object(), "host_results", Value(vorelcore_json::Array{Value("a")}));
    auto sealed_document = vorelcore_crypto::seal::seal(document, run_seal_kind(), signer());
    ASSERT_TRUE(sealed_document);
    EXPECT_TRUE(open_sealed_run(*sealed_document, signer().verifying_key()));

    Value edited = *sealed_document;
    (*edited.as_object())[edited.as_object()->size() - 2].value = Value(vorelcore_json::Array{Value("b")});
    EXPECT_EQ(opening_error(edited, signer().verifying_key()),
              "run seal does not verify: the run was changed after it was sealed, or sealed for another purpose");
}

}  // namespace
}  // namespace voreldeploy_engine::run
