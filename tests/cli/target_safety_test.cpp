// The target directory cannot be turned against the machine, end to end:
// links planted at the temporary names are removed, never followed; links
// where the layout holds `releases`, ACTIVE or a release are refused with a
// reason naming the path; two runs into one root take turns; an
// interrupted apply removes its temporary file. In every case nothing
// outside the root changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_cli.hpp"
#include "deploy_fixtures.hpp"
#include "vorelcore_crypto/hash.hpp"
#include "voreldeploy_contracts/plan.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::CliProcess;
using vorel_test::CliResult;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using Artifact = voreldeploy_contracts::artifact::ReleaseArtifact;
namespace plan = voreldeploy_contracts::plan;

// The secret key of the second Ed25519 test vector of RFC 8032.
const std::string kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

// Everything under `dir`, links not followed: each regular file's bytes
// and modification time, each link's target, each directory's name.
std::map<std::string, std::string> state_of(const fs::path& dir) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            state[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            state[name] = slurp(entry.path()) + " @" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec);
        } else {
            state[name] = "directory";
        }
    }
    return state;
}

std::string refused(const fs::path& path) {
    return "on-disk adapter state is unreadable or corrupt: " + path.string() +
           " is a symbolic link; links in a target directory are never followed";
}

class TargetSafety : public ::testing::Test {
protected:
    ScratchDir dir;
    Artifact app = vorel_test::make_artifact("the release bytes\n");
    std::string target, artifacts;
    fs::path outside;

    void SetUp() override {
        vorel_test::register_secret(kSeed);
        dir.write("payloads/app.bin", "the release bytes\n");
        artifacts = vorel_test::write_bundle(dir, {{app, "app.bin"}}, "payloads/bundle.json");
        target = vorel_test::write_target(dir, "local_filesystem");
        // What a planted link points at: nothing here may change.
        dir.write("outside/precious", "precious bytes");
        fs::create_directories(dir / "outside/a-directory");
        outside = dir / "outside";
        // The modification times below must be able to tell a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::vector<std::string> run_args(const fs::path& root, const std::vector<plan::DeploymentStepKind>& steps,
                                      const std::string& plan_name = "plan.json") {
        const std::string plan_path = vorel_test::write_approved_plan(dir, steps, plan_name);
        return {"run", "start", "--plan", plan_path, "--seed", kSeed, "--target", target,
                "--root-dir", root.string(), "--artifacts", artifacts};
    }
    CliResult start(const fs::path& root, const std::vector<plan::DeploymentStepKind>& steps) {
        return CliProcess(run_args(root, steps), {}).wait();
    }
    CliResult verify_artifact(const fs::path& root, const Artifact& a) {
        return vorel_test::run_cli({"target", "verify-artifact", "--root-dir", root.string(), "--artifacts",
                                    artifacts, "--artifact-id", a.id.to_string()});
    }
    static fs::path release(const fs::path& root, const Artifact& a) {
        return root / "releases" / (a.id.to_string() + ".bin");
    }
    static fs::path release_temp(const fs::path& root, const Artifact& a) {
        return root / "releases" / ("." + a.id.to_string() + ".tmp");
    }
};

// A link at either temporary name, to a file outside or to nothing: the
// run removes the link, writes its own file, and succeeds.
TEST_F(TargetSafety, LinksPlantedAtTheTemporaryNamesAreRemovedNeverFollowed) {
    struct Case {
        std::string name;
        fs::path (*temp)(const fs::path& root, const Artifact& a);
        std::string points_to;
    } const cases[] = {
        {"the release's temporary file, to a file", &TargetSafety::release_temp, "precious"},
        {"the release's temporary file, to nothing", &TargetSafety::release_temp, "would-be-created"},
        {"ACTIVE's temporary file, to a file", [](const fs::path& r, const Artifact&) { return r / ".ACTIVE.tmp"; },
         "precious"},
        {"ACTIVE's temporary file, to nothing",
         [](const fs::path& r, const Artifact&) { return r / ".ACTIVE.tmp"; }, "would-be-created"},
    };
    const auto before = state_of(outside);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path root = dir / ("root-" + std::to_string(i));
        fs::create_directories(root / "releases");
        const fs::path planted = c.temp(root, app);
        fs::create_symlink(outside / c.points_to, planted);

        const CliResult r = start(root, {plan::ValidateTarget{}, plan::ApplyArtifact{app.id}, plan::HealthCheck{5}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" finished: Succeeded\n"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(root / "ACTIVE"), app.id.to_string());
        EXPECT_EQ(slurp(release(root, app)), "the release bytes\n");
        EXPECT_FALSE(fs::is_symlink(release(root, app)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(planted))) << "the planted link is removed";
        EXPECT_EQ(state_of(outside), before);
    }
}

// A link where the layout has a directory or a file: the step fails with
// a reason naming it, the link stays as it was, and nothing it points to
// changes. Health steps refuse the same way.
TEST_F(TargetSafety, LinksInTheLayoutAreRefusedNamingThePath) {
    struct Case {
        std::string name;
        std::string plant;  // the link's name inside the root ("" for the root itself)
        std::string points_to;
        bool with_active;  // ACTIVE names the release, which is in place
        std::vector<plan::DeploymentStepKind> steps;
        std::string failing_step;
    } const cases[] = {
        {"the root itself", "", "a-directory", false, {plan::ValidateTarget{}}, "  step 0 [validate_target]"},
        {"releases", "releases", "a-directory", false, {plan::ApplyArtifact{app.id}}, "  step 0 [apply_artifact]"},
        {"ACTIVE", "ACTIVE", "precious", false, {plan::ApplyArtifact{app.id}}, "  step 0 [apply_artifact]"},
        {"the release", "releases/" + app.id.to_string() + ".bin", "precious", false, {plan::ApplyArtifact{app.id}},
         "  step 0 [apply_artifact]"},
        {"ACTIVE, in a health check", "ACTIVE", "precious", false, {plan::HealthCheck{5}}, "  step 0 [health_check]"},
        {"releases, in a health check", "releases", "a-directory", true, {plan::WaitForHealthy{5}},
         "  step 0 [wait_for_healthy]"},
        {"the active release, in a health check", "releases/" + app.id.to_string() + ".bin", "precious", true,
         {plan::HealthCheck{5}}, "  step 0 [health_check]"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path root = dir / ("root-" + std::to_string(i));
        fs::create_directories(root / "releases");
        if (c.with_active) {
            dir.write(fs::relative(root / "ACTIVE", dir.path()).string(), app.id.to_string());
            dir.write(fs::relative(release(root, app), dir.path()).string(), "the release bytes\n");
        }
        const fs::path planted = c.plant.empty() ? dir / ("root-link-" + std::to_string(i)) : root / c.plant;
        if (fs::exists(planted)) fs::remove_all(planted);
        fs::create_symlink(outside / c.points_to, planted);
        const auto before = state_of(outside);

        const CliResult r = start(c.plant.empty() ? planted : root, c.steps);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.failing_step + " -> Failed { reason_redacted: \"" + refused(planted) + "\" }\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(" finished: Failed\n"), std::string::npos) << r.out;
        EXPECT_EQ(fs::read_symlink(planted), outside / c.points_to);
        EXPECT_EQ(state_of(outside), before);
    }
}

TEST_F(TargetSafety, VerifyArtifactRefusesLinksNamingThePath) {
    const fs::path root = dir / "root";
    ASSERT_EQ(start(root, {plan::ApplyArtifact{app.id}}).status, 0);
    ASSERT_EQ(verify_artifact(root, app).status, 0);
    const auto before = state_of(outside);

    fs::remove(release(root, app));
    fs::create_symlink(outside / "precious", release(root, app));
    const CliResult on_release = verify_artifact(root, app);
    EXPECT_EQ(on_release.status, 1);
    EXPECT_EQ(on_release.out, "");
    EXPECT_EQ(on_release.err, "error: " + refused(release(root, app)) + "\n");

    fs::rename(root / "releases", dir / "moved-releases");
    fs::create_directory_symlink(dir / "moved-releases", root / "releases");
    const CliResult on_releases = verify_artifact(root, app);
    EXPECT_EQ(on_releases.status, 1);
    EXPECT_EQ(on_releases.err, "error: " + refused(root / "releases") + "\n");
    EXPECT_EQ(state_of(outside), before);
}

// Without the lock, two processes writing the same temporary name made
// about half of such runs fail.
TEST_F(TargetSafety, TwoRunsOfOneArtifactIntoOneRootTakeTurnsAndBothSucceed) {
    std::string payload(4 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) >> 8);
    const Artifact big = vorel_test::make_artifact(payload);
    dir.write("payloads/big.bin", payload);
    artifacts = vorel_test::write_bundle(dir, {{big, "big.bin"}}, "payloads/big.json");
    const std::vector<plan::DeploymentStepKind> steps{plan::ValidateTarget{}, plan::ApplyArtifact{big.id},
                                                      plan::HealthCheck{5}};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A fresh root each round, so the two also race to make it.
        const fs::path root = dir / ("shared-" + std::to_string(round));
        const auto args = run_args(root, steps);
        CliProcess first(args, {});
        CliProcess second(args, {});
        for (const CliResult& r : {first.wait(), second.wait()}) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(" finished: Succeeded\n"), std::string::npos) << r.out;
        }
        EXPECT_EQ(slurp(root / "ACTIVE"), big.id.to_string());
        EXPECT_TRUE(slurp(release(root, big)) == payload);
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "releases"), fs::directory_iterator()), 1);
    }
}

// Interrupted while the release is being written: the process ends by the
// signal as usual (130/143/129 in a shell), no temporary file is left and
// the release that was active stays active.
TEST_F(TargetSafety, AnInterruptedApplyRemovesItsTemporaryFileAndEndsByTheSignal) {
    constexpr std::size_t kMiB = 1 << 20;
    constexpr std::size_t kSize = 512 * kMiB;
    const fs::path payload = dir / "payloads/large.bin";
    {
        std::ofstream(payload, std::ios::binary).close();
        fs::resize_file(payload, kSize);  // sparse: zeros that take no space here
    }
    Artifact large = vorel_test::make_artifact("");
    {
        vorelcore_crypto::hash::Blake3Hasher hasher;
        const std::string zeros(kMiB, '\0');
        for (std::size_t i = 0; i < kSize / kMiB; ++i) hasher.update(std::string_view(zeros));
        large.artifact_hash = hasher.finalize();
    }
    artifacts = vorel_test::write_bundle(dir, {{app, "app.bin"}, {large, "large.bin"}}, "payloads/large.json");
    const fs::path root = dir / "root";
    ASSERT_EQ(start(root, {plan::ApplyArtifact{app.id}}).status, 0);
    const auto args = run_args(root, {plan::ApplyArtifact{large.id}}, "large-plan.json");

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        CliProcess process(args, {});
        // Signalled once the temporary file exists: while it is written,
        // flushed or hashed again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool writing = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(fs::symlink_status(release_temp(root, large)))) {
                writing = true;
                break;
            }
            if (process.ended()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(writing) << "the temporary file never appeared";
        process.kill(signal);
        const CliResult r = process.wait();
        EXPECT_EQ(r.status, 128 + signal) << r.out << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(release_temp(root, large))));
        EXPECT_FALSE(fs::exists(release(root, large)));
        EXPECT_EQ(slurp(root / "ACTIVE"), app.id.to_string());
        EXPECT_EQ(state_of(root / "releases").size(), 1u);
    }
}

}  // namespace
