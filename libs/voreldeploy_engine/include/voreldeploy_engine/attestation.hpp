#pragma once
// The promotion attestation: a cleared plan (or rollback plan), sealed by the
// key of whoever ran the gate, so that what cleared is exactly what runs.
// It is one member appended after every other member of the plan as written:
//
//   "promotion_attestation": {
//     "statement": {"decision_id", "input_hash", "manifest_id", "manifest_signature",
//                   "manifest_digest", "environment_id", "environment_type",
//                   "approval_id" (left out without an approval), "attested_at"},
//     "signer": <64 hex>, "signature": <128 hex>}
//
// sealed under the context "product:voreldeploy", "purpose:promotion-attestation"
// (vorelcore_crypto/seal.hpp says which bytes are signed). The signature covers
// the whole plan as written, its status included, and the statement.
// `manifest_digest` is the BLAKE3 hash of the canonical bytes of the verified
// release manifest, so a later holder of the manifest can show it is the one
// that was verified, without the release signer's key.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_crypto/seal.hpp"
#include "vorelcore_crypto/sign.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_contracts/environment.hpp"
#include "voreldeploy_contracts/ids.hpp"
#include "voreldeploy_contracts/manifest.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/rollback.hpp"
#include "voreldeploy_engine/error.hpp"

namespace voreldeploy_engine::attestation {

inline constexpr std::string_view kAttestationMember = "promotion_attestation";

// Which document is attested; it names the document in messages ("plan",
// "rollback plan").
enum class AttestedDocument { Plan, RollbackPlan };

vorelcore_crypto::seal::SealKind attestation_kind(AttestedDocument document);

// What the gate cleared the plan on.
struct PromotionStatement {
    vorelcore_contracts::ids::DecisionId decision_id;
    vorelcore_crypto::hash::ContentHash input_hash;
    voreldeploy_contracts::ids::ManifestId manifest_id;
    vorelcore_crypto::sign::Signature manifest_signature;  // the verified manifest envelope's
    vorelcore_crypto::hash::ContentHash manifest_digest;   // manifest_digest() of its manifest
    voreldeploy_contracts::ids::EnvironmentId environment_id;
    voreldeploy_contracts::environment::EnvironmentType environment_type{};
    std::optional<voreldeploy_contracts::ids::ApprovalId> approval_id;
    vorelcore_contracts::time::Timestamp attested_at;

    friend bool operator==(const PromotionStatement&, const PromotionStatement&) = default;
};

// How a run names the attestation it ran under: its signer and signature.
struct AttestationReference {
    std::string signer;  // 64 lower-case hex digits
    vorelcore_crypto::sign::Signature signature;

    friend bool operator==(const AttestationReference&, const AttestationReference&) = default;
};

// A signer of the attestation trust store: its name there and its key.
struct TrustedSigner {
    std::string name;
    vorelcore_crypto::keys::VerifyingKey key;
};

// BLAKE3 of the canonical bytes of a release manifest.
[[nodiscard]] std::expected<vorelcore_crypto::hash::ContentHash, error::EngineError> manifest_digest(
    const voreldeploy_contracts::manifest::ReleaseManifest& manifest);

// The plan as written (its JSON value, e.g. what the program is about to
// write), with the attestation appended. Any attestation it carried before
// is replaced.
[[nodiscard]] std::expected<vorelcore_json::Value, error::EngineError> attest(
    vorelcore_json::Value plan, AttestedDocument document, const PromotionStatement& statement,
    const vorelcore_crypto::keys::SigningKey& key);

// An attestation that opened. Only `open_attestation` makes one.
class VerifiedAttestation {
public:
    const PromotionStatement& statement() const { return statement_; }
    const std::string& signer_name() const { return signer_name_; }
    const AttestationReference& reference() const { return reference_; }

private:
    friend std::expected<VerifiedAttestation, error::EngineError> open_attestation(
        const vorelcore_json::Value&, AttestedDocument, std::span<const TrustedSigner>);
    VerifiedAttestation(PromotionStatement statement, std::string signer_name, AttestationReference reference)
        : statement_(std::move(statement)), signer_name_(std::move(signer_name)), reference_(std::move(reference)) {}

    PromotionStatement statement_;
    std::string signer_name_;
    AttestationReference reference_;
};

// Refuses, in this order: a plan without the attestation; a malformed one;
// one made by a key none of `trusted` holds (named by its key); one whose
// signature does not cover the plan as written (any edit after clearing,
// the status included); a statement that does not read.
[[nodiscard]] std::expected<VerifiedAttestation, error::EngineError> open_attestation(
    const vorelcore_json::Value& plan, AttestedDocument document, std::span<const TrustedSigner> trusted);

// The release a plan deploys must be the verified one:
// "plan {plan id} deploys release manifest {its id}, but the verified manifest is {manifest id}".
[[nodiscard]] std::expected<void, error::EngineError> check_plan_release(
    const voreldeploy_contracts::plan::DeploymentPlan& plan,
    const voreldeploy_contracts::manifest::ReleaseManifest& verified);

// The release a rollback returns to must be the verified one:
// "rollback plan {id} returns to release manifest {its to id}, but the verified manifest is {manifest id}".
[[nodiscard]] std::expected<void, error::EngineError> check_plan_release(
    const voreldeploy_contracts::rollback::RollbackPlan& plan,
    const voreldeploy_contracts::manifest::ReleaseManifest& verified);

// The manifest in hand must be the attested one, by id then by digest.
[[nodiscard]] std::expected<void, error::EngineError> check_attested_manifest(
    const VerifiedAttestation& attestation, const voreldeploy_contracts::manifest::ReleaseManifest& manifest);

// Every apply_artifact step's artifact must be listed in the release's
// `artifacts`; the first outside it is refused, named.
[[nodiscard]] std::expected<void, error::EngineError> check_artifacts_in_release(
    std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps,
    const voreldeploy_contracts::manifest::ReleaseManifest& manifest);

}  // namespace voreldeploy_engine::attestation

template <>
struct vorelcore_json::Fields<voreldeploy_engine::attestation::PromotionStatement> {
    using T = voreldeploy_engine::attestation::PromotionStatement;
    static constexpr std::string_view name = "PromotionStatement";
    static constexpr std::string_view label = "voreldeploy_engine::attestation::PromotionStatement";
    static constexpr auto list = std::make_tuple(
        field("decision_id", &T::decision_id), field("input_hash", &T::input_hash),
        field("manifest_id", &T::manifest_id), field("manifest_signature", &T::manifest_signature),
        field("manifest_digest", &T::manifest_digest), field("environment_id", &T::environment_id),
        field("environment_type", &T::environment_type), field("approval_id", &T::approval_id),
        field("attested_at", &T::attested_at));
};

template <>
struct vorelcore_json::Fields<voreldeploy_engine::attestation::AttestationReference> {
    using T = voreldeploy_engine::attestation::AttestationReference;
    static constexpr std::string_view name = "AttestationReference";
    static constexpr std::string_view label = "voreldeploy_engine::attestation::AttestationReference";
    static constexpr auto list = std::make_tuple(field("signer", &T::signer), field("signature", &T::signature));
};
