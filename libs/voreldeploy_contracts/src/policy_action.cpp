/*
 * Builds the two fixed policy action ids. It parses the product slug and two constant segments
 * with the same parsers any action id goes through, then joins them with
 * PolicyActionId::from_parts. Each call rebuilds the id from scratch. Any refusal becomes a
 * ContractError under a dotted field path.
 */
#include "voreldeploy_contracts/policy_action.hpp"

#include <string_view>
#include <vector>

namespace voreldeploy_contracts::policy_action {

using vorelcore_contracts::ids::ProductId;
using vorelcore_contracts::ids::Slug;
using vorelcore_policy::action::PolicyActionId;

namespace {

// Builds the action from constant parts, running the same validation any
// action id gets.
[[nodiscard]] std::expected<PolicyActionId, error::ContractError> fixed_action(std::string_view first,
                                                                                std::string_view second) {
    // The product comes from the shared kProductSlug constant; if it does not parse, the error is
    // reported under policy_action.product.
    auto product = ProductId::parse(vorelcore_contracts::ids::kProductSlug);
    if (!product) return std::unexpected(error::ContractError{"policy_action.product", product.error().message()});
    std::vector<Slug> segments;
    // The segments are parsed in order, first then second, and the first one that fails stops the
    // build.
    for (const std::string_view text : {first, second}) {
        auto segment = Slug::parse(text);
        if (!segment) return std::unexpected(error::ContractError{"policy_action.segments", segment.error().message()});
        segments.push_back(std::move(*segment));
    }
    auto action = PolicyActionId::from_parts(std::move(*product), std::move(segments));
    // A refusal by from_parts shares the segment path, so the error's path alone does not tell a
    // bad segment from a bad combination.
    if (!action) return std::unexpected(error::ContractError{"policy_action.segments", action.error().message()});
    return std::move(*action);
}

}  // namespace

std::expected<PolicyActionId, error::ContractError> promote_deployment_action() {
    // The segments are deployment, then promote.
    return fixed_action("deployment", "promote");
}

// The first segment differs from the deployment action, so the two ids never compare equal.
std::expected<PolicyActionId, error::ContractError> promote_rollback_action() {
    return fixed_action("rollback", "promote");
}

}  // namespace voreldeploy_contracts::policy_action
