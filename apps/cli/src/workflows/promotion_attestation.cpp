/*
 * Adapts the engine's attestation calls to the CLI's string errors: engine faults become text
 * through as_text, and the first failure is returned early by the VOREL macros. On the signing
 * side, a verified manifest envelope becomes an AttestedRelease carrying its digest. On the
 * reading side, a trust store is parsed into signers, those signers open a document's attestation,
 * and the opened attestation is matched to the release manifest before it can be printed.
 */
#include "promotion_attestation.hpp"

#include <utility>

#include "error_text.hpp"
#include "trust_store.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::workflows {

namespace attestation = voreldeploy_engine::attestation;
using voreldeploy_contracts::manifest::ReleaseManifest;

std::expected<AttestedRelease, std::string> attested_release(
    const voreldeploy_engine::manifest::SignedManifest& envelope,
    vorelcore_crypto::envelope::Verified<ReleaseManifest> verified) {
    // The digest is computed from the verified manifest itself, while the signature is copied from
    // the envelope it was verified from.
    VOREL_ASSIGN_OR_RETURN(auto digest, as_text(attestation::manifest_digest(*verified)));
    return AttestedRelease{*std::move(verified), envelope.signature, std::move(digest)};
}

std::expected<void, std::string> check_plan_within_release(const voreldeploy_contracts::plan::DeploymentPlan& plan,
                                                          const ReleaseManifest& manifest) {
    // The plan's release is checked first; if it fails, the artifact check never runs.
    VOREL_TRY(as_text(attestation::check_plan_release(plan, manifest)));
    return as_text(attestation::check_artifacts_in_release(plan.steps, manifest));
}

std::expected<std::vector<attestation::TrustedSigner>, std::string> load_promotion_signers(
    const std::filesystem::path& path) {
    VOREL_ASSIGN_OR_RETURN(const auto store, trust_store::load_trust_store(path));
    const std::string named = vorelcore_error::plain_or_quoted(path.string());
    std::vector<attestation::TrustedSigner> signers;
    signers.reserve(store.signers.size());
    for (const auto& signer : store.signers) {
        auto key = trust_store::parse_public_key(signer.pubkey_hex);
        // A single unparseable key fails the whole load, naming both the store and the signer,
        // instead of being skipped.
        if (!key) {
            return std::unexpected("attestation trust store " + named + ": signer " +
                                   vorelcore_error::plain_or_quoted(signer.name) + ": " + key.error());
        }
        signers.push_back({signer.name, *key});
    }
    // An empty signer list is refused rather than returned, so open_attested stops here for a
    // store with no signers.
    if (signers.empty()) {
        return std::unexpected("attestation trust store " + named +
                               " has no trusted signers \u2014 refusing every promotion attestation until one is "
                               "established with `razavovivodidi trust add`");
    }
    return signers;
}

std::expected<attestation::VerifiedAttestation, std::string> open_attested(const vorelcore_json::Value& document,
                                                                          attestation::AttestedDocument kind,
                                                                          const std::filesystem::path& store,
                                                                          const ReleaseManifest& manifest) {
    VOREL_ASSIGN_OR_RETURN(const auto signers, load_promotion_signers(store));
    // Signers are reloaded on every call, so a change to the trust store applies to the next open.
    // The manifest check runs only on an attestation that opened.
    VOREL_ASSIGN_OR_RETURN(auto opened, as_text(attestation::open_attestation(document, kind, signers)));
    VOREL_TRY(as_text(attestation::check_attested_manifest(opened, manifest)));
    return opened;
}

void print_attestation(const attestation::VerifiedAttestation& verified, const std::filesystem::path& store,
                       std::ostream& out) {
    const attestation::PromotionStatement& statement = verified.statement();
    out << "promotion attestation verified: cleared on decision " << statement.decision_id.to_string() << " at "
        << statement.attested_at.to_string() << ", signed by " << vorelcore_error::plain_or_quoted(verified.signer_name())
        << " (trust store " << vorelcore_error::plain_or_quoted(store.string()) << ")\n"
        << std::flush;
}

}  // namespace razavovivodidi::workflows
