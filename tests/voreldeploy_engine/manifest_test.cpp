/*
 * Tests verify_manifest on SignedManifest envelopes built from one sample manifest. Each table
 * case signs that manifest, may alter the envelope, and then verifies it with a chosen key at a
 * fixed instant. A case that should pass is checked against the exact object that was signed. A
 * case that should fail is checked against its exact error text. The cases show that the context
 * list (its entries and their order), the key, the format version and the expiry all fail with one
 * shared signature text. A tampered draft reports that text, not its status. A second test checks
 * that manifest_envelope_context hands out an independent vector on each call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "voreldeploy_engine/manifest.hpp"

#include "../support/envelopes.hpp"

namespace voreldeploy_engine::manifest {
namespace {

using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_contracts::manifest::ManifestStatus;
using voreldeploy_contracts::manifest::ReleaseManifest;

// Generates fresh ids on every call and fixes the text fields. The test compares the verified
// result to the very object it signed, so the random ids never need pinning.
ReleaseManifest sample_manifest(ManifestStatus status) {
    ReleaseManifest m;
    m.contract_version = 1;
    m.id = voreldeploy_contracts::ids::ManifestId::generate();
    m.tenant_id = vorelcore_contracts::ids::TenantId::generate();
    m.workspace_id = vorelcore_contracts::ids::WorkspaceId::generate();
    m.release_version = "2026.08.06-1";
    m.products = {*vorelcore_contracts::ids::ProductId::parse("voreldeploy")};
    m.artifacts = {voreldeploy_contracts::ids::ArtifactId::generate()};
    m.manifest_hash = vorelcore_crypto::hash::blake3_hash(std::string_view("orders-api"));
    m.status = status;
    m.created_at = *Timestamp::parse("2026-08-06T10:00:00Z");
    return m;
}

// Signs `envelope` again over its current members, as a signer who chose
// those members would have.
void resign(SignedManifest& envelope, const SigningKey& key) {
    // Recomputes the signature over the envelope's members as they are now. A later refusal then
    // comes from the changed member itself (version or expiry), not from a stale signature.
    envelope.signature = key.sign_bytes(*envelope.signing_bytes());
}

TEST(VerifyManifest, OnlyAProperlySignedPublishedManifestPasses) {
    // Two distinct keys built from fixed seed bytes. `other` never signs; it is only used to
    // verify in the "another key" case.
    const SigningKey key = SigningKey::from_bytes({7});
    const SigningKey other = SigningKey::from_bytes({8});
    // Serves as both the signing time and the verification instant, so setting expires_at to `now`
    // tests the exact boundary.
    const Timestamp now = *Timestamp::parse("2026-12-01T00:00:00Z");
    // Every envelope-level refusal in this table expects this one text: an altered payload, a
    // wrong context, a wrong key, an unsupported version and a past expiry.
    const std::string signature_failure = "release manifest signature verification failed";

    struct Case {
        const char* name;
        ManifestStatus status;
        std::vector<std::string> context;
        std::function<void(SignedManifest&)> change;  // applied after signing
        const SigningKey* verify_with;
        std::string error;  // empty: verifies
    };
    // Leaves the envelope exactly as it was signed.
    const auto none = [](SignedManifest&) {};
    const Case cases[] = {
        {"published, right key and context", ManifestStatus::Published, manifest_envelope_context(), none, &key, ""},
        {"payload altered after signing", ManifestStatus::Published, manifest_envelope_context(),
         [](SignedManifest& e) {
             e = vorel_test::with_payload_changed(e, [](ReleaseManifest& m) { m.release_version = "2026.08.06-2"; });
         }, &key, signature_failure},
        {"another purpose's context", ManifestStatus::Published, {"voreldeploy", "policy-ruleset"}, none, &key,
         signature_failure},
        {"context in the other order", ManifestStatus::Published, {"release-manifest", "voreldeploy"}, none, &key,
         signature_failure},
        {"context with a third entry", ManifestStatus::Published, {"voreldeploy", "release-manifest", "x"}, none, &key,
         signature_failure},
        {"another key", ManifestStatus::Published, manifest_envelope_context(), none, &other, signature_failure},
        {"format version 2", ManifestStatus::Published, manifest_envelope_context(),
         [&](SignedManifest& e) {
             // The envelope is re-signed, so only the version value differs; it is still refused
             // with the signature text.
             e.format_version = 2;
             resign(e, key);
         },
         &key, signature_failure},
        {"expires exactly now", ManifestStatus::Published, manifest_envelope_context(),
         [&](SignedManifest& e) {
             // An expiry equal to the verifying instant still verifies, so the bound is inclusive.
             e.expires_at = now;
             resign(e, key);
         },
         &key, ""},
        {"expired a second ago", ManifestStatus::Published, manifest_envelope_context(),
         [&](SignedManifest& e) {
             // One second before `now`; this case expects a refusal carrying the same
             // signature-failure text, not a separate expiry message.
             e.expires_at = now.saturating_add_seconds(-1);
             resign(e, key);
         },
         &key, signature_failure},
        {"draft", ManifestStatus::Draft, manifest_envelope_context(), none, &key,
         "release manifest is not published: Draft"},
        {"revoked", ManifestStatus::Revoked, manifest_envelope_context(), none, &key,
         "release manifest is not published: Revoked"},
        {"tampered draft reports the signature first", ManifestStatus::Draft, manifest_envelope_context(),
         [](SignedManifest& e) {
             // The payload is both tampered and Draft. The expected text is the signature failure,
             // so the signature is checked before the publication status.
             e = vorel_test::with_payload_changed(e, [](ReleaseManifest& m) { m.release_version = "x"; });
         }, &key, signature_failure},
    };
    for (const auto& c : cases) {
        const ReleaseManifest manifest = sample_manifest(c.status);
        // Only signing takes a context. verify_manifest is given none, so a case that signs with
        // another list, another order or an extra entry is refused against the context the
        // verifier uses itself.
        auto envelope = SignedManifest::sign(manifest, KeyId::generate(), now, key, c.context);
        ASSERT_TRUE(envelope) << c.name;
        c.change(*envelope);
        // verify_with picks the verifying key. Only the "another key" case differs from the
        // signing key.
        auto verified = verify_manifest(*envelope, c.verify_with->verifying_key(), now);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error().message();
            if (verified) {
                EXPECT_EQ(**verified, manifest) << c.name;  // what was signed, handed out
            }
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(verified.error().message(), c.error) << c.name;
        }
    }
}

TEST(VerifyManifest, ContextIsFreshEachCall) {
    auto first = manifest_envelope_context();
    // Adding an entry to the returned copy must not show up in the next call's two-entry result.
    first.push_back("mutated");
    EXPECT_EQ(manifest_envelope_context(), (std::vector<std::string>{"voreldeploy", "release-manifest"}));
}

}  // namespace
}  // namespace voreldeploy_engine::manifest
