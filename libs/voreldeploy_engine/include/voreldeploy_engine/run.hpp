#pragma once
// The run state machine. A run starts in `running` from an approved plan;
// the caller executes each step through an adapter and hands the outcome in,
// in plan order; the first failed step ends the run as `failed`, the last
// step done ends it as `succeeded`. Both are final. Every run-level
// transition (started, then completed or failed) is appended, signed, to
// the hash chain kept in the run's `transitions`; steps themselves are not
// audited. The engine never touches a target and never rolls back on its
// own.
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_crypto/seal.hpp"
#include "vorelcore_json/value.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/run.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/error.hpp"

namespace voreldeploy_engine::run {

// A new `running` run of `plan` with a fresh id, its identifiers copied from
// the plan, `started_at` = `now` and one transition: the started event as
// record 1 of a new chain. A plan that is not approved is refused with
// PlanNotApproved before anything is created.
[[nodiscard]] std::expected<voreldeploy_contracts::run::DeploymentRun, error::EngineError> start(
    const voreldeploy_contracts::plan::DeploymentPlan& plan, const vorelcore_crypto::keys::SigningKey& key,
    const vorelcore_contracts::time::Timestamp& now);

// Records the outcome of the step at `current_step`:
//
//   status     outcome                          becomes     also
//   running    applied/verified/skipped, more   running     current_step + 1
//   running    applied/verified/skipped, last   succeeded   current_step = steps, completed event, completed_at
//   running    failed                           failed      failed event, completed_at, redacted_error
//   finished   any                              unchanged   InvalidRunTransition(status -> Running)
//
// A run with no step left at `current_step` is refused with NoPendingStep.
// Both refusals change nothing. If the chain cannot be extended the result
// is AuditChainFailed, after the step result (and, on success, the step
// counter) was recorded but before the status changed: the caller abandons
// the run then.
[[nodiscard]] std::expected<void, error::EngineError> record_step_outcome(
    voreldeploy_contracts::run::DeploymentRun& run,
    std::span<const voreldeploy_contracts::plan::DeploymentStepKind> steps,
    voreldeploy_contracts::run::StepOutcome outcome, const vorelcore_crypto::keys::SigningKey& key,
    const vorelcore_contracts::time::Timestamp& now);

// The run's transitions must verify as one chain under `key`; any failure is
// ChainIntegrityFailed.
[[nodiscard]] std::expected<void, error::EngineError> verify_run_integrity(
    const voreldeploy_contracts::run::DeploymentRun& run, const vorelcore_crypto::keys::VerifyingKey& key);

// ------------------------------------------------------------ the run seal
//
// A finished run is written with one member after all others, its seal:
//
//   "seal": {"statement": {"attestation": {"signer": <64 hex>, "signature": <128 hex>}},
//            "signer": <64 hex>, "signature": <128 hex>}
//
// by the run's signing key (the key of its transition chain), under the
// context "product:voreldeploy", "purpose:deployment-run"; "statement" is left
// out when the run ran under no promotion attestation. The seal covers the
// whole run as written (vorelcore_crypto/seal.hpp says which bytes).

inline constexpr std::string_view kRunSealMember = "seal";

vorelcore_crypto::seal::SealKind run_seal_kind();

// What the seal vouches for beside the run.
struct RunSealStatement {
    std::optional<attestation::AttestationReference> attestation;
    friend bool operator==(const RunSealStatement&, const RunSealStatement&) = default;
};

// The run as it is written, sealed. Members a later version appends to the
// run come before the seal.
[[nodiscard]] std::expected<vorelcore_json::Value, error::EngineError> seal_run(
    const voreldeploy_contracts::run::DeploymentRun& run, const vorelcore_crypto::keys::SigningKey& key,
    std::optional<attestation::AttestationReference> ran_under = std::nullopt);

// A sealed run that passed every check of `open_sealed_run`. Only it makes one.
class VerifiedRun {
public:
    const voreldeploy_contracts::run::DeploymentRun& operator*() const { return run_; }
    const voreldeploy_contracts::run::DeploymentRun* operator->() const { return &run_; }
    const vorelcore_crypto::keys::VerifyingKey& signer() const { return signer_; }
    // The promotion attestation the run ran under, if its seal names one.
    const std::optional<attestation::AttestationReference>& attestation() const { return attestation_; }

private:
    friend std::expected<VerifiedRun, error::EngineError> open_sealed_run(const vorelcore_json::Value&,
                                                                         const vorelcore_crypto::keys::VerifyingKey&);
    VerifiedRun(voreldeploy_contracts::run::DeploymentRun run, vorelcore_crypto::keys::VerifyingKey signer,
                std::optional<attestation::AttestationReference> ran_under)
        : run_(std::move(run)), signer_(signer), attestation_(std::move(ran_under)) {}

    voreldeploy_contracts::run::DeploymentRun run_;
    vorelcore_crypto::keys::VerifyingKey signer_;
    std::optional<attestation::AttestationReference> attestation_;
};

// Opens a sealed run made with the key whose public half is `key`. Checks,
// in this order, and returns the first failure:
//   1. the seal (present, well formed, made by `key`, signature over the run
//      as written under the run context): SealRefused with the seal's text;
//   2. the members read as a run (RunUnreadable);
//   3. the transitions verify as one chain under `key` (RunChainBroken, with
//      the chain's own text);
//   4. `check_run_consistency` (RunInconsistent).
[[nodiscard]] std::expected<VerifiedRun, error::EngineError> open_sealed_run(
    const vorelcore_json::Value& document, const vorelcore_crypto::keys::VerifyingKey& key);

// The same from the document's text; a text that is not JSON is RunUnreadable
// with the reader's message and position.
[[nodiscard]] std::expected<VerifiedRun, error::EngineError> open_sealed_run_text(
    std::string_view text, const vorelcore_crypto::keys::VerifyingKey& key);

// What the engine's own runs always satisfy, beyond the chain:
// the first transition is "deploy.run.started" with sequence 1; every
// transition targets this run; a running run has no other transition; a
// succeeded or failed run has exactly one more, its terminal transition
// ("deploy.run.completed" or "deploy.run.failed", matching the status), and
// nothing after it; no other status occurs; step results are numbered
// 0, 1, ... and agree with current_step and the status (running and
// succeeded: one per step done, none failed; failed: one more, the failed
// one, last).
[[nodiscard]] std::expected<void, error::EngineError> check_run_consistency(
    const voreldeploy_contracts::run::DeploymentRun& run);

}  // namespace voreldeploy_engine::run

template <>
struct vorelcore_json::Fields<voreldeploy_engine::run::RunSealStatement> {
    using T = voreldeploy_engine::run::RunSealStatement;
    static constexpr std::string_view name = "RunSealStatement";
    static constexpr std::string_view label = "voreldeploy_engine::run::RunSealStatement";
    static constexpr auto list = std::make_tuple(field("attestation", &T::attestation));
};
