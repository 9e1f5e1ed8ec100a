#include "policy_service.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "policy_wire.hpp"
#include "trust_store.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelpolicy_bundle/verify.hpp"

namespace razavovivodidi::policy_service {

using vorelcore_contracts::time::Timestamp;

namespace {

const std::vector<std::string>& bundle_context() {
    static const std::vector<std::string> context{"product:voreldeploy", "purpose:policy-bundle"};
    return context;
}

// A byte that would end or split a header line (CR, LF, any other C0 control
// or DEL): such a token is never put into a request.
bool has_control_byte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A URL as messages show it: without its user-info, one line.
std::string shown_url(std::string_view url) { return vorelcore_error::plain_or_quoted(url_without_userinfo(url)); }

// The host as messages show it and as --allow-insecure-http names it.
std::string shown_host(std::string_view host) { return vorelcore_error::plain_or_quoted(host); }

bool same_host(std::string_view allowed, std::string_view host) {
    if (allowed.size() >= 2 && allowed.front() == '[' && allowed.back() == ']') {
        allowed = allowed.substr(1, allowed.size() - 2);
    }
    return std::ranges::equal(allowed, host, [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// Refuses, before anything is sent, a request that would carry the token in
// clear to a host other than this machine, unless the operator named that
// host with --allow-insecure-http. `url` is the service URL as given.
std::expected<void, std::string> refuse_clear_text(const std::string& url, const std::string& request_url,
                                                   const std::optional<std::string>& allowed) {
    auto where = http_client::destination(request_url);
    if (!where) return std::unexpected("GET " + shown_url(request_url) + ": " + where.error());
    if (!where->clear_text || where->loopback || (allowed && same_host(*allowed, where->host))) return {};
    return std::unexpected("refusing plain http to " + shown_url(url) + ": " + shown_host(where->host) +
                           " is not a loopback address (127.0.0.0/8, ::1 or localhost; no other name is resolved "
                           "to find out), so the bearer token would travel in clear \u2014 use https, or give "
                           "--allow-insecure-http " +
                           shown_host(where->host) + " to send it anyway");
}

// The keys of the trust store that pins the service's signer: read, and
// every entry parsed, before any request (one corrupt entry refuses, as it
// does for a signed ruleset file).
struct PinnedKeys {
    std::string store;  // the path as messages show it
    std::vector<vorelcore_crypto::keys::VerifyingKey> keys;
};

std::expected<PinnedKeys, std::string> load_pinned_keys(const std::filesystem::path& path) {
    auto store = trust_store::load_trust_store(path);
    VOREL_TRY(store);
    PinnedKeys pinned{vorelcore_error::plain_or_quoted(path.string()), {}};
    for (const trust_store::TrustedSigner& signer : store->signers) {
        auto key = trust_store::parse_public_key(signer.pubkey_hex);
        VOREL_TRY(key);
        pinned.keys.push_back(*key);
    }
    return pinned;
}

// GET `url`, returning the body text; `what` names the answer in the body
// reading error ("trust-keys", "ruleset").
std::expected<std::string, std::string> fetch(const std::string& url, const std::string& token, std::string_view what) {
    auto body = http_client::get(url, token);
    if (body) return std::move(*body);
    if (body.error().stage == http_client::HttpFailure::Stage::Body) {
        return std::unexpected("reading " + std::string(what) + " response body: " + body.error().text);
    }
    return std::unexpected("GET " + shown_url(url) + ": " + body.error().text);
}

std::expected<ResolvedRuleset, std::string> resolve_from_service(const std::string& url, const std::string& scope,
                                                                 const std::string& token,
                                                                 const std::optional<std::string>& allow_insecure_http,
                                                                 const std::optional<std::filesystem::path>& pin,
                                                                 const Timestamp& now) {
    if (has_control_byte(token)) {
        return std::unexpected(
            std::string("--policy-service-token contains a control character (such as a line break), which cannot "
                        "be sent in a request header; no request was made"));
    }
    const std::string base = base_url(url);
    for (const std::string& request_url : {trust_keys_url(base), ruleset_url(base, scope)}) {
        VOREL_TRY(refuse_clear_text(url, request_url, allow_insecure_http));
    }
    std::optional<PinnedKeys> pinned;
    if (pin) {
        auto keys = load_pinned_keys(*pin);
        VOREL_TRY(keys);
        pinned = std::move(*keys);
    }

    auto keys_text = fetch(trust_keys_url(base), token, "trust-keys");
    VOREL_TRY(keys_text);
    auto trusted = parse_trust_keys_response(*keys_text);
    VOREL_TRY(trusted);

    auto ruleset_text = fetch(ruleset_url(base, scope), token, "ruleset");
    VOREL_TRY(ruleset_text);
    auto bundle = parse_ruleset_response(*ruleset_text);
    VOREL_TRY(bundle);

    auto verified = vorelpolicy_bundle::verify::verify_bundle(*bundle, *trusted, now, bundle_context());
    if (!verified) {
        return std::unexpected("VorelPolicy bundle failed local verification: " + verified.error().message());
    }
    std::string description = "vorelpolicy-service " + shown_url(url) + " scope=" +
                              vorelcore_error::plain_or_quoted(scope) + " (verified locally against " +
                              std::to_string(trusted->size()) + " fetched trust key(s))";
    if (pinned) {
        // verify_bundle opened the envelope with this entry's key.
        const auto& signer = trusted->find(bundle->key_id)->key;
        if (std::ranges::find(pinned->keys, signer) == pinned->keys.end()) {
            return std::unexpected("VorelPolicy bundle is signed by key " + bundle->key_id.to_string() +
                                   " (public key " + vorelcore_contracts::hex::encode(signer.to_bytes()) +
                                   "), which is not a trusted signer in trust store " + pinned->store +
                                   " \u2014 refusing the policy service's bundle");
        }
        description += ", signer pinned by trust store " + pinned->store;
    }
    return ResolvedRuleset{std::move(verified->ruleset), std::move(description)};
}

}  // namespace

std::expected<ResolvedRuleset, std::string> resolve_ruleset_source(const RulesetSourceOptions& options,
                                                                   const Timestamp& now) {
    // The first matching row of the source table decides.
    if (options.service_url) {
        if (!options.service_scope) return std::unexpected("--policy-service-url requires --policy-service-scope");
        if (!options.service_token) return std::unexpected("--policy-service-url requires --policy-service-token");
        // Next to --policy-ruleset, --trust-store is the file source's, which
        // the service overrides; on its own it pins the service's signer.
        const auto pin = options.policy_ruleset ? std::nullopt : options.trust_store;
        return resolve_from_service(*options.service_url, *options.service_scope, *options.service_token,
                                    options.allow_insecure_http, pin, now);
    }
    if (!options.policy_ruleset) {
        return std::unexpected(
            "either --policy-service-url (+ --policy-service-scope + --policy-service-token) or --policy-ruleset "
            "(+ --trust-store) is required \u2014 there is no default ruleset source");
    }
    if (!options.trust_store) return std::unexpected("--policy-ruleset requires --trust-store");

    auto verified = trust_store::verify_ruleset_file(*options.policy_ruleset, *options.trust_store, now);
    VOREL_TRY(verified);
    const std::string ruleset = vorelcore_error::plain_or_quoted(options.policy_ruleset->string());
    const std::string store = vorelcore_error::plain_or_quoted(options.trust_store->string());
    return ResolvedRuleset{std::move(*verified), "local file " + ruleset + " (trust store " + store + ")"};
}

}  // namespace razavovivodidi::policy_service
