#pragma once
// Where the ruleset for a decision comes from. There is no default and no
// built-in ruleset: either a policy service (its bundle verified locally
// against the keys it serves) or a signed ruleset file verified against the
// local trust store. The ruleset only ever leaves here verified.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vorelcore_contracts/time.hpp"
#include "vorelcore_policy/eval.hpp"

namespace razavovivodidi::policy_service {

// The ruleset-source flags, one group that `plan simulate` and `rollback
// approve` both take.
struct RulesetSourceOptions {
    std::optional<std::filesystem::path> policy_ruleset{};  // --policy-ruleset
    std::optional<std::filesystem::path> trust_store{};     // --trust-store
    std::optional<std::string> service_url{};    // --policy-service-url or VORELDEPLOY_POLICY_SERVICE_URL
    std::optional<std::string> service_scope{};  // --policy-service-scope or VORELDEPLOY_POLICY_SERVICE_SCOPE
    std::optional<std::string> service_token{};  // --policy-service-token or VORELDEPLOY_POLICY_SERVICE_TOKEN;
                                                 // a secret: never printed, written or put in a message
    std::optional<std::string> allow_insecure_http{};  // --allow-insecure-http HOST
    bool operator==(const RulesetSourceOptions&) const = default;
};

struct ResolvedRuleset {
    vorelcore_policy::eval::VerifiedRuleset ruleset;
    std::string description;  // printed as "policy ruleset source: {}"
};

// With a service URL (which then needs a scope and a token) the service is
// the source and --policy-ruleset is ignored; without one, the signed
// ruleset file and the trust store. Every failure is one line of text.
//
// The service source makes two GET requests, trust keys first, each with the
// one header "Authorization: Bearer {token}", and verifies the bundle of the
// scope against the keys of the first answer. Only http and https are
// fetched, redirects are not followed, servers are authenticated against the
// system's CA certificates, and each request gives up after a bounded time.
//
// Two guards an operator controls:
// - Plain http to a host that is not a loopback address is refused before
//   any request, since the token would travel in clear, unless
//   `allow_insecure_http` names that host.
// - The pin: a trust store given with the URL but without --policy-ruleset
//   (with it, the two are the file source the service overrides, and both
//   are ignored) must also hold the key that signed the bundle, compared as
//   key bytes, or the bundle is refused. The store is read before any
//   request.
[[nodiscard]] std::expected<ResolvedRuleset, std::string> resolve_ruleset_source(const RulesetSourceOptions& options,
                                                                   const vorelcore_contracts::time::Timestamp& now);

}  // namespace razavovivodidi::policy_service
