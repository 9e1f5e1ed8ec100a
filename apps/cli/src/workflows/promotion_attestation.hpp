#pragma once
// The promotion attestation in the program. The gate signs what it cleared
// (`plan simulate` and `rollback approve` given --attest-seed-file), and a
// run starts only from what a trusted gate signed (`run start` and
// `rollback execute` given --attestation-trust-store), with the very
// release the gate verified.
#include <expected>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "vorelcore_crypto/envelope.hpp"
#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_crypto/sign.hpp"
#include "vorelcore_json/value.hpp"
#include "voreldeploy_contracts/manifest.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/manifest.hpp"

namespace razavovivodidi::workflows {

// The release the gate verified, as an attestation records it.
struct AttestedRelease {
    voreldeploy_contracts::manifest::ReleaseManifest manifest;
    vorelcore_crypto::sign::Signature manifest_signature;  // the envelope's
    vorelcore_crypto::hash::ContentHash manifest_digest;
};

// The release of a manifest envelope that verified.
[[nodiscard]] std::expected<AttestedRelease, std::string> attested_release(
    const voreldeploy_engine::manifest::SignedManifest& envelope,
    vorelcore_crypto::envelope::Verified<voreldeploy_contracts::manifest::ReleaseManifest> verified);

// Who signs a cleared document, and the release it was cleared with.
struct Attester {
    const vorelcore_crypto::keys::SigningKey& key;
    const AttestedRelease& release;
};

// That `plan` deploys `manifest`'s release and applies only its artifacts:
// what a gate attests, and what an attested run must stay within.
[[nodiscard]] std::expected<void, std::string> check_plan_within_release(
    const voreldeploy_contracts::plan::DeploymentPlan& plan,
    const voreldeploy_contracts::manifest::ReleaseManifest& manifest);

// The trusted promotion signers of the trust store at `path`. Every stored
// key is parsed first, so one entry that no longer parses refuses every
// attestation; a store without signers (a missing file is one) is refused
// as such: "attestation trust store {path} has no trusted signers — ...".
[[nodiscard]] std::expected<std::vector<voreldeploy_engine::attestation::TrustedSigner>, std::string>
load_promotion_signers(const std::filesystem::path& path);

// Opens the attestation of `document` as written against the signers of
// the trust store at `store`, then checks that `manifest` is the attested
// release (by id, then by digest). The engine's texts name the first fault.
[[nodiscard]] std::expected<voreldeploy_engine::attestation::VerifiedAttestation, std::string> open_attested(
    const vorelcore_json::Value& document, voreldeploy_engine::attestation::AttestedDocument kind,
    const std::filesystem::path& store, const voreldeploy_contracts::manifest::ReleaseManifest& manifest);

// "promotion attestation verified: cleared on decision {id} at {time}, signed by {name} (trust store {store})"
void print_attestation(const voreldeploy_engine::attestation::VerifiedAttestation& attestation,
                       const std::filesystem::path& store, std::ostream& out);

}  // namespace razavovivodidi::workflows
