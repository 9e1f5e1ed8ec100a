/*
 * Carries a rollback from draft to running. draft_rollback_plan creates a Draft RollbackPlan when
 * the current manifest allows rolling back to the target. Once the plan's status is Approved,
 * build_rollback_deployment_plan turns the target manifest into an already approved
 * DeploymentPlan. start_execution then starts a run from that plan and marks the rollback
 * Executing. Both later steps check for Approved, so calling them before approval returns
 * RollbackNotApproved.
 */
#include "voreldeploy_engine/rollback.hpp"

#include "vorelcore_error/try.hpp"
#include "voreldeploy_engine/plan.hpp"
#include "voreldeploy_engine/run.hpp"

namespace voreldeploy_engine::rollback {

using namespace voreldeploy_contracts;
namespace steps_of = voreldeploy_contracts::plan;
using voreldeploy_contracts::rollback::RollbackPlan;
using voreldeploy_contracts::rollback::RollbackStatus;

// The value given to the HealthCheck step that ends every rollback deployment plan.
inline constexpr std::uint32_t kHealthCheckSeconds = 30;

std::expected<RollbackPlan, error::EngineError> draft_rollback_plan(
    const manifest::ReleaseManifest& current, const manifest::ReleaseManifest& target, ids::EnvironmentId environment_id,
    environment::EnvironmentType environment_type, std::string reason, vorelcore_contracts::ids::IdentityId created_by,
    const vorelcore_contracts::time::Timestamp& now) {
    // Compatibility is decided only by the current manifest's can_roll_back_to for the target id.
    // On refusal nothing is generated.
    if (!current.can_roll_back_to(target.id)) return std::unexpected(error::RollbackNotCompatible{});
    RollbackPlan plan;
    plan.id = ids::RollbackPlanId::generate();
    plan.environment_id = environment_id;
    plan.environment_type = environment_type;
    plan.from_release_manifest_id = current.id;
    plan.to_release_manifest_id = target.id;
    plan.reason_redacted = std::move(reason);
    // A new plan is always Draft; its approval and policy decision are left unset here.
    plan.status = RollbackStatus::Draft;
    plan.created_by = created_by;
    plan.created_at = now;
    return plan;
}

std::expected<steps_of::DeploymentPlan, error::EngineError> build_rollback_deployment_plan(
    const RollbackPlan& rollback, const manifest::ReleaseManifest& manifest,
    vorelcore_contracts::ids::IdentityId created_by, const vorelcore_contracts::time::Timestamp& now) {
    if (rollback.status != RollbackStatus::Approved) return std::unexpected(error::RollbackNotApproved{rollback.status});
    // The manifest must be the rollback's target; any other manifest is reported as
    // RollbackNotCompatible, not as a separate error.
    if (manifest.id != rollback.to_release_manifest_id) return std::unexpected(error::RollbackNotCompatible{});

    // Steps are ValidateTarget, one ApplyArtifact per artifact in manifest order, then
    // HealthCheck. Example: 2 artifacts give 4 steps, which is exactly the reserved size.
    std::vector<steps_of::DeploymentStepKind> steps;
    steps.reserve(manifest.artifacts.size() + 2);
    steps.emplace_back(steps_of::ValidateTarget{});
    for (const ids::ArtifactId& artifact : manifest.artifacts) steps.emplace_back(steps_of::ApplyArtifact{artifact});
    steps.emplace_back(steps_of::HealthCheck{kHealthCheckSeconds});
    // Any error from validate_steps is returned unchanged, before a plan is drafted.
    VOREL_TRY(voreldeploy_engine::plan::validate_steps(steps));

    // A contract refusal becomes the engine's rejected plan.
    VOREL_ASSIGN_OR_RETURN(steps_of::DeploymentPlan derived,
                           steps_of::DeploymentPlan::draft(manifest.tenant_id, manifest.workspace_id,
                                                           rollback.environment_id, rollback.environment_type,
                                                           manifest.id, std::move(steps), created_by, now));
    // The rollback plan's own clearance covers its execution.
    derived.status = steps_of::PlanStatus::Approved;
    // The plan is set to Approved here because run::start refuses any other status with
    // PlanNotApproved. The rollback's own policy decision and approval are copied in as its
    // justification.
    derived.policy_decision_id = rollback.policy_decision_id;
    derived.approval = rollback.approval;
    // approved_at is the time of derivation, not the time the rollback itself was approved.
    derived.approved_at = now;
    return derived;
}

std::expected<voreldeploy_contracts::run::DeploymentRun, error::EngineError> start_execution(RollbackPlan& rollback,
                                                                      const steps_of::DeploymentPlan& derived,
                                                                      const vorelcore_crypto::keys::SigningKey& key,
                                                                      const vorelcore_contracts::time::Timestamp& now) {
    // Checked again because the rollback passed in here can have a different status than when the
    // plan was derived.
    if (rollback.status != RollbackStatus::Approved) return std::unexpected(error::RollbackNotApproved{rollback.status});
    VOREL_ASSIGN_OR_RETURN(voreldeploy_contracts::run::DeploymentRun started,
                           voreldeploy_engine::run::start(derived, key, now));
    // The status changes only after the run has started. If starting fails, the rollback stays
    // Approved and a later call passes this check again.
    rollback.status = RollbackStatus::Executing;
    return started;
}

}  // namespace voreldeploy_engine::rollback
