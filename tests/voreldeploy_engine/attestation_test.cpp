// A promotion attestation binds the cleared plan as written: any edit after
// clearing, a signer outside the trust store or a missing attestation is
// refused, and the release it names is checked against what runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run_fixtures.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_engine/attestation.hpp"

namespace voreldeploy_engine::attestation {
namespace {

using namespace vorel_run_test;
using vorelcore_json::Value;
namespace ids = voreldeploy_contracts::ids;

// A published manifest whose single artifact id is the one the fixture plans' steps apply. That is
// why check_artifacts_in_release passes against it and names that id when the list is emptied.
voreldeploy_contracts::manifest::ReleaseManifest release() {
    voreldeploy_contracts::manifest::ReleaseManifest m;
    m.id = id<ids::ManifestId>("9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c85");
    m.release_version = "2.0.0";
    m.artifacts = {id<ids::ArtifactId>("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e06")};
    m.status = voreldeploy_contracts::manifest::ManifestStatus::Published;
    return m;
}

// Each call generates new decision and approval ids, so two statements for the same manifest are
// never equal. manifest_digest binds the statement to the manifest's contents, not only to its id.
PromotionStatement statement_for(const voreldeploy_contracts::manifest::ReleaseManifest& manifest) {
    PromotionStatement s;
    s.decision_id = vorelcore_contracts::ids::DecisionId::generate();
    s.input_hash = vorelcore_crypto::hash::blake3_hash(std::string_view("input"));
    s.manifest_id = manifest.id;
    s.manifest_digest = manifest_digest(manifest).value();
    s.environment_id = approved_plan(1).environment_id;
    s.environment_type = voreldeploy_contracts::environment::EnvironmentType::Staging;
    s.approval_id = ids::ApprovalId::generate();
    s.attested_at = tick(0);
    return s;
}

// A trust store holding one named signer, built once as a function-local static.
const std::vector<TrustedSigner>& store() {
    static const std::vector<TrustedSigner> signers{{"release-gate", signer().verifying_key()}};
    return signers;
}

// Returns "opened" on success, so a case expecting a refusal shows that marker when it fails.
std::string error_of(const Value& plan, AttestedDocument document = AttestedDocument::Plan) {
    auto opened = open_attestation(plan, document, store());
    return opened ? std::string("opened") : opened.error().message();
}

// Linear search of an object's members that returns a reference for in-place edits. A missing key
// throws out_of_range, which gtest reports as a failure of the test.
Value& member(Value& document, std::string_view key) {
    for (auto& m : *document.as_object()) {
        if (m.key == key) return m.value;
    }
    throw std::out_of_range(std::string(key));
}

TEST(PromotionAttestation, AClearedPlanOpensWithItsStatementAndSigner) {
    const auto plan = approved_plan(3);
    const auto statement = statement_for(release());
    // Plans and rollback plans are attested the same way, differing in the document kind the seal
    // is made for.
    for (const AttestedDocument document : {AttestedDocument::Plan, AttestedDocument::RollbackPlan}) {
        auto attested = attest(vorelcore_json::to_value(plan), document, statement, signer());
        ASSERT_TRUE(attested) << attested.error().message();
        // The attestation is appended as the object's last member, which the "attestation removed"
        // case relies on when it pops the back.
        EXPECT_EQ(attested->as_object()->back().key, "promotion_attestation");
        auto opened = open_attestation(*attested, document, store());
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(opened->statement(), statement);
        EXPECT_EQ(opened->signer_name(), "release-gate");
        // The reference records the signer as the hex encoding of the verifying key's bytes.
        EXPECT_EQ(opened->reference().signer, vorelcore_contracts::hex::encode(signer().verifying_key().to_bytes()));
        // Attesting again replaces the attestation rather than stacking one.
        auto again = attest(*attested, document, statement, signer());
        ASSERT_TRUE(again);
        // An unchanged member count shows the old attestation was replaced.
        EXPECT_EQ(again->as_object()->size(), attested->as_object()->size());
        EXPECT_TRUE(open_attestation(*again, document, store()));
    }
}

TEST(PromotionAttestation, EveryEditAfterClearingAndEveryUntrustedSignerIsRefused) {
    // Sealed once; each case below edits a copy, so the cases stay independent.
    const Value attested = attest(vorelcore_json::to_value(approved_plan(3)), AttestedDocument::Plan,
                                  statement_for(release()), signer())
                               .value();
    // One message covers every change to the sealed content, including a change to the statement
    // itself.
    const std::string changed =
        "plan promotion attestation does not verify: the plan was changed after it was sealed, or sealed for "
        "another purpose";
    struct Case {
        const char* name;
        std::function<Value()> make;
        std::string error;
    };
    const std::vector<Case> cases{
        {"status edited by hand", [&] { Value p = attested; member(p, "status") = Value("approved "); return p; },
         changed},
        {"a step parameter edited",
         [&] {
             Value p = attested;
             // Edits the third step's timeout, deep inside the plan.
             auto& step = (*member(p, "steps").as_array())[2];
             member(step, "timeout_seconds") = Value(std::uint64_t{31});
             return p;
         },
         changed},
        {"the statement edited",
         [&] {
             Value p = attested;
             // A fresh statement for the same manifest still differs, through its newly generated
             // ids.
             member(member(p, "promotion_attestation"), "statement") =
                 vorelcore_json::to_value(statement_for(release()));
             return p;
         },
         changed},
        {"attestation removed",
         [&] { Value p = attested; p.as_object()->pop_back(); return p; },
         "plan carries no promotion attestation (no `promotion_attestation` member)"},
        {"signed by a key outside the store",
         [&] {
             // The signature is genuine but its key is absent from the store, and the message
             // names that key in hex.
             return attest(vorelcore_json::to_value(approved_plan(3)), AttestedDocument::Plan,
                           statement_for(release()), stranger())
                 .value();
         },
         "plan promotion attestation was made by key " +
             vorelcore_contracts::hex::encode(stranger().verifying_key().to_bytes()) + ", which is not trusted"},
        {"signer not hex",
         [&] { Value p = attested; member(member(p, "promotion_attestation"), "signer") = Value("zz"); return p; },
         "plan promotion attestation is malformed: signer must be 64 hexadecimal digits"},
        {"statement not readable, though signed",
         [&] {
             // Sealed directly with an empty statement object: the seal verifies, but decoding the
             // statement stops at its first missing field.
             Value plan = vorelcore_json::to_value(approved_plan(3));
             return vorelcore_crypto::seal::seal(plan, attestation_kind(AttestedDocument::Plan), signer(),
                                                 Value(vorelcore_json::Object{}))
                 .value();
         },
         "plan promotion attestation statement is malformed: missing field `decision_id`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.make()), c.error);
    }
    // Nobody in the store: nothing is trusted.
    auto none = open_attestation(attested, AttestedDocument::Plan, {});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("which is not trusted"), std::string::npos);
}

TEST(PromotionAttestation, TheReleaseThatRunsIsTheAttestedOne) {
    const auto manifest = release();
    const auto statement = statement_for(manifest);
    const auto opened = open_attestation(attest(vorelcore_json::to_value(approved_plan(3)), AttestedDocument::Plan,
                                                statement, signer())
                                             .value(),
                                         AttestedDocument::Plan, store())
                            .value();
    // check_attested_manifest compares the manifest's id and digest with the statement.
    // check_artifacts_in_release requires every step's artifact to be in the manifest.
    // check_plan_release compares the plan's, or the rollback's, target manifest id with the
    // manifest.
    EXPECT_TRUE(check_attested_manifest(opened, manifest));
    EXPECT_TRUE(check_artifacts_in_release(approved_plan(7).steps, manifest));
    EXPECT_TRUE(check_plan_release(approved_plan(3), manifest));
    voreldeploy_contracts::rollback::RollbackPlan rollback;
    rollback.id = ids::RollbackPlanId::generate();
    rollback.to_release_manifest_id = manifest.id;
    EXPECT_TRUE(check_plan_release(rollback, manifest));

    // v1 has a new id but the same contents, so it fails only on identity.
    auto v1 = manifest;
    v1.id = ids::ManifestId::generate();
    auto plan = approved_plan(3);
    struct Case {
        const char* name;
        std::expected<void, error::EngineError> result;
        std::string error;
    };
    // added keeps the id but gains an artifact, which changes its digest. empty has no artifacts,
    // and its newline version shows up in the message quoted and escaped as "1.0.0\n".
    auto added = manifest;
    added.artifacts.push_back(ids::ArtifactId::generate());
    auto empty = manifest;
    empty.artifacts.clear();
    empty.release_version = "1.0.0\n";
    // Each check runs when its case is built, and the loop below then requires a failure with the
    // exact message.
    const std::vector<Case> cases{
        {"a v1 manifest for a v2 plan", check_plan_release(plan, v1),
         "plan " + plan.id.to_string() + " deploys release manifest " + plan.release_manifest_id.to_string() +
             ", but the verified manifest is " + v1.id.to_string()},
        {"a rollback to v2 with the manifest of v1", check_plan_release(rollback, v1),
         "rollback plan " + rollback.id.to_string() + " returns to release manifest " + manifest.id.to_string() +
             ", but the verified manifest is " + v1.id.to_string()},
        {"another manifest than the attested one", check_attested_manifest(opened, v1),
         "release manifest " + v1.id.to_string() + " is not the attested manifest " + manifest.id.to_string()},
        {"the attested manifest with its artifacts edited", check_attested_manifest(opened, added),
         "release manifest " + manifest.id.to_string() + " differs from the attested one: its digest is " +
             manifest_digest(added)->to_string() + ", attested " + statement.manifest_digest.to_string()},
        {"an artifact outside the release", check_artifacts_in_release(plan.steps, empty),
         "step 1 applies artifact 3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e06, which is not part of release "
         "\"1.0.0\\n\" (manifest " + manifest.id.to_string() + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.error);
    }
}

}  // namespace
}  // namespace voreldeploy_engine::attestation
