/*
 * Holds the decisions shared by adapters that keep releases under a root: how a step is
 * classified, the checks on a request, reading the active release, and Activations. Activations
 * records the digest each activated artifact had and keeps a stack of the ids that were active
 * before each activation. activate pushes the prior ACTIVE value. roll_back pops one entry and
 * restores it only once its file is confirmed to exist and to hash to the recorded digest. Every
 * file access goes through the ReleaseStore that the caller passes in.
 */
#include "releases.hpp"

#include <string>

#include "vorelcore_error/try.hpp"

namespace voreldeploy_adapters::releases {

using voreldeploy_contracts::run::Failed;
using voreldeploy_contracts::run::Verified;
using namespace voreldeploy_contracts::plan;

AdapterResult<void> check_target(const voreldeploy_contracts::target::DeployTarget& target,
                                 voreldeploy_contracts::target::TargetType handled) {
    if (target.target_type != handled) return std::unexpected(WrongTargetType{target.target_type});
    return {};
}

bool is_health_step(const DeploymentStepKind& step) {
    return std::holds_alternative<HealthCheck>(step) || std::holds_alternative<WaitForHealthy>(step);
}

bool is_unsupported_step(const DeploymentStepKind& step) {
    return std::holds_alternative<ApplyMigration>(step) || std::holds_alternative<SetConfigReference>(step) ||
           std::holds_alternative<ScaleReplicas>(step);
}

AdapterError unsupported(const DeploymentStepKind& step) { return UnsupportedStep{std::string(step_label(step))}; }

AdapterResult<const voreldeploy_contracts::artifact::ReleaseArtifact*> step_artifact(const AdapterRequest& request) {
    if (request.artifact == nullptr) return std::unexpected(MissingArtifactMetadata{});
    // std::get throws bad_variant_access unless the step is ApplyArtifact, so callers must send
    // only apply_artifact steps here.
    if (request.artifact->id != std::get<ApplyArtifact>(request.step).artifact_id) {
        return std::unexpected(ArtifactMismatch{});
    }
    return request.artifact;
}

// There are three results. Without ACTIVE, the result is empty. If ACTIVE names a missing file,
// the result is the id with no hash. Otherwise it is the id and its hash. A store error ends the
// read.
AdapterResult<ActiveRelease> read_active_release(ReleaseStore& store) {
    VOREL_ASSIGN_OR_RETURN(const auto active, store.read_active());
    if (!active) return ActiveRelease{};
    VOREL_ASSIGN_OR_RETURN(const bool present, store.holds_release(*active));
    if (!present) return ActiveRelease{active, std::nullopt};
    VOREL_ASSIGN_OR_RETURN(auto hash, store.hash_release(*active));
    return ActiveRelease{active, std::move(hash)};
}

AdapterResult<StepOutcome> Activations::verify_active(ReleaseStore& store) const {
    auto active = store.read_active();
    if (!active) return std::unexpected(std::move(active.error()));
    if (!*active) return Failed{"no active release on this target"};
    // If this value activated the id, the file must still hash to the recorded digest. Without a
    // record there is no digest to compare against, so presence alone counts as verified.
    if (const auto recorded = applied_.find(**active); recorded != applied_.end()) {
        auto hash = store.hash_release(**active);
        if (!hash) return std::unexpected(std::move(hash.error()));
        if (!hash->ct_eq(recorded->second)) return Failed{"active release digest no longer matches what was applied"};
        return Verified{};
    }
    auto present = store.holds_release(**active);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return Failed{"active release is not present on disk"};
    return Verified{};
}

AdapterResult<StepOutcome> Activations::verify_release(
    ReleaseStore& store, const voreldeploy_contracts::artifact::ReleaseArtifact& artifact) const {
    auto present = store.holds_release(artifact.id);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return Failed{"no materialised artifact found on disk for this id"};
    auto hash = store.hash_release(artifact.id);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (!hash->ct_eq(artifact.artifact_hash)) return Failed{"materialised artifact digest does not match the declared hash"};
    return Verified{};
}

// The previous id is read before writing, so the history holds what ACTIVE named just before the
// change. If the write fails, neither the map nor the history changes. For example, activating A
// and then B leaves the history as [nullopt, A].
AdapterResult<void> Activations::activate(ReleaseStore& store, const ArtifactId& id, const ContentHash& digest) {
    auto previous = store.read_active();
    if (!previous) return std::unexpected(std::move(previous.error()));
    if (auto written = store.write_active(id); !written) return written;
    // Reactivating an id replaces its recorded digest.
    applied_.insert_or_assign(id, digest);
    history_.push_back(*previous);
    return {};
}

AdapterResult<void> Activations::roll_back(ReleaseStore& store) {
    // The entry is popped before any check, so a rollback that fails still uses it up, and the
    // next call goes one step further back. With the history [nullopt, A], the first call restores
    // A and the second empties ACTIVE.
    if (history_.empty()) return std::unexpected(NothingToRollBack{});
    const std::optional<ArtifactId> previous = history_.back();
    history_.pop_back();
    // nullopt means nothing was active, so ACTIVE is emptied without any hash check.
    if (!previous) return store.write_active(std::nullopt);
    const auto recorded = applied_.find(*previous);
    // A previous id that this value never activated has no recorded digest to check, so it is
    // refused.
    if (recorded == applied_.end()) return std::unexpected(NothingToRollBack{});
    auto present = store.holds_release(*previous);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::unexpected(RollbackTargetMissing{});
    auto hash = store.hash_release(*previous);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (!hash->ct_eq(recorded->second)) return std::unexpected(RollbackTargetCorrupted{});
    return store.write_active(*previous);
}

}  // namespace voreldeploy_adapters::releases
