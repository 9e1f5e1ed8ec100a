/*
 * Creates, advances, seals and reopens deployment runs, each backed by a chain of signed audit
 * records. start makes a Running run from an approved plan, holding its started record.
 * record_step_outcome stores one step result per call; on a failure or after the last step it
 * appends a terminal record and ends the run. seal_run wraps the run as a signed JSON document.
 * open_sealed_run checks, in order, the seal, the optional statement, the run's parse, the chain
 * and check_run_consistency. That last check demands exactly the shape start and
 * record_step_outcome produce.
 */
#include "voreldeploy_engine/run.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vorelcore_audit/chain.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "voreldeploy_engine/audit.hpp"

namespace voreldeploy_engine::run {

using vorelcore_audit::chain::AuditChain;
using vorelcore_audit::event::AuditEvent;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using voreldeploy_contracts::plan::DeploymentPlan;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::plan::PlanStatus;
using voreldeploy_contracts::run::DeploymentRun;
using voreldeploy_contracts::run::RunStatus;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::run::StepResult;

namespace {

// Continues the run's chain after its last transition and appends `event`.
// A run without any transition has no chain to continue: every run begins
// with its started record.
[[nodiscard]] std::expected<void, error::EngineError> append_transition(DeploymentRun& run, AuditEvent event,
                                                                        const SigningKey& key) {
    // Refuses rather than starting a fresh chain, because a run's chain must begin with the record
    // written by start.
    if (run.transitions.empty()) return std::unexpected(error::AuditChainFailed{});
    // Resuming after the last record makes the new record follow it in sequence and chaining.
    auto chain = AuditChain::resume_after(run.transitions.back());
    if (!chain) return std::unexpected(error::AuditChainFailed{});
    auto record = chain->append(std::move(event), key);
    if (!record) return std::unexpected(error::AuditChainFailed{});
    // The run gains the record only after the append succeeded; on any failure above, transitions
    // are left as they were.
    run.transitions.push_back(std::move(*record));
    return {};
}

}  // namespace

std::expected<DeploymentRun, error::EngineError> start(const DeploymentPlan& plan, const SigningKey& key,
                                                       const Timestamp& now) {
    // Only an Approved plan can start a run.
    if (plan.status != PlanStatus::Approved) return std::unexpected(error::PlanNotApproved{plan.status});

    DeploymentRun run;
    run.id = voreldeploy_contracts::ids::RunId::generate();
    // A fresh chain, so this record is its first; check_run_consistency later requires sequence 1
    // and kRunStartedAction here.
    AuditChain chain;
    auto record = chain.append(audit::run_started_event(run.id, audit::worker_actor(), now), key);
    // If signing fails, no run is returned and its generated id is dropped.
    if (!record) return std::unexpected(error::AuditChainFailed{});

    run.tenant_id = plan.tenant_id;
    run.workspace_id = plan.workspace_id;
    run.plan_id = plan.id;
    run.environment_id = plan.environment_id;
    run.release_manifest_id = plan.release_manifest_id;
    run.status = RunStatus::Running;
    run.started_at = now;
    run.current_step = 0;
    run.transitions.push_back(std::move(*record));
    return run;
}

std::expected<void, error::EngineError> record_step_outcome(DeploymentRun& run,
                                                            std::span<const DeploymentStepKind> steps,
                                                            StepOutcome outcome, const SigningKey& key,
                                                            const Timestamp& now) {
    // Only a Running run takes outcomes; the error names the current status and Running as the
    // expected one.
    if (run.status != RunStatus::Running) {
        return std::unexpected(error::InvalidRunTransition{run.status, RunStatus::Running});
    }
    // Example: with 3 steps and current_step 3, every step is done, so this returns
    // NoPendingStep{3}. The span supplies only the count and the step labels.
    if (run.current_step >= steps.size()) return std::unexpected(error::NoPendingStep{run.current_step});

    const std::size_t index = run.current_step;
    // The reason is copied before the outcome is moved into the step result, since failed points
    // into outcome.
    const auto* failed = std::get_if<voreldeploy_contracts::run::Failed>(&outcome);
    std::optional<std::string> reason;
    if (failed != nullptr) reason = failed->reason_redacted;
    // Both timestamps are now, because a step is recorded at once when its outcome is known.
    run.step_results.push_back(StepResult{.step_index = run.current_step,
                                          .step_label = std::string(voreldeploy_contracts::plan::step_label(steps[index])),
                                          .outcome = std::move(outcome),
                                          .started_at = now,
                                          .completed_at = now});

    // On failure current_step is not advanced, so a Failed run holds current_step + 1 results,
    // which check_run_consistency expects. The failed record is appended before the status is set.
    if (reason) {
        VOREL_TRY(append_transition(run, audit::run_failed_event(run.id, audit::worker_actor(), now), key));
        run.status = RunStatus::Failed;
        run.completed_at = now;
        run.redacted_error = std::move(reason);
        return {};
    }

    // Example: with 3 steps, the third success raises current_step to 3, which equals the step
    // count, so the completed record is appended and the run is Succeeded.
    run.current_step += 1;
    if (run.current_step == steps.size()) {
        VOREL_TRY(append_transition(run, audit::run_succeeded_event(run.id, audit::worker_actor(), now), key));
        run.status = RunStatus::Succeeded;
        run.completed_at = now;
    }
    return {};
}

std::expected<void, error::EngineError> verify_run_integrity(const DeploymentRun& run,
                                                             const vorelcore_crypto::keys::VerifyingKey& key) {
    // Gives only pass or fail, so the error carries no reason.
    if (!vorelcore_audit::chain::verify_chain(run.transitions, key)) {
        return std::unexpected(error::ChainIntegrityFailed{});
    }
    return {};
}

// seal_run and open_sealed_run both take their kind from this function, so sealing and opening
// always use the same member, names and context.
vorelcore_crypto::seal::SealKind run_seal_kind() {
    return vorelcore_crypto::seal::SealKind{.member = kRunSealMember,
                                            .document = "run",
                                            .seal = "seal",
                                            .context = {"product:voreldeploy", "purpose:deployment-run"}};
}

std::expected<vorelcore_json::Value, error::EngineError> seal_run(
    const DeploymentRun& run, const SigningKey& key, std::optional<attestation::AttestationReference> ran_under) {
    std::optional<vorelcore_json::Value> statement;
    // A statement is attached only when an attestation reference is given; otherwise the seal has
    // none.
    if (ran_under) statement = vorelcore_json::to_value(RunSealStatement{std::move(ran_under)});
    auto sealed = vorelcore_crypto::seal::seal(vorelcore_json::to_value(run), run_seal_kind(), key, std::move(statement));
    // The seal error's message becomes the SealRefused text, which EngineError::message returns
    // unchanged.
    if (!sealed) return std::unexpected(error::SealRefused{sealed.error().message()});
    return std::move(*sealed);
}

std::expected<VerifiedRun, error::EngineError> open_sealed_run(const vorelcore_json::Value& document,
                                                             const vorelcore_crypto::keys::VerifyingKey& key) {
    // The seal is verified before anything in the document is parsed as a run.
    auto opened = vorelcore_crypto::seal::open(document, run_seal_kind(), key);
    if (!opened) return std::unexpected(error::SealRefused{opened.error().message()});
    RunSealStatement statement;
    // Without a statement the default RunSealStatement is used, so the attestation passed on is
    // the default one.
    if (opened->statement()) {
        auto read = vorelcore_json::from_value<RunSealStatement>(*opened->statement());
        if (!read) return std::unexpected(error::RunUnreadable{"seal statement: " + read.error().message});
        statement = std::move(*read);
    }
    auto run = vorelcore_json::from_value<DeploymentRun>(document);
    if (!run) return std::unexpected(error::RunUnreadable{run.error().message});
    // The same key must verify both the seal and every transition in the chain.
    if (auto chain = vorelcore_audit::chain::verify_chain(run->transitions, key); !chain) {
        return std::unexpected(error::RunChainBroken{chain.error().message()});
    }
    // Runs last, after the chain is proven, so it checks only signed records.
    VOREL_TRY(check_run_consistency(*run));
    return VerifiedRun(std::move(*run), opened->signer(), std::move(statement.attestation));
}

std::expected<VerifiedRun, error::EngineError> open_sealed_run_text(std::string_view text,
                                                                  const vorelcore_crypto::keys::VerifyingKey& key) {
    auto value = vorelcore_json::parse(text);
    // A parse failure is reported with its location in the text.
    if (!value) return std::unexpected(error::RunUnreadable{vorelcore_json::located_message(text, value.error())});
    return open_sealed_run(*value, key);
}

namespace {

std::string status_name(RunStatus status) { return std::string(vorelcore_json::display_name(status)); }

std::unexpected<error::EngineError> inconsistent(std::string reason) {
    return std::unexpected(error::EngineError(error::RunInconsistent{std::move(reason)}));
}

bool is_failure(const StepResult& result) {
    return std::holds_alternative<voreldeploy_contracts::run::Failed>(result.outcome);
}

}  // namespace

// Checks, in order: every transition targets this run; the first has sequence 1 and the started
// action; the remaining transitions agree with the status; step results are indexed 0, 1, 2 and so
// on; their count agrees with current_step; and only a Failed run's last result failed.
std::expected<void, error::EngineError> check_run_consistency(const DeploymentRun& run) {
    const auto& transitions = run.transitions;
    if (transitions.empty()) return inconsistent("it has no transitions");
    const std::string run_id = run.id.to_string();
    for (const auto& record : transitions) {
        const auto& target = record.event.target;
        // The target is compared with the same type and id string that run_event writes.
        if (target.target_type != audit::kRunTargetType || target.target_id != run_id) {
            return inconsistent("transition " + std::to_string(record.sequence) + " targets " +
                                vorelcore_error::plain_or_quoted(target.target_type) + " " +
                                vorelcore_error::plain_or_quoted(target.target_id.value_or("(none)")) + ", not run " +
                                run_id);
        }
    }
    const auto& first = transitions.front();
    if (first.sequence != 1) {
        return inconsistent("its first transition has sequence " + std::to_string(first.sequence) + ", expected 1");
    }
    if (first.event.action != audit::kRunStartedAction) {
        return inconsistent("its first transition is " + vorelcore_error::plain_or_quoted(first.event.action) +
                            ", expected " + std::string(audit::kRunStartedAction));
    }

    std::string_view terminal;
    // Running has no terminal action, Succeeded needs the completed action and Failed the failed
    // action. Any other status is refused, since record_step_outcome never sets one.
    switch (run.status) {
    case RunStatus::Running: break;
    case RunStatus::Succeeded: terminal = audit::kRunCompletedAction; break;
    case RunStatus::Failed: terminal = audit::kRunFailedAction; break;
    default: return inconsistent("its status " + status_name(run.status) + " is never recorded by a run");
    }
    const std::string status = status_name(run.status);
    // A Running run has exactly one transition. A finished run has exactly two, the second being
    // its terminal action.
    if (terminal.empty()) {
        if (transitions.size() > 1) {
            return inconsistent("it is Running but has transition " + std::to_string(transitions[1].sequence) +
                                " (" + vorelcore_error::plain_or_quoted(transitions[1].event.action) +
                                ") after its start");
        }
    } else {
        if (transitions.size() < 2) {
            return inconsistent("it is " + status + " but has no terminal transition " + std::string(terminal));
        }
        if (transitions[1].event.action != terminal) {
            return inconsistent("it is " + status + " but its terminal transition is " +
                                vorelcore_error::plain_or_quoted(transitions[1].event.action) + ", expected " +
                                std::string(terminal));
        }
        if (transitions.size() > 2) {
            return inconsistent("transition " + std::to_string(transitions[2].sequence) + " (" +
                                vorelcore_error::plain_or_quoted(transitions[2].event.action) +
                                ") follows the terminal transition");
        }
    }

    const auto& results = run.step_results;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each result's step_index must equal its position, as record_step_outcome stores them in
        // order.
        if (results[i].step_index != i) {
            return inconsistent("step result " + std::to_string(i) + " has step_index " +
                                std::to_string(results[i].step_index));
        }
    }
    const bool failed = run.status == RunStatus::Failed;
    // Example: a run Failed at current_step 2 needs 3 results, two successes then the failure. A
    // Succeeded run with 4 steps has current_step 4 and needs 4 results.
    const std::uint64_t expected = run.current_step + (failed ? 1 : 0);
    if (results.size() != expected) {
        return inconsistent("it is " + status + " at current_step " + std::to_string(run.current_step) + " with " +
                            std::to_string(results.size()) + " step result(s), expected " + std::to_string(expected));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const bool last = i + 1 == results.size();
        // A result may fail only if the run is Failed and it is the last result. Any earlier
        // failure, or a failure in a Running or Succeeded run, is inconsistent.
        if (is_failure(results[i]) != (failed && last)) {
            return inconsistent("it is " + status + " but step result " + std::to_string(i) +
                                (is_failure(results[i]) ? " failed" : " did not fail"));
        }
    }
    return {};
}

}  // namespace voreldeploy_engine::run
