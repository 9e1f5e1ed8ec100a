/*
 * Exercises LocalFilesystemAdapter against a scratch directory, where each test builds an adapter
 * over `root` and drives apply, verify and rollback. Each test checks the text that describe()
 * gives for the result and also the files left under root: the ACTIVE pointer, releases/<id>.bin
 * and the dot-named temporary files. The fixture helpers build the two request shapes. apply_bytes
 * sends an ApplyArtifact step with its artifact and an in-memory payload, and step sends a bare
 * step kind with neither. Several tests set an adapter that applied releases beside a fresh
 * adapter over the same root, because only the first one holds recorded digests and a rollback
 * history.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/run_cli.hpp"
#include "adapter_fixtures.hpp"
#include "voreldeploy_adapters/local_fs.hpp"

namespace voreldeploy_adapters::local_fs {
namespace {

namespace fs = std::filesystem;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using voreldeploy_contracts::artifact::ReleaseArtifact;
using voreldeploy_contracts::plan::ApplyArtifact;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::target::DeployTarget;
using voreldeploy_contracts::target::TargetType;
namespace plan = voreldeploy_contracts::plan;

using test_support::artifact_for;
using test_support::bytes_of;
using test_support::describe;
using test_support::ProgressLog;

// Overrides the shared helper so that every target in this file defaults to the local-filesystem
// type.
DeployTarget target_of(TargetType type = TargetType::LocalFilesystem) { return test_support::target_of(type); }

class LocalFs : public ::testing::Test {
protected:
    // dir must stay declared before root, because members initialise in declaration order and root
    // is built from dir; root itself is not created here, so tests can see whether the adapter
    // creates it.
    ScratchDir dir;
    fs::path root = dir / "target-root";
    DeployTarget target = target_of();

    AdapterResult<StepOutcome> apply_bytes(LocalFilesystemAdapter& adapter, const ReleaseArtifact& a,
                                           const std::string& content) {
        // The request holds the addresses of a, step and payload; all three outlive the apply
        // call, which returns before this function does.
        const DeploymentStepKind step = ApplyArtifact{a.id};
        const ArtifactPayload payload = PayloadBytes{bytes_of(content)};
        return adapter.apply({target, step, &a, &payload});
    }
    AdapterResult<StepOutcome> step(LocalFilesystemAdapter& adapter, const DeploymentStepKind& s) {
        // The request carries no artifact or payload, which is the form ValidateTarget,
        // HealthCheck and WaitForHealthy are sent in.
        return adapter.apply({target, s});
    }
    // ACTIVE holds either an artifact id or, once rollback has gone past the first release,
    // nothing at all.
    std::string active() const { return slurp(root / "ACTIVE"); }
    // Each release is stored under releases/ as its id followed by ".bin".
    fs::path release(const ReleaseArtifact& a) const { return root / "releases" / (a.id.to_string() + ".bin"); }
};

TEST_F(LocalFs, ApplyTwoReleasesThenRollBackToEachPredecessor) {
    LocalFilesystemAdapter adapter(root);
    const auto a = artifact_for("release A");
    const auto b = artifact_for("release B, longer");
    // ValidateTarget is what creates the missing root, as the next line checks.
    EXPECT_EQ(describe(step(adapter, plan::ValidateTarget{})), "Applied");
    EXPECT_TRUE(fs::is_directory(root));
    // With nothing applied yet, a health check is a Failed outcome rather than an error.
    EXPECT_EQ(describe(step(adapter, plan::HealthCheck{5})), "Failed: no active release on this target");

    // The two contents differ, so the two artifacts have different ids and digests.
    EXPECT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");
    EXPECT_EQ(describe(apply_bytes(adapter, b, "release B, longer")), "Applied");
    EXPECT_EQ(active(), b.id.to_string());
    EXPECT_EQ(slurp(release(a)), "release A");
    EXPECT_EQ(slurp(release(b)), "release B, longer");
    // Waiting steps report Verified, where apply steps report Applied.
    EXPECT_EQ(describe(step(adapter, plan::WaitForHealthy{1})), "Verified");
    // No temporary files are left behind.
    EXPECT_FALSE(fs::exists(root / ".ACTIVE.tmp"));
    // The release temporary is named by a dot, the id and ".tmp", inside releases/.
    EXPECT_FALSE(fs::exists(root / "releases" / ("." + b.id.to_string() + ".tmp")));

    // The first rollback moves ACTIVE from b back to its predecessor a.
    EXPECT_EQ(describe(adapter.rollback(target)), "ok");
    EXPECT_EQ(active(), a.id.to_string());
    // The second rollback goes past a: ACTIVE is kept as a file but emptied, as the next two lines
    // check.
    EXPECT_EQ(describe(adapter.rollback(target)), "ok");
    EXPECT_TRUE(fs::exists(root / "ACTIVE"));
    EXPECT_EQ(active(), "");
    // A third rollback has no recorded predecessor left, so it returns an error rather than a
    // Failed outcome.
    EXPECT_EQ(describe(adapter.rollback(target)),
              "error: no previously applied release is recorded for this target \u2014 nothing to roll back to");
    // Rollback never deletes releases.
    EXPECT_TRUE(fs::exists(release(a)));
    EXPECT_TRUE(fs::exists(release(b)));
}

TEST_F(LocalFs, AReleaseChangedOnDiskIsCaughtByTheAdapterThatAppliedIt) {
    LocalFilesystemAdapter adapter(root);
    const auto b = artifact_for("release B");
    ASSERT_EQ(describe(apply_bytes(adapter, b, "release B")), "Applied");
    // Rewrites b's bytes in place behind its name while ACTIVE still names b.
    std::ofstream(release(b), std::ios::binary) << "tampered";
    // The adapter that applied b recorded its digest, so its health check re-hashes the file and
    // catches the change.
    EXPECT_EQ(describe(step(adapter, plan::HealthCheck{5})),
              "Failed: active release digest no longer matches what was applied");
    // A fresh adapter has no recorded digest and only checks presence.
    LocalFilesystemAdapter fresh(root);
    // With no recorded digest, the fresh adapter only checks that the file named by ACTIVE is
    // there.
    EXPECT_EQ(describe(step(fresh, plan::HealthCheck{5})), "Verified");
    EXPECT_EQ(describe(fresh.rollback(target)),
              "error: no previously applied release is recorded for this target \u2014 nothing to roll back to");
    // verify of the apply step re-hashes what is on disk against the declared digest.
    const DeploymentStepKind apply_b = ApplyArtifact{b.id};
    // Verifying an apply step that carries the artifact hashes the file on disk against b's
    // declared hash, which the fresh adapter can do without any history.
    EXPECT_EQ(describe(fresh.verify({target, apply_b, &b})),
              "Failed: materialised artifact digest does not match the declared hash");
    fs::remove(release(b));
    // Once the file is gone, the same verify reports it missing rather than mismatched.
    EXPECT_EQ(describe(fresh.verify({target, apply_b, &b})), "Failed: no materialised artifact found on disk for this id");
    // Verifying ValidateTarget checks that the release ACTIVE names is present, and that file was
    // just removed.
    EXPECT_EQ(describe(fresh.verify({target, plan::DeploymentStepKind{plan::ValidateTarget{}}})),
              "Failed: active release is not present on disk");
}

TEST_F(LocalFs, PayloadsThatDoNotMatchTheirDigestLeaveNoFile) {
    LocalFilesystemAdapter adapter(root);
    auto a = artifact_for("the real bytes");
    // artifact_for hashed "the real bytes", so the payload "other bytes" fails the digest check.
    EXPECT_EQ(describe(apply_bytes(adapter, a, "other bytes")), "Failed: artifact payload does not match its declared digest");
    // A sha256-tagged hash never matches, even with the right digest bytes.
    a.artifact_hash = vorelcore_crypto::hash::ContentHash(vorelcore_crypto::hash::HashAlgorithm::Sha256,
                                                          a.artifact_hash.digest());
    EXPECT_EQ(describe(apply_bytes(adapter, a, "the real bytes")), "Failed: artifact payload does not match its declared digest");
    // Both failures happen before anything is written, so neither releases/ nor ACTIVE exists
    // under root.
    EXPECT_FALSE(fs::exists(root / "releases"));
    EXPECT_FALSE(fs::exists(root / "ACTIVE"));
}

TEST_F(LocalFs, LargeFilePayloadIsCopiedWhole) {
    LocalFilesystemAdapter adapter(root);
    // That is 5 MiB plus 3 bytes, so the size is not a multiple of a power-of-two buffer.
    std::string content(5 * (1 << 20) + 3, '\0');
    // The bytes vary with their position, so a dropped or repeated chunk would change the result.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) % 251);
    // The payload file lives in the scratch directory, outside root, and the adapter copies from
    // it.
    const auto payload_path = dir.write("payload.bin", content);
    const auto a = artifact_for(content);
    const DeploymentStepKind s = ApplyArtifact{a.id};
    const ArtifactPayload payload = PayloadFile{payload_path};
    EXPECT_EQ(describe(adapter.apply({target, s, &a, &payload})), "Applied");
    EXPECT_EQ(slurp(release(a)), content);

    // A payload file that cannot be opened yields an error carrying the operating system's
    // message, not a Failed outcome.
    const ArtifactPayload missing = PayloadFile{dir / "missing.bin"};
    EXPECT_EQ(describe(adapter.apply({target, s, &a, &missing})),
              "error: filesystem operation failed: No such file or directory (os error 2)");
}

TEST_F(LocalFs, ProgressOfAnApplyComesPhaseByPhaseWithGrowingCounts) {
    // Larger than several read buffers and write-out stretches, and not a
    // multiple of either.
    std::string content(9 * (1 << 20) + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 253);
    const std::uint64_t size = content.size();
    const auto a = artifact_for(content);
    const DeploymentStepKind s = ApplyArtifact{a.id};
    // Phases must appear in this order, and each one's last report has both counts at the full
    // size.
    const std::vector<Progress> complete = {{ProgressPhase::HashingPayload, size, size},
                                            {ProgressPhase::Writing, size, size},
                                            {ProgressPhase::VerifyingWritten, size, size},
                                            {ProgressPhase::Flushing, size, size}};
    const ArtifactPayload from_file = PayloadFile{dir.write("payload.bin", content)};
    const ArtifactPayload from_memory = PayloadBytes{bytes_of(content)};
    // Each payload kind gets a new adapter over the same root, so the second pass applies the same
    // artifact over the release the first pass wrote.
    for (const auto* payload : {&from_file, &from_memory}) {
        SCOPED_TRACE(payload == &from_file ? "file" : "bytes");
        LocalFilesystemAdapter adapter(root);
        ProgressLog log;
        EXPECT_EQ(describe(adapter.apply({target, s, &a, payload, &log})), "Applied");
        EXPECT_EQ(log.last_of_each(), complete);
        // Reported as it goes, not only at the ends of each phase.
        EXPECT_GT(log.reports.size(), 4U * 8U);
        EXPECT_EQ(slurp(release(a)), content);
    }

    // A payload that does not match is only hashed: nothing is written.
    LocalFilesystemAdapter adapter(dir / "other-root");
    ProgressLog log;
    auto wrong = a;
    // Declares the digest of other bytes, so hashing the real content cannot match it.
    wrong.artifact_hash = vorelcore_crypto::hash::blake3_hash(bytes_of("something else"));
    const ArtifactPayload payload = PayloadBytes{bytes_of(content)};
    EXPECT_EQ(describe(adapter.apply({target, s, &wrong, &payload, &log})),
              "Failed: artifact payload does not match its declared digest");
    // Only HashingPayload is reported; the writing and verifying phases never start.
    EXPECT_EQ(log.last_of_each(), (std::vector<Progress>{{ProgressPhase::HashingPayload, size, size}}));
    EXPECT_FALSE(fs::exists(dir / "other-root"));
}

TEST_F(LocalFs, RequestsAreCheckedInOrder) {
    LocalFilesystemAdapter adapter(root);
    // The shared helper is given Kubernetes as the target type that should not match this adapter.
    test_support::expect_requests_checked_in_order(adapter, target, TargetType::Kubernetes);
    // All of those requests are rejected without touching the disk, so root is never created.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(LocalFs, TheActivePointerIsReadStrictly) {
    LocalFilesystemAdapter adapter(root);
    const auto a = artifact_for("A");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "A")), "Applied");

    // A trailing newline after the id is tolerated, as the fresh adapter's Verified shows.
    std::ofstream(root / "ACTIVE", std::ios::binary) << a.id.to_string() << "\n";
    LocalFilesystemAdapter fresh(root);
    EXPECT_EQ(describe(step(fresh, plan::HealthCheck{1})), "Verified");

    const std::string corrupt = "error: on-disk adapter state is unreadable or corrupt: ACTIVE pointer is not a valid artifact id";
    // One value is not an id at all and the other is an overlong run of one character; both must
    // be rejected.
    for (const std::string& garbage : {std::string("not-a-uuid"), std::string(10000, 'a')}) {
        std::ofstream(root / "ACTIVE", std::ios::binary | std::ios::trunc) << garbage;
        // Health checks, verification and even a new apply all read ACTIVE first, and each reports
        // the same corruption error.
        EXPECT_EQ(describe(step(fresh, plan::HealthCheck{1})), corrupt);
        EXPECT_EQ(describe(fresh.verify({target, plan::DeploymentStepKind{plan::WaitForHealthy{1}}})), corrupt);
        const auto b = artifact_for("B");
        EXPECT_EQ(describe(apply_bytes(fresh, b, "B")), corrupt);
    }
    // Bytes that are not valid UTF-8 fail while reading the file, so the error is a filesystem one
    // rather than a corruption one.
    std::ofstream(root / "ACTIVE", std::ios::binary | std::ios::trunc) << "\xff\xfe";
    EXPECT_EQ(describe(step(fresh, plan::HealthCheck{1})), "error: filesystem operation failed: stream did not contain valid UTF-8");
}

TEST_F(LocalFs, RollbackRefusesAMissingOrCorruptedPredecessor) {
    const auto a = artifact_for("A");
    const auto b = artifact_for("B");
    {
        LocalFilesystemAdapter adapter(root);
        ASSERT_EQ(describe(apply_bytes(adapter, a, "A")), "Applied");
        ASSERT_EQ(describe(apply_bytes(adapter, b, "B")), "Applied");
        // a's bytes no longer match its digest, so rollback refuses a and leaves ACTIVE naming b.
        std::ofstream(release(a), std::ios::binary | std::ios::trunc) << "not A";
        EXPECT_EQ(describe(adapter.rollback(target)),
                  "error: the release being rolled back to failed digest verification \u2014 refusing to activate it");
        EXPECT_EQ(active(), b.id.to_string());
    }
    {
        LocalFilesystemAdapter adapter(root);
        ASSERT_EQ(describe(apply_bytes(adapter, a, "A")), "Applied");
        ASSERT_EQ(describe(apply_bytes(adapter, b, "B")), "Applied");
        // With a's file removed, the refusal is for a missing release, and ACTIVE again stays on
        // b.
        fs::remove(release(a));
        EXPECT_EQ(describe(adapter.rollback(target)), "error: the release being rolled back to is no longer present on disk");
        EXPECT_EQ(active(), b.id.to_string());
    }
}

// Rollback re-reads the release it returns to: a link there, or at ACTIVE,
// is refused naming it, and ACTIVE keeps naming the newer release.
TEST_F(LocalFs, RollbackRefusesLinksNamingThem) {
    const fs::path outside = dir.write("outside/A", "A");
    const auto a = artifact_for("A");
    const auto b = artifact_for("B");
    // Builds the refusal message, which names the link path itself.
    const auto refused = [](const fs::path& path) {
        return "error: on-disk adapter state is unreadable or corrupt: " + path.string() +
               " is a symbolic link; links in a target directory are never followed";
    };
    {
        LocalFilesystemAdapter adapter(root);
        ASSERT_EQ(describe(apply_bytes(adapter, a, "A")), "Applied");
        ASSERT_EQ(describe(apply_bytes(adapter, b, "B")), "Applied");
        fs::remove(release(a));
        // The link target holds "A", the same bytes as release a, so the refusal comes from the
        // link and not from a digest mismatch.
        fs::create_symlink(outside, release(a));
        EXPECT_EQ(describe(adapter.rollback(target)), refused(release(a)));
        EXPECT_EQ(active(), b.id.to_string());
    }
    {
        // Removes the link left by the first block so the re-apply writes a real file.
        fs::remove(release(a));
        LocalFilesystemAdapter adapter(root);
        ASSERT_EQ(describe(apply_bytes(adapter, a, "A")), "Applied");
        ASSERT_EQ(describe(apply_bytes(adapter, b, "B")), "Applied");
        fs::remove(root / "ACTIVE");
        // ACTIVE itself becomes a link to the outside file.
        fs::create_symlink(outside, root / "ACTIVE");
        EXPECT_EQ(describe(adapter.rollback(target)), refused(root / "ACTIVE"));
        // The outside file is not rewritten, and ACTIVE is left as the link it was.
        EXPECT_EQ(slurp(outside), "A");
        EXPECT_TRUE(fs::is_symlink(root / "ACTIVE"));
    }
}

}  // namespace
}  // namespace voreldeploy_adapters::local_fs
