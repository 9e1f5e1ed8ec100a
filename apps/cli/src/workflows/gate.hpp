#pragma once
// The promotion gate, one workflow for both documents that pass it: a
// deployment plan (`plan simulate`) and a rollback plan (`rollback
// approve`). It builds the policy input with the document's fixed action,
// obtains a verified ruleset (reporting where it came from), evaluates it,
// reads the optional approval, asks the gate, and lands the verdict on the
// document: approved, waiting for an approval, or blocked.
#include <filesystem>
#include <optional>
#include <ostream>

#include "command_result.hpp"
#include "policy_service.hpp"
#include "promotion_attestation.hpp"
#include "vorelcore_contracts/time.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/rollback.hpp"

namespace razavovivodidi::workflows {

struct GateRequest {
    std::filesystem::path policy_input;  // the request fields
    policy_service::RulesetSourceOptions source;
    std::optional<std::filesystem::path> approval;
    // When given, a cleared document is written with its promotion
    // attestation; a document that did not clear never gets one.
    const Attester* attester = nullptr;
};

// Prints "policy ruleset source: {description}", then one verdict line:
// "CLEARED: plan {id} for {environment type} may run" (or "CLEARED:
// rollback plan {id} may execute"), "WAITING_APPROVAL: {reason}" or
// "BLOCKED: {reason}". The document is updated and, when `write_to` is
// given, written whatever the verdict, so a refusal is on record; a verdict
// other than cleared is then the error "plan {id} did not clear the
// promotion gate" ("rollback plan {id} ..."). `now` is the instant every
// check is judged at, and the attestation's time.
[[nodiscard]] CommandResult promote(voreldeploy_contracts::plan::DeploymentPlan& plan, const GateRequest& request,
                                    const std::optional<std::filesystem::path>& write_to,
                                    const vorelcore_contracts::time::Timestamp& now, std::ostream& out);
[[nodiscard]] CommandResult promote(voreldeploy_contracts::rollback::RollbackPlan& plan, const GateRequest& request,
                                    const std::optional<std::filesystem::path>& write_to,
                                    const vorelcore_contracts::time::Timestamp& now, std::ostream& out);

}  // namespace razavovivodidi::workflows
