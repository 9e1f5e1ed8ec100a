// verify_bundle: trust first, then the envelope, then structure.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/envelopes.hpp"
#include "fixtures.hpp"
#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelcore_json/write.hpp"
#include "vorelpolicy_bundle/verify.hpp"

namespace vorelpolicy_bundle::verify {
namespace {

using bundle::PolicyBundleBody;
using bundle::SignedPolicyBundle;
using testing::at;
using testing::body_from;
using testing::kBundleContext;
using testing::kFullBody;
using testing::resign;
using testing::sign;
using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::KeyStatus;
using vorelcore_crypto::keys::SigningKey;

// One text covers both a key id with no entry and an entry whose status no longer verifies.
const std::string kUntrusted = "bundle is signed by an untrusted key, or a key whose status no longer verifies";
// Envelope failures carry the core message behind an "envelope verification failed: " prefix.
const std::string kBadSignature = "envelope verification failed: signature verification failed";

class VerifyBundle : public ::testing::Test {
protected:
    // Fixed seeds, so every test instance uses the same signer and other keys.
    SigningKey signer = SigningKey::from_bytes({1, 1, 1});
    SigningKey other = SigningKey::from_bytes({2, 2, 2});
    // A fresh id per test. Only trusting() files the signer under it, so the other stores here
    // cannot match it by accident.
    KeyId signer_id = KeyId::generate();
    Timestamp now = at("2026-12-02T00:00:00Z");

    // Holds two entries: `other` as Active under a random id, and the signer under signer_id with
    // the given status. A lookup must therefore select the right entry.
    TrustStore trusting(KeyStatus status) const {
        TrustStore store;
        store.trust_key(KeyId::generate(), other.verifying_key(), KeyStatus::Active);
        store.trust_key(signer_id, signer.verifying_key(), status);
        return store;
    }

    // The message of the refusal, or nullopt when the bundle verified.
    std::optional<std::string> refusal(const SignedPolicyBundle& envelope, const TrustStore& store,
                                       const std::vector<std::string>& context = kBundleContext) const {
        // Always verifies at the fixture's `now`. Only the envelope, the store and the context
        // vary.
        auto verified = verify_bundle(envelope, store, now, context);
        if (verified) return std::nullopt;
        return verified.error().message();
    }
};

TEST_F(VerifyBundle, ASoundBundleFromATrustedSignerComesBackWithItsRulesetVerified) {
    const PolicyBundleBody body = body_from(kFullBody);
    const SignedPolicyBundle envelope = sign(body, signer_id, signer);
    auto verified = verify_bundle(envelope, trusting(KeyStatus::Active), now, kBundleContext);
    // The signer is Active and the body is sound, so this is the baseline that every refusal below
    // departs from.
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->body, body);
    // The verified result wraps the ruleset, and the ruleset it holds equals the body's own.
    EXPECT_EQ(verified->ruleset.ruleset(), body.ruleset);
}

TEST_F(VerifyBundle, TheSignersStatusDecidesBeforeItsSignature) {
    const SignedPolicyBundle envelope = sign(body_from(kFullBody), signer_id, signer);
    struct Case {
        KeyStatus status;
        bool verifies;
    };
    // The signature is valid in all six cases, so the status alone decides. The first three
    // verify; the last three get kUntrusted.
    const Case cases[] = {
        {KeyStatus::Active, true},     {KeyStatus::Rotating, true},     {KeyStatus::Deprecated, true},
        {KeyStatus::Revoked, false},   {KeyStatus::Compromised, false}, {KeyStatus::Destroyed, false},
    };
    for (const Case& c : cases) {
        const auto error = refusal(envelope, trusting(c.status));
        if (c.verifies) {
            EXPECT_FALSE(error) << vorelcore_json::json_name(c.status) << ": " << *error;
        } else {
            EXPECT_EQ(error, kUntrusted) << vorelcore_json::json_name(c.status);
        }
    }
}

TEST_F(VerifyBundle, TrustIsLookedUpByKeyIdOnly) {
    const SignedPolicyBundle envelope = sign(body_from(kFullBody), signer_id, signer);
    SignedPolicyBundle expired = envelope;
    // One day before `now`. The envelope is re-signed, so the only fault is the expiry.
    expired.expires_at = at("2026-12-01T00:00:00Z");
    resign(expired, signer);

    TrustStore empty;
    TrustStore other_id;  // the right key, filed under another id
    other_id.trust_key(KeyId::generate(), signer.verifying_key(), KeyStatus::Active);
    TrustStore wrong_key;  // the signer's id, another key
    wrong_key.trust_key(signer_id, other.verifying_key(), KeyStatus::Active);

    struct Case {
        const char* name;
        const SignedPolicyBundle& envelope;
        const TrustStore& store;
        std::string error;
    };
    // The cases show the order of checks. An untrusted, expired envelope reports untrust. A known
    // id with another key reaches the signature check and fails there.
    const Case cases[] = {
        {"empty trust set", envelope, empty, kUntrusted},
        {"key known under another id", envelope, other_id, kUntrusted},
        {"untrusted and expired: untrusted wins", expired, empty, kUntrusted},
        {"id known, key differs", envelope, wrong_key, kBadSignature},
        {"trusted but expired", expired, trusting(KeyStatus::Active),
         "envelope verification failed: envelope expired at 2026-12-01T00:00:00Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.envelope, c.store), c.error) << c.name;
}

TEST_F(VerifyBundle, AlteringAnyPayloadMemberBreaksTheSignature) {
    const SignedPolicyBundle envelope = sign(body_from(kFullBody), signer_id, signer);
    // Each entry changes one member of the body. All are expected to break the signature, so every
    // listed member is covered by it.
    const std::vector<std::pair<const char*, std::function<void(PolicyBundleBody&)>>> changes{
        {"pack_name", [](PolicyBundleBody& b) { b.pack_name += "x"; }},
        {"workspace_id removed", [](PolicyBundleBody& b) { b.workspace_id.reset(); }},
        {"previous_version removed", [](PolicyBundleBody& b) { b.previous_version.reset(); }},
        {"publisher", [](PolicyBundleBody& b) { b.publisher = "someone-else"; }},
        {"created_at", [](PolicyBundleBody& b) { b.created_at = at("2026-12-01T09:00:01Z"); }},
        {"ruleset version", [](PolicyBundleBody& b) { b.ruleset.version += 1; }},
        {"rule effect", [](PolicyBundleBody& b) { b.ruleset.rules[0].effect = vorelcore_policy::decision::Decision::Deny; }},
        {"rule_meta remediation", [](PolicyBundleBody& b) { b.rule_meta.at("ticket").remediation.clear(); }},
        {"control category",
         [](PolicyBundleBody& b) { b.controls[0].category = vorelpolicy_contracts::controls::ControlCategory::Audit; }},
        {"tests removed", [](PolicyBundleBody& b) { b.tests.clear(); }},
        {"test expect_rule removed", [](PolicyBundleBody& b) { b.tests[0].expect_rule.reset(); }},
        {"test input fact", [](PolicyBundleBody& b) { b.tests[0].input.facts.clear(); }},
    };
    const TrustStore store = trusting(KeyStatus::Active);
    for (const auto& [name, change] : changes) {
        const SignedPolicyBundle altered = vorel_test::with_payload_changed(envelope, change);
        // Refused with the signature text while the store trusts the signer as Active, so only the
        // payload change can cause it.
        EXPECT_EQ(refusal(altered, store), kBadSignature) << name;
    }
}

TEST_F(VerifyBundle, EnvelopeChecksReportTheCoreErrorText) {
    const SignedPolicyBundle envelope = sign(body_from(kFullBody), signer_id, signer);
    SignedPolicyBundle version_two = envelope;
    version_two.format_version = 2;
    resign(version_two, signer);
    // Signed under the ruleset purpose's context instead of the bundle's, with the same key.
    const SignedPolicyBundle ruleset_context =
        sign(body_from(kFullBody), signer_id, signer, {"product:voreldeploy", "purpose:policy-ruleset"});
    const std::string context_error =
        "envelope verification failed: validation failed: envelope associated data does not match the expected "
        "context";
    const TrustStore store = trusting(KeyStatus::Active);

    // The same two entries in reverse order are refused, so the context is compared in order. The
    // next line shows a subset is refused too.
    EXPECT_EQ(refusal(envelope, store, {"purpose:policy-bundle", "product:voreldeploy"}), context_error);
    EXPECT_EQ(refusal(envelope, store, {"product:voreldeploy"}), context_error);
    EXPECT_EQ(refusal(ruleset_context, store), context_error);
    // Re-signed at version 2. The version check reports it, with the supported range in the text.
    EXPECT_EQ(refusal(version_two, store),
              "envelope verification failed: unsupported contract version: 2 (supported 1..=1)");
}

TEST_F(VerifyBundle, StillValidAtTheExpiryInstantAndNotOneSecondLater) {
    SignedPolicyBundle envelope = sign(body_from(kFullBody), signer_id, signer);
    // Expiry set to exactly `now` and re-signed, so the signature stays valid.
    envelope.expires_at = now;
    resign(envelope, signer);
    const TrustStore store = trusting(KeyStatus::Active);
    EXPECT_TRUE(verify_bundle(envelope, store, now, kBundleContext));
    // One second past the expiry, so the envelope is refused. The text quotes the expiry instant,
    // which is `now`.
    auto later = Timestamp::from_unix(now.unix_seconds() + 1, 0);
    ASSERT_TRUE(later);
    auto refused = verify_bundle(envelope, store, *later, kBundleContext);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "envelope verification failed: envelope expired at 2026-12-02T00:00:00Z");
}

TEST_F(VerifyBundle, StructureIsCheckedOnlyAfterTheSignature) {
    PolicyBundleBody body = body_from(kFullBody);
    // A Warn effect makes PolicyRuleset::verify fail (asserted below). The bundle is signed
    // correctly but is structurally unsound.
    body.ruleset.rules[0].effect = vorelcore_policy::decision::Decision::Warn;
    const SignedPolicyBundle envelope = sign(body, signer_id, signer);
    auto expected = vorelcore_policy::eval::PolicyRuleset(body.ruleset).verify();
    ASSERT_FALSE(expected);

    auto refused = verify_bundle(envelope, trusting(KeyStatus::Active), now, kBundleContext);
    ASSERT_FALSE(refused);
    // The refusal is of Ruleset kind and carries the same error that the independent verify
    // produced.
    ASSERT_EQ(refused.error().kind(), BundleError::Kind::Ruleset);
    EXPECT_EQ(refused.error().get_if<BundleError::Ruleset>()->error, expected.error());
    EXPECT_EQ(refused.error().message(), "ruleset failed structural validation: " + expected.error().message());

    const SignedPolicyBundle tampered =
        vorel_test::with_payload_changed(envelope, [](PolicyBundleBody& b) { b.publisher = "tampered"; });
    EXPECT_EQ(refusal(tampered, trusting(KeyStatus::Active)), kBadSignature);
    EXPECT_EQ(refusal(envelope, TrustStore{}), kUntrusted);
}

TEST_F(VerifyBundle, ThePacksOwnTestsAreNotEvaluated) {
    PolicyBundleBody body = body_from(kFullBody);
    // The test asserts Deny and names a missing rule while the ruleset allows, yet the bundle
    // verifies.
    body.tests[0].expected_decision = vorelcore_policy::decision::Decision::Deny;  // the ruleset allows
    body.tests[0].expect_rule = "no-such-rule";
    EXPECT_EQ(refusal(sign(body, signer_id, signer), trusting(KeyStatus::Active)), std::nullopt);
}

// The publisher signs the completely written body; its JSON may still leave
// optional members out. What counts is what the signature covered.
TEST_F(VerifyBundle, OmittedOptionalMembersVerifyOnlyWhenTheCompleteFormWasSigned) {
    PolicyBundleBody body = body_from(kFullBody);
    // The optional members are emptied before signing, so the signature covers their empty values.
    body.tests.clear();
    body.rule_meta.clear();
    body.workspace_id.reset();
    body.previous_version.reset();
    const SignedPolicyBundle signed_complete = sign(body, signer_id, signer);

    // The same envelope as a publisher might write it: the optional members left out.
    auto document = vorelcore_json::to_value(signed_complete);
    // Finds the payload object inside the serialized envelope so its members can be removed.
    vorelcore_json::Object* payload = nullptr;
    for (auto& m : *document.as_object()) {
        if (m.key == "payload") payload = m.value.as_object();
    }
    ASSERT_NE(payload, nullptr);
    // Drops the four optional members from the JSON, as a writer omitting them would.
    std::erase_if(*payload, [](const vorelcore_json::Member& m) {
        return m.key == "tests" || m.key == "rule_meta" || m.key == "workspace_id" || m.key == "previous_version";
    });
    const std::string sparse_text = vorelcore_json::write_pretty(document);
    ASSERT_EQ(sparse_text.find("\"tests\""), std::string::npos);
    // The sparse text parses back and verifies. The empty members it leaves out are therefore read
    // back as what the signature covered.
    auto sparse = vorelcore_json::from_text<SignedPolicyBundle>(sparse_text);
    ASSERT_TRUE(sparse) << sparse.error();
    const TrustStore store = trusting(KeyStatus::Active);
    EXPECT_EQ(refusal(*sparse, store), std::nullopt);

    // A publisher that signed the body without its `tests` member signed
    // something else than what is verified.
    auto signing_body = vorelcore_json::to_value(signed_complete);
    auto& members = *signing_body.as_object();
    std::erase_if(members, [](const vorelcore_json::Member& m) { return m.key == "signature"; });
    for (auto& m : members) {
        if (m.key == "payload") {
            std::erase_if(*m.value.as_object(), [](const vorelcore_json::Member& p) { return p.key == "tests"; });
        }
    }
    vorelcore_json::push_member(members, "expires_at", vorelcore_json::Value());
    vorelcore_json::push_member(members, "previous_hash", vorelcore_json::Value());
    auto bytes = vorelcore_crypto::canonical::canonical_value_bytes(signing_body);
    ASSERT_TRUE(bytes);
    SignedPolicyBundle signed_without_tests = *sparse;
    // That signature covers bytes that differ from what the verifier reconstructs, so it is
    // refused as a bad signature.
    signed_without_tests.signature = signer.sign_bytes(*bytes);
    EXPECT_EQ(refusal(signed_without_tests, store), kBadSignature);
}

TEST(TrustStore, OneEntryPerKeyIdTheLatestWins) {
    const SigningKey first = SigningKey::from_bytes({3});
    const SigningKey second = SigningKey::from_bytes({4});
    const KeyId id = KeyId::generate();
    TrustStore store;
    EXPECT_TRUE(store.empty());
    store.trust_key(id, first.verifying_key(), KeyStatus::Active);
    // A second trust_key under the same id replaces the first entry's key and status.
    store.trust_key(id, second.verifying_key(), KeyStatus::Revoked);
    // The same key under a new id is a separate entry, which brings the size to 2.
    store.trust_key(KeyId::generate(), first.verifying_key(), KeyStatus::Active);
    EXPECT_EQ(store.size(), 2U);
    const TrustedKey* entry = store.find(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, second.verifying_key());
    EXPECT_EQ(entry->status, KeyStatus::Revoked);
    // An id that was never filed gives a null pointer rather than an error.
    EXPECT_EQ(store.find(KeyId::generate()), nullptr);
}

TEST(TrustStore, EntriesAreOrderedByTheKeyIdBytes) {
    const SigningKey key = SigningKey::from_bytes({5});
    TrustStore store;
    for (const char* id : {"ff000000-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000001",
                           "0a000000-0000-4000-8000-000000000000"}) {
        // Ids are inserted out of order; entries() must yield them sorted.
        store.trust_key(*KeyId::parse(id), key.verifying_key(), KeyStatus::Active);
    }
    std::vector<std::string> order;
    for (const auto& [id, entry] : store.entries()) order.push_back(id.to_string());
    EXPECT_EQ(order, (std::vector<std::string>{"00000000-0000-4000-8000-000000000001",
                                               "0a000000-0000-4000-8000-000000000000",
                                               "ff000000-0000-4000-8000-000000000000"}));
}

TEST(BundleError, DisplayTexts) {
    // One concrete ruleset error, used to check that the Ruleset variant prefixes its message.
    const vorelcore_policy::eval::PolicyRulesetError zero_ttl = vorelcore_policy::eval::PolicyRulesetError::ZeroDecisionTtl{};
    EXPECT_EQ(BundleError(BundleError::UntrustedKey{}).message(), kUntrusted);
    // The Envelope variant prefixes the core text, giving exactly kBadSignature.
    EXPECT_EQ(BundleError(BundleError::Envelope{"signature verification failed"}).message(), kBadSignature);
    EXPECT_EQ(BundleError(BundleError::Ruleset{zero_ttl}).message(),
              "ruleset failed structural validation: " + zero_ttl.message());
}

}  // namespace
}  // namespace vorelpolicy_bundle::verify
