/*
 * Holds the operator's trusted ruleset-signing keys and checks signed rulesets against them.
 * parse_public_key checks all key text: add normalises its input first, while
 * verify_signed_ruleset parses stored entries exactly as written. load_trust_store treats only an
 * absent path as an empty store. verify_ruleset_file chains reading the ruleset, loading the store
 * and verifying.
 */
#include "trust_store.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "error_text.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::trust_store {

using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::VerifyingKey;
using vorelcore_policy::eval::PolicyRuleset;
using vorelcore_policy::eval::SignedPolicyRuleset;
using vorelcore_policy::eval::VerifiedRuleset;

namespace {

// Only A to Z are folded; every other byte, including multi-byte UTF-8, passes through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}


}  // namespace

std::expected<VerifyingKey, std::string> parse_public_key(std::string_view text) {
    // A length fault is reported in characters from text.size(), so a 63-character key gives "got
    // 63 characters".
    auto bytes = vorelcore_contracts::hex::decode_array<VerifyingKey::kSize>(text);
    if (!bytes) {
        if (bytes.error().kind == vorelcore_contracts::hex::DecodeFault::Kind::Length) {
            return std::unexpected("expected a 64-character hex Ed25519 public key, got " +
                                   std::to_string(text.size()) + " characters");
        }
        // The pairs before this one were ASCII digits.
        const std::string_view pair = text.substr(bytes.error().offset, 2);
        // A pair that is not valid UTF-8 on its own gets the fixed message and is not quoted back.
        if (vorelcore_error::check_utf8(pair)) return std::unexpected(std::string("public key is not ASCII hex"));
        return std::unexpected("invalid hex in public key: " + vorelcore_error::debug_quoted(pair));
    }
    // Correctly sized hex can still fail to name a valid point; that refusal becomes text through
    // as_text.
    return as_text(VerifyingKey::from_bytes(*bytes));
}

std::expected<void, std::string> TrustStore::add(std::string_view name, std::string_view pubkey,
                                                 const Timestamp& now) {
    // Normalising first makes " ABC…" and "abc…" the same text, so the duplicate-key check below
    // compares keys in this form.
    std::string normalised = ascii_lower(vorelcore_error::trim_unicode_whitespace(pubkey));
    VOREL_TRY(parse_public_key(normalised));
    // Both loops run before push_back, so an early return leaves signers unchanged. A taken name
    // is reported before a taken key.
    for (const TrustedSigner& signer : signers) {
        if (signer.name == name) {
            return std::unexpected("a trusted signer named " + vorelcore_error::debug_quoted(name) +
                                   " already exists in this trust store");
        }
    }
    for (const TrustedSigner& signer : signers) {
        if (signer.pubkey_hex == normalised) {
            return std::unexpected(std::string("this public key is already trusted, under a different name"));
        }
    }
    signers.push_back(TrustedSigner{std::string(name), std::move(normalised), now});
    return {};
}

std::expected<TrustStore, std::string> load_trust_store(const std::filesystem::path& path) {
    struct stat st {};
    // stat runs first so that absence can be told apart from a file that exists but cannot be
    // read.
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        // Only a store that is really not there is empty; a store that could
        // not be looked at is not known to be empty.
        if (code == ENOENT || code == ENOTDIR) return TrustStore{};
        return std::unexpected("reading " + vorelcore_error::plain_or_quoted(path.string()) + ": " +
                               os_error_text(code));
    }
    return read_json<TrustStore>(path);
}

std::expected<VerifiedRuleset, std::string> verify_signed_ruleset(const SignedPolicyRuleset& envelope,
                                                                  const TrustStore& store, const Timestamp& now,
                                                                  const std::vector<std::string>& associated_data) {
    // Stored keys are taken exactly as written: a hand-edited entry that no
    // longer parses blocks every ruleset until the operator repairs it.
    std::vector<VerifyingKey> keys;
    keys.reserve(store.signers.size());
    for (const TrustedSigner& signer : store.signers) {
        auto key = parse_public_key(signer.pubkey_hex);
        VOREL_TRY(key);
        keys.push_back(*key);
    }
    // This is checked after parsing, so a corrupt entry is reported ahead of this message.
    if (keys.empty()) {
        return std::unexpected(std::string(
            "trust store has no trusted ruleset-signing keys \u2014 refusing every ruleset until one is established "
            "with `razavovivodidi trust add`"));
    }
    for (const VerifyingKey& key : keys) {
        auto opened = envelope.open(key, now, associated_data);
        // A key that cannot open the envelope is skipped without keeping its reason.
        if (!opened) continue;
        auto verified = (*std::move(*opened)).verify();
        if (!verified) {
            return std::unexpected("ruleset is signed by a trusted key but fails its own structural validation: " +
                                   verified.error().message());
        }
        return std::move(*verified);
    }
    // Reached only when no stored key opened the envelope.
    return std::unexpected(std::string(
        "ruleset failed signature verification against every key in the trust store \u2014 refusing to evaluate an "
        "unverifiable ruleset (unsigned, tampered, expired, or signed by a key nobody deliberately trusted)"));
}

std::expected<VerifiedRuleset, std::string> verify_ruleset_file(const std::filesystem::path& ruleset_path,
                                                                const std::filesystem::path& store_path,
                                                                const Timestamp& now) {
    // The ruleset is read before the store, so a bad ruleset path is reported first.
    auto envelope = read_json<SignedPolicyRuleset>(ruleset_path);
    VOREL_TRY(envelope);
    auto store = load_trust_store(store_path);
    VOREL_TRY(store);
    // The associated data is always the fixed ruleset envelope context and is never taken from
    // either file.
    return verify_signed_ruleset(*envelope, *store, now, vorelcore_policy::eval::ruleset_envelope_context());
}

}  // namespace razavovivodidi::trust_store
