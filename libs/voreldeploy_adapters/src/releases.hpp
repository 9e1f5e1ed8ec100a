#pragma once
// What every adapter that keeps releases under a root directory
// (`releases/{artifact id}.bin`, `ACTIVE`) decides the same way, wherever
// that directory is: which step is handled how, when the active release
// counts as verified, and what a rollback may return to. The adapters
// supply the file operations (`ReleaseStore`); this part holds the
// adapter value's memory of what it applied.
#include <map>
#include <optional>
#include <vector>

#include "vorelcore_crypto/hash.hpp"
#include "voreldeploy_adapters/adapter.hpp"

namespace voreldeploy_adapters::releases {

using ArtifactId = voreldeploy_contracts::ids::ArtifactId;
using vorelcore_crypto::hash::ContentHash;
using voreldeploy_contracts::run::StepOutcome;

// The file operations on one root.
class ReleaseStore {
public:
    virtual ~ReleaseStore() = default;
    // The id ACTIVE names; nullopt when there is no ACTIVE (or no root) or
    // it is empty.
    [[nodiscard]] virtual AdapterResult<std::optional<ArtifactId>> read_active() = 0;
    // Replaces ACTIVE whole with the id (or with nothing).
    [[nodiscard]] virtual AdapterResult<void> write_active(const std::optional<ArtifactId>& id) = 0;
    // Whether `releases/{id}.bin` exists.
    [[nodiscard]] virtual AdapterResult<bool> holds_release(const ArtifactId& id) = 0;
    // BLAKE3 of `releases/{id}.bin`.
    [[nodiscard]] virtual AdapterResult<ContentHash> hash_release(const ArtifactId& id) = 0;
};

// The target's type must be the one the adapter handles.
[[nodiscard]] AdapterResult<void> check_target(const voreldeploy_contracts::target::DeployTarget& target,
                                 voreldeploy_contracts::target::TargetType handled);

bool is_health_step(const voreldeploy_contracts::plan::DeploymentStepKind& step);
// apply_migration, set_config_reference and scale_replicas.
bool is_unsupported_step(const voreldeploy_contracts::plan::DeploymentStepKind& step);
AdapterError unsupported(const voreldeploy_contracts::plan::DeploymentStepKind& step);

// The request's artifact metadata, which must be present and name the
// artifact of its (apply_artifact) step.
[[nodiscard]] AdapterResult<const voreldeploy_contracts::artifact::ReleaseArtifact*> step_artifact(const AdapterRequest& request);

// Reads ACTIVE and, when it names a release that is there, hashes that
// release's bytes.
[[nodiscard]] AdapterResult<ActiveRelease> read_active_release(ReleaseStore& store);

// The digests this adapter value recorded when it activated each artifact,
// and the previously active release pushed by each activation.
class Activations {
public:
    // The check behind validate_target (in verify) and the health steps.
    [[nodiscard]] AdapterResult<StepOutcome> verify_active(ReleaseStore& store) const;
    // verify of an apply_artifact step: the release file against its
    // declared digest; ACTIVE plays no part.
    [[nodiscard]] AdapterResult<StepOutcome> verify_release(ReleaseStore& store,
                                              const voreldeploy_contracts::artifact::ReleaseArtifact& artifact) const;
    // Points ACTIVE at a release just materialised and remembers it.
    [[nodiscard]] AdapterResult<void> activate(ReleaseStore& store, const ArtifactId& id, const ContentHash& digest);
    // Returns ACTIVE to the release active before the last activation,
    // after re-hashing it.
    [[nodiscard]] AdapterResult<void> roll_back(ReleaseStore& store);

private:
    std::map<ArtifactId, ContentHash> applied_;
    std::vector<std::optional<ArtifactId>> history_;
};

}  // namespace voreldeploy_adapters::releases
