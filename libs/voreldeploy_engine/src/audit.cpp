/*
 * Builds the audit events that record a deployment run's life cycle, each attributed to a fixed
 * product id and a fixed service actor. The three public builders pass one private constructor an
 * action, an outcome and a severity. That constructor fills every event member: a new event id,
 * the run as target, the ServiceLifecycle category and Operational retention. The run engine
 * appends these events to a run's signed audit chain.
 */
#include "voreldeploy_engine/audit.hpp"

#include <string>
#include <string_view>

namespace voreldeploy_engine::audit {

using vorelcore_contracts::audit::AuditActor;
using vorelcore_contracts::audit::AuditCategory;
using vorelcore_contracts::audit::AuditOutcome;
using vorelcore_contracts::audit::AuditSeverity;
using vorelcore_contracts::audit::RetentionClass;
using vorelcore_contracts::time::Timestamp;
using vorelcore_audit::event::AuditEvent;

// The id is parsed on the first call only and kept in a function-local static, so later calls
// return the stored value without parsing.
vorelcore_contracts::ids::ProductId product_id() {
    // The slug is a constant that satisfies the slug rules.
    static const auto id = vorelcore_contracts::ids::ProductId::parse(vorelcore_contracts::ids::kProductSlug).value();
    return id;
}

// A service actor with a fixed id and no display name; it does not depend on who requested the
// run.
AuditActor worker_actor() {
    return AuditActor{.actor_type = vorelcore_contracts::audit::ActorType::Service,
                      .actor_id = std::string("voreldeploy-worker"),
                      .display_name_encrypted = std::nullopt};
}

namespace {

// The target is always the run: kRunTargetType and the run id's string form. check_run_consistency
// compares both exactly when a sealed run is opened, so changing either form here makes such runs
// fail that check.
AuditEvent run_event(const voreldeploy_contracts::ids::RunId& run_id, const AuditActor& actor, const Timestamp& now,
                     std::string_view action, AuditOutcome result, AuditSeverity severity) {
    AuditEvent event;
    // Each call generates a new id, so two events for the same run at the same instant still
    // differ.
    event.event_id = vorelcore_contracts::ids::AuditEventId::generate();
    event.product_id = product_id();
    event.actor = actor;
    event.target = {.target_type = std::string(kRunTargetType), .target_id = run_id.to_string()};
    event.action = std::string(action);
    event.result = result;
    event.severity = severity;
    event.category = AuditCategory::ServiceLifecycle;
    event.occurred_at = now;
    event.retention_class = RetentionClass::Operational;
    return event;
}

}  // namespace

AuditEvent run_started_event(const voreldeploy_contracts::ids::RunId& run_id, const AuditActor& actor,
                             const Timestamp& now) {
    return run_event(run_id, actor, now, kRunStartedAction, AuditOutcome::Success, AuditSeverity::Info);
}

AuditEvent run_succeeded_event(const voreldeploy_contracts::ids::RunId& run_id, const AuditActor& actor,
                               const Timestamp& now) {
    return run_event(run_id, actor, now, kRunCompletedAction, AuditOutcome::Success, AuditSeverity::Info);
}

AuditEvent run_failed_event(const voreldeploy_contracts::ids::RunId& run_id, const AuditActor& actor,
                            const Timestamp& now) {
    // A failed run is recorded as a Failure with Warning severity; started and completed runs are
    // Success with Info.
    return run_event(run_id, actor, now, kRunFailedAction, AuditOutcome::Failure, AuditSeverity::Warning);
}

}  // namespace voreldeploy_engine::audit
