/*
 * Builds and checks promotion attestations: a seal embedded in a plan or rollback plan document
 * that carries a signed PromotionStatement. `attest` seals the document under the attestation
 * kind. `open_attestation` accepts a seal from any of a list of trusted signers and returns the
 * statement, the matching signer's name and a reference (signer hex and signature). The check
 * functions then tie that statement to a concrete manifest: the plan must target the verified
 * manifest, and the manifest's id and digest must equal the attested ones. Every applied artifact
 * must also belong to the manifest. Each failed check returns AttestationRefused with a text
 * naming both sides.
 */
#include "voreldeploy_engine/attestation.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace voreldeploy_engine::attestation {

namespace seal = vorelcore_crypto::seal;
using vorelcore_json::Value;
using voreldeploy_contracts::manifest::ReleaseManifest;

// Plan and rollback plan attestations share the member, seal name and context; only the document
// label differs, and refusal texts use it.
seal::SealKind attestation_kind(AttestedDocument document) {
    return seal::SealKind{.member = kAttestationMember,
                          .document = document == AttestedDocument::Plan ? "plan" : "rollback plan",
                          .seal = "promotion attestation",
                          .context = {"product:voreldeploy", "purpose:promotion-attestation"}};
}

// The digest is BLAKE3 over the manifest's canonical bytes; a manifest that cannot be
// canonicalised becomes AttestationRefused rather than a crypto error.
std::expected<vorelcore_crypto::hash::ContentHash, error::EngineError> manifest_digest(const ReleaseManifest& manifest) {
    auto bytes = vorelcore_crypto::canonical::canonical_bytes(manifest);
    if (!bytes) return std::unexpected(error::AttestationRefused{"release manifest cannot be canonicalised: " + bytes.error().message()});
    return vorelcore_crypto::hash::blake3_hash(*bytes);
}

std::expected<Value, error::EngineError> attest(Value plan, AttestedDocument document,
                                                const PromotionStatement& statement,
                                                const vorelcore_crypto::keys::SigningKey& key) {
    const seal::SealKind kind = attestation_kind(document);
    // Any earlier attestation member is removed first, so the new seal covers the bare plan and
    // re-attesting replaces it instead of nesting. A non-object value passes on unchanged.
    if (auto* object = plan.as_object()) *object = seal::without_member(*object, kind.member);
    auto sealed = seal::seal(std::move(plan), kind, key, vorelcore_json::to_value(statement));
    // Any sealing failure is reported as SealRefused carrying the seal library's text.
    if (!sealed) return std::unexpected(error::SealRefused{sealed.error().message()});
    return std::move(*sealed);
}

std::expected<VerifiedAttestation, error::EngineError> open_attestation(const Value& plan, AttestedDocument document,
                                                                       std::span<const TrustedSigner> trusted) {
    const seal::SealKind kind = attestation_kind(document);
    // Keys are copied in the order of `trusted`, so the index the opened seal reports points back
    // into `trusted` for the signer's name.
    std::vector<vorelcore_crypto::keys::VerifyingKey> keys;
    keys.reserve(trusted.size());
    for (const TrustedSigner& signer : trusted) keys.push_back(signer.key);
    auto opened = seal::open_trusted(plan, kind, keys);
    if (!opened) return std::unexpected(error::SealRefused{opened.error().message()});
    // The seal opened, so the statement is what the signer wrote; a statement
    // this version cannot read is still refused rather than half-used.
    if (!opened->statement()) {
        return std::unexpected(error::AttestationRefused{std::string(kind.document) +
                                                         " promotion attestation has no statement"});
    }
    // The statement is read only after the signature is checked, so a malformed statement is an
    // attestation refusal, not a seal refusal.
    auto statement = vorelcore_json::from_value<PromotionStatement>(*opened->statement());
    if (!statement) {
        return std::unexpected(error::AttestationRefused{std::string(kind.document) +
                                                         " promotion attestation statement is malformed: " +
                                                         statement.error().message});
    }
    // The reference records the signer's public key as hex plus the seal signature; it is what a
    // run seal later names as the attestation it ran under.
    AttestationReference reference{vorelcore_contracts::hex::encode(opened->signer().to_bytes()), opened->signature()};
    return VerifiedAttestation(std::move(*statement), trusted[opened->trusted_index()].name, std::move(reference));
}

std::expected<void, error::EngineError> check_plan_release(const voreldeploy_contracts::plan::DeploymentPlan& plan,
                                                          const ReleaseManifest& verified) {
    // A plain plan is bound through `release_manifest_id`, the release it deploys.
    if (plan.release_manifest_id == verified.id) return {};
    return std::unexpected(error::AttestationRefused{
        "plan " + plan.id.to_string() + " deploys release manifest " + plan.release_manifest_id.to_string() +
        ", but the verified manifest is " + verified.id.to_string()});
}

std::expected<void, error::EngineError> check_plan_release(const voreldeploy_contracts::rollback::RollbackPlan& plan,
                                                          const ReleaseManifest& verified) {
    // A rollback plan is bound through `to_release_manifest_id`, the release it returns to, not
    // the one currently deployed.
    if (plan.to_release_manifest_id == verified.id) return {};
    return std::unexpected(error::AttestationRefused{
        "rollback plan " + plan.id.to_string() + " returns to release manifest " +
        plan.to_release_manifest_id.to_string() + ", but the verified manifest is " + verified.id.to_string()});
}

std::expected<void, error::EngineError> check_attested_manifest(const VerifiedAttestation& attestation,
                                                               const ReleaseManifest& manifest) {
    const PromotionStatement& statement = attestation.statement();
    // The id is compared first for a clear message; the digest then catches a manifest that keeps
    // the attested id but has different content.
    if (manifest.id != statement.manifest_id) {
        return std::unexpected(error::AttestationRefused{"release manifest " + manifest.id.to_string() +
                                                         " is not the attested manifest " +
                                                         statement.manifest_id.to_string()});
    }
    VOREL_ASSIGN_OR_RETURN(const auto digest, manifest_digest(manifest));
    if (!digest.ct_eq(statement.manifest_digest)) {
        return std::unexpected(error::AttestationRefused{
            "release manifest " + manifest.id.to_string() + " differs from the attested one: its digest is " +
            digest.to_string() + ", attested " + statement.manifest_digest.to_string()});
    }
    return {};
}

std::expected<void, error::EngineError> check_artifacts_in_release(
    std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps, const ReleaseManifest& manifest) {
    // Only ApplyArtifact steps are checked and each is searched linearly in the manifest. For
    // steps [validate_target, apply A, apply B] with B missing, the refusal names step 2. Empty
    // steps pass.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto* apply = std::get_if<voreldeploy_contracts::plan::ApplyArtifact>(&steps[i]);
        if (apply == nullptr) continue;
        if (std::find(manifest.artifacts.begin(), manifest.artifacts.end(), apply->artifact_id) !=
            manifest.artifacts.end()) {
            continue;
        }
        return std::unexpected(error::AttestationRefused{
            "step " + std::to_string(i) + " applies artifact " + apply->artifact_id.to_string() +
            ", which is not part of release " + vorelcore_error::plain_or_quoted(manifest.release_version) + " (manifest " + manifest.id.to_string() +
            ")"});
    }
    return {};
}

}  // namespace voreldeploy_engine::attestation
