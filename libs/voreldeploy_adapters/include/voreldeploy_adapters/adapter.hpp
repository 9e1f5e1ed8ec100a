#pragma once
// The only component that touches a deployment target: an adapter carries
// out one typed step against one target and reports what happened. The
// engine decides what comes next and records it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_error/variant_error.hpp"
#include "voreldeploy_contracts/artifact.hpp"
#include "voreldeploy_contracts/plan.hpp"
#include "voreldeploy_contracts/run.hpp"
#include "voreldeploy_contracts/target.hpp"

namespace voreldeploy_adapters {

// An artifact's bytes: in memory, or a file read (in chunks) when needed.
struct PayloadBytes {
    std::vector<std::uint8_t> bytes;
};
struct PayloadFile {
    std::filesystem::path path;
};
using ArtifactPayload = std::variant<PayloadBytes, PayloadFile>;

// What a long `apply_artifact` is doing, in the order the phases come.
enum class ProgressPhase : std::uint8_t {
    HashingPayload,    // reading the payload and hashing it; nothing is written yet
    Writing,           // copying it under a temporary name; the disk starts writing it as it grows
    VerifyingWritten,  // reading back what landed in the temporary file and hashing it again
    Flushing,          // waiting until every byte of it is on the disk
};

// Words for a phase, for a progress display: "hashing the payload",
// "writing", "verifying what landed", "flushing to disk".
std::string_view phase_label(ProgressPhase phase);

// One report: `done` of `total` bytes of `phase`. Within a phase, `done`
// starts at 0 and never goes down; the last report of a phase that
// completes has `done == total`. `total` is the payload's size as it was
// opened (it is raised to `done` should the file grow meanwhile).
struct Progress {
    ProgressPhase phase;
    std::uint64_t done;
    std::uint64_t total;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// Receives progress reports, on the thread that runs the step, between
// file operations (never from a signal handler). It must not throw; it
// decides itself how often to show anything (reports come per megabyte
// or so).
class ProgressObserver {
public:
    virtual void on_progress(const Progress& progress) = 0;

protected:
    ~ProgressObserver() = default;
};

// What `apply` and `verify` are asked to do; everything is borrowed.
struct AdapterRequest {
    const voreldeploy_contracts::target::DeployTarget& target;
    const voreldeploy_contracts::plan::DeploymentStepKind& step;
    const voreldeploy_contracts::artifact::ReleaseArtifact* artifact = nullptr;
    const ArtifactPayload* payload = nullptr;
    // Told how a long step proceeds; none by default.
    ProgressObserver* progress = nullptr;
};

struct WrongTargetType {
    voreldeploy_contracts::target::TargetType found;
    friend bool operator==(const WrongTargetType&, const WrongTargetType&) = default;
};
struct UnsupportedStep {
    std::string label;
    friend bool operator==(const UnsupportedStep&, const UnsupportedStep&) = default;
};
struct MissingArtifactMetadata {
    friend bool operator==(const MissingArtifactMetadata&, const MissingArtifactMetadata&) = default;
};
struct ArtifactMismatch {
    friend bool operator==(const ArtifactMismatch&, const ArtifactMismatch&) = default;
};
struct MissingPayload {
    friend bool operator==(const MissingPayload&, const MissingPayload&) = default;
};
struct NothingToRollBack {
    friend bool operator==(const NothingToRollBack&, const NothingToRollBack&) = default;
};
struct RollbackTargetMissing {
    friend bool operator==(const RollbackTargetMissing&, const RollbackTargetMissing&) = default;
};
struct RollbackTargetCorrupted {
    friend bool operator==(const RollbackTargetCorrupted&, const RollbackTargetCorrupted&) = default;
};
struct CorruptState {
    std::string what;
    friend bool operator==(const CorruptState&, const CorruptState&) = default;
};
struct Io {
    std::string what;  // the operating system's words
    friend bool operator==(const Io&, const Io&) = default;
};
// A remote host could not be reached, or its connection failed or broke
// off; `what` is the SSH client's last words or the protocol fault.
struct Connection {
    std::string host;  // the host's name in the hosts file
    std::string what;
    friend bool operator==(const Connection&, const Connection&) = default;
};

class AdapterError
    : public vorelcore_error::VariantError<AdapterError, WrongTargetType, UnsupportedStep, MissingArtifactMetadata,
                                           ArtifactMismatch, MissingPayload, NothingToRollBack,
                                           RollbackTargetMissing, RollbackTargetCorrupted, CorruptState, Io,
                                           Connection> {
public:
    using VariantError::VariantError;

    // The fixed display text.
    std::string message() const;

    friend bool operator==(const AdapterError&, const AdapterError&) = default;
};

template <class T>
using AdapterResult = std::expected<T, AdapterError>;

// What a target runs, as read from it now: the release ACTIVE names and
// the BLAKE3 digest of that release's bytes, hashed as they are on the
// target (not as they were when applied). ACTIVE is only ever read as an
// artifact id, so it cannot lead to any file but `releases/{id}.bin`.
struct ActiveRelease {
    // No value: no release is active (no ACTIVE, or an empty one).
    std::optional<voreldeploy_contracts::ids::ArtifactId> id;
    // No value: ACTIVE names a release that is not on the target.
    std::optional<vorelcore_crypto::hash::ContentHash> digest;
    friend bool operator==(const ActiveRelease&, const ActiveRelease&) = default;
};

// A `Failed` outcome is a normal result (the step ran and its effect is not
// acceptable); an error means the request could not be carried out at all.
class TargetAdapter {
public:
    virtual ~TargetAdapter() = default;
    [[nodiscard]] virtual AdapterResult<voreldeploy_contracts::run::StepOutcome> apply(
        const AdapterRequest& request) = 0;
    [[nodiscard]] virtual AdapterResult<voreldeploy_contracts::run::StepOutcome> verify(
        const AdapterRequest& request) const = 0;
    [[nodiscard]] virtual AdapterResult<void> rollback(const voreldeploy_contracts::target::DeployTarget& target) = 0;
};

}  // namespace voreldeploy_adapters
