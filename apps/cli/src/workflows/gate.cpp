/*
 * Runs the promotion gate on a deployment or rollback plan and records the verdict on it. run_gate
 * builds the policy input, evaluates the resolved ruleset, reads any presented approval and asks
 * the promotion engine for an outcome. promote_document applies that outcome through
 * GatedDeployment or GatedRollback, which supply the action, the status changes and the name. The
 * document is written whenever a path is given, attested only when it cleared and an attester was
 * given, and a refusal becomes an error after that write.
 */
#include "gate.hpp"

#include <string>
#include <utility>

#include "document_io.hpp"
#include "policy.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "vorelcore_json/write.hpp"
#include "vorelcore_policy/eval.hpp"
#include "voreldeploy_contracts/approval.hpp"
#include "voreldeploy_contracts/policy_action.hpp"
#include "voreldeploy_engine/error.hpp"
#include "voreldeploy_engine/promotion.hpp"

namespace razavovivodidi::workflows {
namespace {

using vorelcore_contracts::time::Timestamp;
using voreldeploy_contracts::approval::ApprovalRecord;
using voreldeploy_contracts::plan::DeploymentPlan;
using voreldeploy_contracts::plan::PlanStatus;
using voreldeploy_contracts::rollback::RollbackPlan;
using voreldeploy_contracts::rollback::RollbackStatus;
namespace promotion = voreldeploy_engine::promotion;

// Holds everything the gate decided: the engine's outcome, the policy decision it rested on, and
// the approval exactly as read from the file, which clearing copies onto the document. The refuse
// functions map any outcome that is not waiting to the blocked status.
struct Verdict {
    promotion::PromotionOutcome outcome;
    vorelcore_policy::decision::PolicyDecision decision;
    std::optional<ApprovalRecord> approval;  // as presented

    bool cleared() const { return std::holds_alternative<promotion::Cleared>(outcome); }
    bool waiting() const { return std::holds_alternative<promotion::WaitingApproval>(outcome); }
};

// Each step returns its error text at once through VOREL_ASSIGN_OR_RETURN, so a failing input
// build, source resolution, evaluation or approval read ends the gate before any outcome exists.
// The source description is printed before evaluation, so it appears even when evaluation fails.
std::expected<Verdict, std::string> run_gate(const GateRequest& request, const vorelcore_policy::action::PolicyActionId& action,
                                             voreldeploy_contracts::environment::EnvironmentType environment_type,
                                             const Timestamp& now, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(auto input, policy::build_policy_input(request.policy_input, action, now));
    VOREL_ASSIGN_OR_RETURN(auto source, policy_service::resolve_ruleset_source(request.source, now));
    out << "policy ruleset source: " << source.description << '\n' << std::flush;
    VOREL_ASSIGN_OR_RETURN(auto decision, as_text(vorelcore_policy::eval::evaluate(source.ruleset, input, action, now)));

    // The approval is read only after the ruleset was evaluated.
    std::optional<ApprovalRecord> approval;
    if (request.approval) {
        VOREL_ASSIGN_OR_RETURN(approval, read_json<ApprovalRecord>(*request.approval));
    }
    auto outcome = promotion::evaluate_promotion(environment_type, input, decision, approval, now);
    return Verdict{std::move(outcome), std::move(decision), std::move(approval)};
}

// Prints the outcome's reason with its status prefix. A cleared outcome prints nothing here, since
// clear writes its own line.
void print_refusal(const promotion::PromotionOutcome& outcome, std::ostream& out) {
    if (const auto* waiting = std::get_if<promotion::WaitingApproval>(&outcome)) {
        out << "WAITING_APPROVAL: " << waiting->reason << '\n' << std::flush;
    } else if (const auto* blocked = std::get_if<promotion::Blocked>(&outcome)) {
        out << "BLOCKED: " << blocked->reason << '\n' << std::flush;
    }
}

// How a verdict lands on each kind of document.
struct GatedDeployment {
    using Document = DeploymentPlan;
    static constexpr auto kAttested = voreldeploy_engine::attestation::AttestedDocument::Plan;
    static auto action() { return voreldeploy_contracts::policy_action::promote_deployment_action(); }
    // Only deployments record approved_at; the rollback clear ignores the time it is given.
    static void clear(DeploymentPlan& plan, const Verdict& verdict, const Timestamp& now, std::ostream& out) {
        plan.status = PlanStatus::Approved;
        plan.policy_decision_id = verdict.decision.decision_id;
        plan.approval = verdict.approval;  // replaces whatever the plan carried; absent when none was presented
        plan.approved_at = now;
        out << "CLEARED: plan " << plan.id.to_string() << " for " << vorelcore_json::display_name(plan.environment_type)
            << " may run\n"
            << std::flush;
    }
    static void refuse(DeploymentPlan& plan, const Verdict& verdict) {
        plan.status = verdict.waiting() ? PlanStatus::WaitingApproval : PlanStatus::BlockedByPolicy;
    }
    static std::string name(const DeploymentPlan& plan) { return "plan " + plan.id.to_string(); }
};

// Has the same shape as GatedDeployment. promote_document uses Document, kAttested, action, clear,
// refuse and name, so both structs must keep all of them.
struct GatedRollback {
    using Document = RollbackPlan;
    static constexpr auto kAttested = voreldeploy_engine::attestation::AttestedDocument::RollbackPlan;
    // A different action from forward deployment, so rules can tell them apart.
    static auto action() { return voreldeploy_contracts::policy_action::promote_rollback_action(); }
    static void clear(RollbackPlan& plan, const Verdict& verdict, const Timestamp&, std::ostream& out) {
        plan.status = RollbackStatus::Approved;
        plan.policy_decision_id = verdict.decision.decision_id;
        plan.approval = verdict.approval;
        out << "CLEARED: rollback plan " << plan.id.to_string() << " may execute\n" << std::flush;
    }
    static void refuse(RollbackPlan& plan, const Verdict& verdict) {
        plan.status = verdict.waiting() ? RollbackStatus::WaitingApproval : RollbackStatus::BlockedByPolicy;
    }
    static std::string name(const RollbackPlan& plan) { return "rollback plan " + plan.id.to_string(); }
};

// The cleared document as it is written, with the attestation of what it
// was cleared on appended.
template <class Gated>
CommandResult write_attested(const std::filesystem::path& path, const typename Gated::Document& document,
                             const Verdict& verdict, const Attester& attester, const Timestamp& now) {
    const AttestedRelease& release = attester.release;
    // The statement ties the decision and its input hash to the signed release manifest and to the
    // document's environment, so the attestation shows what the clearance rested on. approval_id
    // is empty when no approval was presented.
    voreldeploy_engine::attestation::PromotionStatement statement{
        .decision_id = verdict.decision.decision_id,
        .input_hash = verdict.decision.input_hash,
        .manifest_id = release.manifest.id,
        .manifest_signature = release.manifest_signature,
        .manifest_digest = release.manifest_digest,
        .environment_id = document.environment_id,
        .environment_type = document.environment_type,
        .approval_id = verdict.approval ? std::optional(verdict.approval->id) : std::nullopt,
        .attested_at = now,
    };
    // The document is converted to a JSON value and attested with the attester's key. The attested
    // result, not the bare document, is what gets written.
    VOREL_ASSIGN_OR_RETURN(const auto attested,
                           as_text(voreldeploy_engine::attestation::attest(vorelcore_json::to_value(document),
                                                                           Gated::kAttested, statement, attester.key)));
    return write_file(path, vorelcore_json::write_pretty(attested));
}

// clear or refuse updates the document in place before anything is written, so the caller's
// document and the written file carry the same status.
template <class Gated>
CommandResult promote_document(typename Gated::Document& document, const GateRequest& request,
                               const std::optional<std::filesystem::path>& write_to, const Timestamp& now,
                               std::ostream& out) {
    // The action is fixed here; the request-fields file cannot choose it.
    auto action = Gated::action();
    // An action that cannot be built is reported through the engine's error text.
    if (!action) return std::unexpected(voreldeploy_engine::error::EngineError(action.error()).message());
    VOREL_ASSIGN_OR_RETURN(const Verdict verdict, run_gate(request, *action, document.environment_type, now, out));
    if (verdict.cleared()) {
        Gated::clear(document, verdict, now, out);
    } else {
        Gated::refuse(document, verdict);
        print_refusal(verdict.outcome, out);
    }
    // A refused document, or a cleared one without an attester, is written as plain JSON, so the
    // file still shows the waiting or blocked status.
    if (write_to && verdict.cleared() && request.attester != nullptr) {
        VOREL_TRY(write_attested<Gated>(*write_to, document, verdict, *request.attester, now));
    } else if (write_to) {
        VOREL_TRY(write_json(*write_to, document));
    }
    // The refusal becomes an error only after the write, so a failed write reports its own error
    // instead.
    if (!verdict.cleared()) return std::unexpected(Gated::name(document) + " did not clear the promotion gate");
    return {};
}

}  // namespace

CommandResult promote(DeploymentPlan& plan, const GateRequest& request,
                      const std::optional<std::filesystem::path>& write_to, const Timestamp& now, std::ostream& out) {
    return promote_document<GatedDeployment>(plan, request, write_to, now, out);
}

CommandResult promote(RollbackPlan& plan, const GateRequest& request,
                      const std::optional<std::filesystem::path>& write_to, const Timestamp& now, std::ostream& out) {
    return promote_document<GatedRollback>(plan, request, write_to, now, out);
}

}  // namespace razavovivodidi::workflows
