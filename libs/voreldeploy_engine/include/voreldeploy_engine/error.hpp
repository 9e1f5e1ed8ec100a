#pragma once
// The one error type of the deployment engine.
#include <cstddef>
#include <ostream>
#include <string>

#include "vorelcore_error/variant_error.hpp"
#include "voreldeploy_contracts/error.hpp"
#include "voreldeploy_contracts/manifest.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/rollback.hpp"
#include "voreldeploy_contracts/run.hpp"

namespace voreldeploy_engine::error {

struct ManifestSignatureInvalid {
    friend bool operator==(const ManifestSignatureInvalid&, const ManifestSignatureInvalid&) = default;
};
struct ManifestNotPublished {
    voreldeploy_contracts::manifest::ManifestStatus status;
    friend bool operator==(const ManifestNotPublished&, const ManifestNotPublished&) = default;
};
struct PlanInvalid {
    std::string reason;
    friend bool operator==(const PlanInvalid&, const PlanInvalid&) = default;
};
struct PlanNotApproved {
    voreldeploy_contracts::plan::PlanStatus status;
    friend bool operator==(const PlanNotApproved&, const PlanNotApproved&) = default;
};
struct InvalidRunTransition {
    voreldeploy_contracts::run::RunStatus from;
    voreldeploy_contracts::run::RunStatus to;
    friend bool operator==(const InvalidRunTransition&, const InvalidRunTransition&) = default;
};
struct NoPendingStep {
    std::size_t index;
    friend bool operator==(const NoPendingStep&, const NoPendingStep&) = default;
};
struct RollbackNotCompatible {
    friend bool operator==(const RollbackNotCompatible&, const RollbackNotCompatible&) = default;
};
struct RollbackNotApproved {
    voreldeploy_contracts::rollback::RollbackStatus status;
    friend bool operator==(const RollbackNotApproved&, const RollbackNotApproved&) = default;
};
struct ChainIntegrityFailed {
    friend bool operator==(const ChainIntegrityFailed&, const ChainIntegrityFailed&) = default;
};
struct AuditChainFailed {
    friend bool operator==(const AuditChainFailed&, const AuditChainFailed&) = default;
};

// A sealed document (a run, an attested plan) whose seal did not open; the
// seal's own text.
struct SealRefused {
    std::string text;
    friend bool operator==(const SealRefused&, const SealRefused&) = default;
};
// A sealed run whose members do not read as a run.
struct RunUnreadable {
    std::string reason;
    friend bool operator==(const RunUnreadable&, const RunUnreadable&) = default;
};
// A sealed run whose transitions do not verify as one chain; the chain's text.
struct RunChainBroken {
    std::string reason;
    friend bool operator==(const RunChainBroken&, const RunChainBroken&) = default;
};
// A sealed run whose status, transitions and step results disagree.
struct RunInconsistent {
    std::string reason;
    friend bool operator==(const RunInconsistent&, const RunInconsistent&) = default;
};
// A promotion attestation, or what it binds, that does not hold.
struct AttestationRefused {
    std::string text;
    friend bool operator==(const AttestationRefused&, const AttestationRefused&) = default;
};

class EngineError
    : public vorelcore_error::VariantError<EngineError, ManifestSignatureInvalid, ManifestNotPublished, PlanInvalid,
                                           PlanNotApproved, InvalidRunTransition, NoPendingStep,
                                           RollbackNotCompatible, RollbackNotApproved, ChainIntegrityFailed,
                                           AuditChainFailed, SealRefused, RunUnreadable, RunChainBroken,
                                           RunInconsistent, AttestationRefused> {
public:
    using VariantError::VariantError;

    // A contract constructor's refusal is a rejected plan carrying its text.
    EngineError(const voreldeploy_contracts::error::ContractError& e) : VariantError(PlanInvalid{e.message()}) {}

    // The fixed display text.
    std::string message() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

}  // namespace voreldeploy_engine::error
