/*
 * Declares a deployment plan for one environment and one release manifest, together with its
 * status, policy decision, optional approval and a risk summary. A step is a std::variant of seven
 * operation structs. kStepKindLabels gives each operation its JSON "kind" spelling by variant
 * index, and the InternallyTagged mapping uses that spelling to read and write steps.
 * DeploymentPlan::draft creates a plan in Draft status from a non-empty step list. Every other
 * type has a Fields list naming its JSON members.
 */
#pragma once
// The deployment plan: an ordered list of typed steps for one environment
// and one release. A step is one of seven typed operations; a document that
// names any other operation cannot be read into a plan at all.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_contracts/approval.hpp"
#include "voreldeploy_contracts/environment.hpp"
#include "voreldeploy_contracts/error.hpp"
#include "voreldeploy_contracts/ids.hpp"

namespace voreldeploy_contracts::plan {

// The seven operations. Their order in `DeploymentStepKind` is each kind's
// identity in code: validation and the adapters dispatch on it.
struct ValidateTarget {
    // Carries no parameters; in JSON it is only its tag.
    friend bool operator==(const ValidateTarget&, const ValidateTarget&) = default;
};
struct ApplyArtifact {
    // Names the artifact to apply by id.
    ids::ArtifactId artifact_id;
    friend bool operator==(const ApplyArtifact&, const ApplyArtifact&) = default;
};
struct ApplyMigration {
    // A free-form reference to a migration.
    std::string migration_ref;
    friend bool operator==(const ApplyMigration&, const ApplyMigration&) = default;
};
struct SetConfigReference {
    // The configuration key that receives the reference.
    std::string key;
    vorelcore_contracts::ids::Slug secret_ref;  // the name of a secret held elsewhere, never its value
    friend bool operator==(const SetConfigReference&, const SetConfigReference&) = default;
};
struct ScaleReplicas {
    // Zero by default; plan validation checks the value, draft does not.
    std::uint32_t replica_count = 0;
    friend bool operator==(const ScaleReplicas&, const ScaleReplicas&) = default;
};
struct HealthCheck {
    // The timeout in seconds for a single health check, zero by default.
    std::uint32_t timeout_seconds = 0;
    friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
};
struct WaitForHealthy {
    // The longest wait in seconds for the target to become healthy.
    std::uint32_t timeout_seconds = 0;
    friend bool operator==(const WaitForHealthy&, const WaitForHealthy&) = default;
};

using DeploymentStepKind = std::variant<ValidateTarget, ApplyArtifact, ApplyMigration, SetConfigReference,
                                        ScaleReplicas, HealthCheck, WaitForHealthy>;

// The "kind" spellings, in variant order; also each kind's fixed label.
inline constexpr std::array<std::string_view, 7> kStepKindLabels{
    "validate_target", "apply_artifact",   "apply_migration", "set_config_reference",
    "scale_replicas",  "health_check",     "wait_for_healthy",
};

// Looks up the label by variant index. For example, a ScaleReplicas step has index 4 and gets
// "scale_replicas". This only holds if kStepKindLabels keeps the variant's order and length.
inline std::string_view step_label(const DeploymentStepKind& step) { return kStepKindLabels[step.index()]; }

// Draft is the default. The other five statuses describe how far a plan has got through
// simulation, approval or policy.
enum class PlanStatus : std::uint8_t { Draft, Simulated, WaitingApproval, Approved, Rejected, BlockedByPolicy };

// Filled in by draft from the steps.
struct RiskSummary {
    // The number of steps; for example, three steps give 3.
    std::uint64_t step_count = 0;
    // Set when any step is an ApplyMigration; scales_replicas likewise reflects ScaleReplicas
    // steps.
    bool applies_migration = false;
    bool scales_replicas = false;
    bool targets_production = false;  // production only; recovery and compliance review do not count
    friend bool operator==(const RiskSummary&, const RiskSummary&) = default;
};

// Ties one environment, named by id and type, to one release manifest.
struct DeploymentPlan {
    std::uint16_t contract_version = 0;
    ids::PlanId id;
    vorelcore_contracts::ids::TenantId tenant_id;
    vorelcore_contracts::ids::WorkspaceId workspace_id;
    ids::EnvironmentId environment_id;
    // Development by default; draft sets it from its argument.
    environment::EnvironmentType environment_type = environment::EnvironmentType::Development;
    ids::ManifestId release_manifest_id;
    // Step indices start at zero, which matches how step_label and findings refer to steps.
    std::vector<DeploymentStepKind> steps;  // executed in order; the index is the step index
    PlanStatus status = PlanStatus::Draft;
    RiskSummary risk_summary;
    // Empty until a policy decision has been recorded.
    std::optional<vorelcore_contracts::ids::DecisionId> policy_decision_id;
    // The full approval record is embedded here, not just its id.
    std::optional<approval::ApprovalRecord> approval;
    vorelcore_contracts::ids::IdentityId created_by;
    vorelcore_contracts::time::Timestamp created_at;
    std::optional<vorelcore_contracts::time::Timestamp> approved_at;

    // A new draft plan with a fresh id and its risk summary derived from the
    // steps. Refuses only an empty step list; step parameters are checked by
    // plan validation, not here.
    [[nodiscard]] static std::expected<DeploymentPlan, error::ContractError> draft(
        vorelcore_contracts::ids::TenantId tenant_id, vorelcore_contracts::ids::WorkspaceId workspace_id,
        ids::EnvironmentId environment_id, environment::EnvironmentType environment_type,
        ids::ManifestId release_manifest_id, std::vector<DeploymentStepKind> steps,
        vorelcore_contracts::ids::IdentityId created_by, vorelcore_contracts::time::Timestamp created_at);

    // Equality compares every member, including the steps and the embedded approval.
    friend bool operator==(const DeploymentPlan&, const DeploymentPlan&) = default;
};

}  // namespace voreldeploy_contracts::plan

// Maps each of the six statuses to the two strings vorelcore_json uses for it.
template <>
struct vorelcore_json::EnumTable<voreldeploy_contracts::plan::PlanStatus> {
    using E = voreldeploy_contracts::plan::PlanStatus;
    static constexpr std::string_view type_name = "PlanStatus";
    static constexpr std::array<EnumEntry<E>, 6> entries{{
        {E::Draft, "draft", "Draft"},
        {E::Simulated, "simulated", "Simulated"},
        {E::WaitingApproval, "waiting_approval", "WaitingApproval"},
        {E::Approved, "approved", "Approved"},
        {E::Rejected, "rejected", "Rejected"},
        {E::BlockedByPolicy, "blocked_by_policy", "BlockedByPolicy"},
    }};
};

// Each step is written as a single object whose "kind" member holds its label, next to the
// operation's own fields. For example, a ScaleReplicas step becomes
// {"kind":"scale_replicas","replica_count":3}. A "kind" outside the seven labels cannot be read.
template <>
struct vorelcore_json::InternallyTagged<voreldeploy_contracts::plan::DeploymentStepKind> {
    static constexpr std::string_view name = "DeploymentStepKind";
    static constexpr std::string_view tag = "kind";
    // Reuses the label array, so JSON spellings and step_label always agree.
    static constexpr auto variants = voreldeploy_contracts::plan::kStepKindLabels;
};

template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::ValidateTarget> {
    static constexpr std::string_view name = "ValidateTarget";
    // An empty field list: the object carries only its "kind".
    static constexpr auto list = std::make_tuple();
};
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::ApplyArtifact> {
    using T = voreldeploy_contracts::plan::ApplyArtifact;
    static constexpr std::string_view name = "ApplyArtifact";
    // The artifact is named by its id.
    static constexpr auto list = std::make_tuple(field("artifact_id", &T::artifact_id));
};
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::ApplyMigration> {
    using T = voreldeploy_contracts::plan::ApplyMigration;
    static constexpr std::string_view name = "ApplyMigration";
    // The migration reference is written as a string.
    static constexpr auto list = std::make_tuple(field("migration_ref", &T::migration_ref));
};
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::SetConfigReference> {
    using T = voreldeploy_contracts::plan::SetConfigReference;
    static constexpr std::string_view name = "SetConfigReference";
    // Holds only the secret's name, never a secret value.
    static constexpr auto list = std::make_tuple(field("key", &T::key), field("secret_ref", &T::secret_ref));
};
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::ScaleReplicas> {
    using T = voreldeploy_contracts::plan::ScaleReplicas;
    static constexpr std::string_view name = "ScaleReplicas";
    // A plain number of replicas.
    static constexpr auto list = std::make_tuple(field("replica_count", &T::replica_count));
};
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::HealthCheck> {
    using T = voreldeploy_contracts::plan::HealthCheck;
    static constexpr std::string_view name = "HealthCheck";
    // Uses the same member name as WaitForHealthy; the "kind" tag tells the two apart.
    static constexpr auto list = std::make_tuple(field("timeout_seconds", &T::timeout_seconds));
};
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::WaitForHealthy> {
    using T = voreldeploy_contracts::plan::WaitForHealthy;
    static constexpr std::string_view name = "WaitForHealthy";
    // The timeout is in seconds.
    static constexpr auto list = std::make_tuple(field("timeout_seconds", &T::timeout_seconds));
};

template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::RiskSummary> {
    using T = voreldeploy_contracts::plan::RiskSummary;
    static constexpr std::string_view name = "RiskSummary";
    // The four members are written under their own names, in member order.
    static constexpr auto list =
        std::make_tuple(field("step_count", &T::step_count), field("applies_migration", &T::applies_migration),
                        field("scales_replicas", &T::scales_replicas),
                        field("targets_production", &T::targets_production));
};

// Every member of the plan is written with plain field. Steps go out as an array of tagged objects
// in execution order.
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::plan::DeploymentPlan> {
    using T = voreldeploy_contracts::plan::DeploymentPlan;
    static constexpr std::string_view name = "DeploymentPlan";
    static constexpr std::string_view label = "voreldeploy_contracts::plan::DeploymentPlan";
    // The member order follows the struct, from contract_version to approved_at.
    static constexpr auto list = std::make_tuple(
        field("contract_version", &T::contract_version), field("id", &T::id), field("tenant_id", &T::tenant_id),
        field("workspace_id", &T::workspace_id), field("environment_id", &T::environment_id),
        field("environment_type", &T::environment_type), field("release_manifest_id", &T::release_manifest_id),
        field("steps", &T::steps), field("status", &T::status), field("risk_summary", &T::risk_summary),
        field("policy_decision_id", &T::policy_decision_id), field("approval", &T::approval),
        field("created_by", &T::created_by), field("created_at", &T::created_at),
        field("approved_at", &T::approved_at));
};
