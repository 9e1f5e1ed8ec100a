/*
 * Checks a signed policy bundle in three steps. First, the signing key must be in a TrustStore and
 * have a status that still verifies. Second, the envelope must open under that key at the given
 * time and context. Third, the ruleset it carries must pass its own verify(). BundleError records
 * which step failed, and message() turns that into one line of text.
 */
#include "vorelpolicy_bundle/verify.hpp"

#include <utility>

namespace vorelpolicy_bundle::verify {

using vorelcore_contracts::ids::KeyId;
using vorelcore_crypto::keys::KeyStatus;
using vorelcore_crypto::keys::VerifyingKey;

// Rotating and Deprecated keys still verify bundles. The trailing return false covers any status
// value outside the listed enumerators.
bool status_verifies(KeyStatus status) {
    switch (status) {
    case KeyStatus::Active:
    case KeyStatus::Rotating:
    case KeyStatus::Deprecated:
        return true;
    case KeyStatus::Revoked:
    case KeyStatus::Compromised:
    case KeyStatus::Destroyed:
        return false;
    }
    return false;
}

void TrustStore::trust_key(KeyId key_id, VerifyingKey key, KeyStatus status) {
    // insert_or_assign lets a repeated key id replace the stored key and status. Trusting an id
    // again with Revoked therefore stops it from verifying.
    keys_.insert_or_assign(key_id, TrustedKey{key, status});
}

const TrustedKey* TrustStore::find(const KeyId& key_id) const {
    const auto it = keys_.find(key_id);
    return it == keys_.end() ? nullptr : &it->second;
}

std::string BundleError::message() const {
    if (const auto* envelope = get_if<Envelope>()) return "envelope verification failed: " + envelope->detail;
    if (const auto* ruleset = get_if<Ruleset>()) {
        return "ruleset failed structural validation: " + ruleset->error.message();
    }
    // Reached for UntrustedKey, the only other alternative verify_bundle builds.
    return "bundle is signed by an untrusted key, or a key whose status no longer verifies";
}

std::expected<VerifiedBundle, BundleError> verify_bundle(const bundle::SignedPolicyBundle& envelope,
                                                         const TrustStore& trusted,
                                                         const vorelcore_contracts::time::Timestamp& now,
                                                         const std::vector<std::string>& expected_context) {
    const TrustedKey* signer = trusted.find(envelope.key_id);
    if (signer == nullptr || !status_verifies(signer->status)) {
        return std::unexpected(BundleError::UntrustedKey{});
    }
    auto opened = envelope.open(signer->key, now, expected_context);
    if (!opened) return std::unexpected(BundleError::Envelope{opened.error().message()});
    // Copies the ruleset because verify() consumes it as an rvalue, while the whole opened bundle
    // is still moved into VerifiedBundle afterwards.
    vorelcore_policy::eval::PolicyRuleset ruleset = (*opened)->ruleset;
    auto verified = std::move(ruleset).verify();
    if (!verified) return std::unexpected(BundleError::Ruleset{std::move(verified.error())});
    return VerifiedBundle{*std::move(*opened), std::move(*verified)};
}

}  // namespace vorelpolicy_bundle::verify
