/*
 * Turns a caller's request-fields file into a complete policy input. build_policy_input reads and
 * parses the JSON file and returns the reader's error unchanged if that fails. Otherwise it passes
 * the fields to policy_input_from_fields, which moves or copies each field into the input and adds
 * the action, product, request time and schema version itself.
 */
#include "policy.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::policy {

vorelcore_policy::input::PolicyInput policy_input_from_fields(PolicyRequestFields fields,
                                                              const vorelcore_policy::action::PolicyActionId& action,
                                                              const vorelcore_contracts::time::Timestamp& now) {
    vorelcore_policy::input::PolicyInput input;
    input.tenant_id = fields.tenant_id;
    input.workspace_id = fields.workspace_id;
    // The product comes from the action, so the file cannot name a different product for it.
    input.product_id = action.product();
    input.resource_type = std::move(fields.resource_type);
    input.resource_id = std::move(fields.resource_id);
    input.actor_type = fields.actor_type;
    input.actor_id = std::move(fields.actor_id);
    input.action = action.canonical();
    input.facts = std::move(fields.facts);
    input.context = std::move(fields.context);
    input.requested_at = now;
    input.schema_version = 1;
    return input;
}

std::expected<vorelcore_policy::input::PolicyInput, std::string> build_policy_input(
    const std::filesystem::path& path, const vorelcore_policy::action::PolicyActionId& action,
    const vorelcore_contracts::time::Timestamp& now) {
    auto fields = read_json<PolicyRequestFields>(path);
    VOREL_TRY(fields);
    return policy_input_from_fields(std::move(*fields), action, now);
}

}  // namespace razavovivodidi::policy
