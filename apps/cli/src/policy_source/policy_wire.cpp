/*
 * Builds the request URLs for the policy service and turns its JSON answers into what the ruleset
 * source verifies. A trust-keys body becomes a TrustStore: its envelope is read, then each entry's
 * hex key is decoded, and the first bad entry refuses the whole answer. A ruleset body yields its
 * signed bundle untouched, leaving verification to the caller. The URL helpers strip user-info for
 * messages, trim trailing slashes from the base, and percent-encode the scope so it fills exactly
 * one path segment.
 */
#include "policy_wire.hpp"

#include <algorithm>
#include <utility>

#include "error_text.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::policy_service {

using vorelcore_crypto::keys::VerifyingKey;

namespace {

// Trims first, so the reported length excludes surrounding white space. The hex must decode to
// exactly kSize bytes, and VerifyingKey::from_bytes can still refuse those bytes, its error passed
// on through as_text.
std::expected<VerifyingKey, std::string> parse_service_key(std::string_view text) {
    const std::string_view trimmed = vorelcore_error::trim_unicode_whitespace(text);
    const auto bytes = vorelcore_contracts::hex::decode_array<VerifyingKey::kSize>(trimmed);
    if (!bytes) {
        return std::unexpected("expected a 64-character hex Ed25519 public key, got " + std::to_string(trimmed.size()) +
                               " characters");
    }
    return as_text(VerifyingKey::from_bytes(*bytes));
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::expected<vorelpolicy_bundle::verify::TrustStore, std::string> parse_trust_keys_response(std::string_view body) {
    auto keys = vorelcore_json::from_text<SuccessEnvelope<std::vector<TrustKeyEntryWire>>>(body);
    if (!keys) return std::unexpected("parsing VorelPolicy trust-keys response: " + keys.error());

    // Keys of every status go in; what a status means is verify_bundle's call.
    // One bad entry refuses the whole answer.
    vorelpolicy_bundle::verify::TrustStore trusted;
    for (const TrustKeyEntryWire& entry : keys->data) {
        auto key = parse_service_key(entry.verifying_key_hex);
        // Returns on the first bad entry, so a partly filled store is never returned.
        VOREL_TRY(key);
        trusted.trust_key(entry.key_id, *key, entry.status);
    }
    return trusted;
}

std::expected<vorelpolicy_bundle::bundle::SignedPolicyBundle, std::string> parse_ruleset_response(
    std::string_view body) {
    auto response = vorelcore_json::from_text<SuccessEnvelope<RulesetResponseWire>>(body);
    if (!response) return std::unexpected("parsing VorelPolicy ruleset response: " + response.error());
    return std::move(response->data.bundle);
}

std::string url_without_userinfo(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    // find_first_of gives npos when there is no path, query or fragment; min clamps that to the
    // end of the URL.
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

std::string base_url(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

std::string path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool only_dots = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Inside "." or "..", even the dots are encoded, so ".." becomes "%2E%2E" and no path step
        // is possible.
        if (is_unreserved(byte) && !only_dots) {
            out += c;
        } else {
            out += '%';
            // High nibble, then low nibble: '/' (0x2F) becomes "%2F".
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string trust_keys_url(std::string_view base) { return std::string(base) + "/v1/trust-keys"; }

std::string ruleset_url(std::string_view base, std::string_view scope) {
    return std::string(base) + "/v1/scopes/" + path_segment(scope) + "/ruleset";
}

}  // namespace razavovivodidi::policy_service
