#include "policy_service.hpp"

#include <utility>

#include "http_client.hpp"
#include "policy_wire.hpp"
#include "trust_store.hpp"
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
                                                                 const std::string& token, const Timestamp& now) {
    if (has_control_byte(token)) {
        return std::unexpected(
            std::string("--policy-service-token contains a control character (such as a line break), which cannot "
                        "be sent in a request header; no request was made"));
    }
    const std::string base = base_url(url);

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
    return ResolvedRuleset{std::move(verified->ruleset),
                           "vorelpolicy-service " + shown_url(url) +
                               " scope=" + vorelcore_error::plain_or_quoted(scope) + " (verified locally against " +
                               std::to_string(trusted->size()) + " fetched trust key(s))"};
}

}  // namespace

std::expected<ResolvedRuleset, std::string> resolve_ruleset_source(const RulesetSourceOptions& options,
                                                                   const Timestamp& now) {
    // The first matching row of the source table decides.
    if (options.service_url) {
        if (!options.service_scope) return std::unexpected("--policy-service-url requires --policy-service-scope");
        if (!options.service_token) return std::unexpected("--policy-service-url requires --policy-service-token");
        return resolve_from_service(*options.service_url, *options.service_scope, *options.service_token, now);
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
