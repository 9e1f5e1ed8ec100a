// `run start` and `rollback execute` with --hosts: a plan rolled out host by
// host over SSH to two real OpenSSH servers on 127.0.0.2 and 127.0.0.3,
// each started by the test and stopped by its process id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/sshd.hpp"
#include "deploy_fixtures.hpp"
#include "voreldeploy_contracts/rollback.hpp"
#include "voreldeploy_contracts/run.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::CliResult;
using vorel_test::run_cli;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorel_test::SshKey;
using vorel_test::SshServer;
using vorelcore_contracts::time::Timestamp;
using namespace voreldeploy_contracts;

// The secret key of the second Ed25519 test vector of RFC 8032.
const std::string kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

// One line of the hosts file.
struct HostLine {
    std::string name;
    const SshServer* server;
    fs::path root;
    std::string host_key;  // the server's own unless set
};

class Rollout : public ::testing::Test {
protected:
    ScratchDir dir;
    SshKey user_key = [this] {
        fs::create_directories(dir / "conf/keys");
        return vorel_test::make_ssh_key(dir / "conf/keys/deploy_ed25519");
    }();
    std::unique_ptr<SshServer> first = std::make_unique<SshServer>(dir / "sshd-1", "127.0.0.2", user_key);
    std::unique_ptr<SshServer> second = std::make_unique<SshServer>(dir / "sshd-2", "127.0.0.3", user_key);
    fs::path root1 = dir / "web-1/srv", root2 = dir / "web-2/srv";
    artifact::ReleaseArtifact a1 = vorel_test::make_artifact("release one");
    artifact::ReleaseArtifact a2 = vorel_test::make_artifact("release two");
    std::string bundle, target;

    void SetUp() override {
        vorel_test::register_secret(kSeed);
        dir.holds_secret(user_key.private_key);
        dir.write("payloads/one.bin", "release one");
        dir.write("payloads/two.bin", "release two");
        bundle = vorel_test::write_bundle(dir, {{a1, "one.bin"}, {a2, "two.bin"}}, "payloads/bundle.json");
        target = vorel_test::write_target(dir, "vorel_os_node");
    }

    // The hosts file, in conf/ beside the key it names by a relative path.
    std::string hosts_file(const std::vector<HostLine>& lines, const std::string& endpoint = "edge-endpoint") {
        std::string text = R"({"endpoint_ref": ")" + endpoint + R"(", "hosts": [)";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const HostLine& l = lines[i];
            text += (i > 0 ? ", " : "") + std::string(R"({"name": ")") + l.name + R"(", "address": ")" +
                    l.server->address() + R"(", "port": )" + std::to_string(l.server->port()) + R"(, "user": ")" +
                    vorel_test::current_user() + R"(", "root": ")" + l.root.string() + R"(", "host_key": ")" +
                    (l.host_key.empty() ? l.server->host_key() : l.host_key) +
                    R"(", "identity_file": "keys/deploy_ed25519"})";
        }
        return dir.write("conf/hosts.json", text + "]}").string();
    }
    std::string both_hosts() { return hosts_file({{"web-1", first.get(), root1, {}}, {"web-2", second.get(), root2, {}}}); }

    CliResult start(const std::vector<plan::DeploymentStepKind>& steps, const std::string& hosts,
                    const std::string& out = "run.json") {
        return run_cli({"run", "start", "--plan", vorel_test::write_approved_plan(dir, steps), "--seed", kSeed,
                        "--target", target, "--artifacts", bundle, "--hosts", hosts, "--out", (dir / out).string()});
    }

    run::DeploymentRun written_run(const std::string& name = "run.json") {
        auto read = vorelcore_json::from_text<run::DeploymentRun>(slurp(dir / name));
        EXPECT_TRUE(read) << read.error();
        return read ? *read : run::DeploymentRun{};
    }

    static std::string active(const fs::path& root) { return fs::exists(root / "ACTIVE") ? slurp(root / "ACTIVE") : ""; }
    static std::string released(const fs::path& root, const artifact::ReleaseArtifact& a) {
        const fs::path file = root / "releases" / (a.id.to_string() + ".bin");
        return fs::exists(file) ? slurp(file) : "";
    }
    static std::string reason(const run::StepResult& step) {
        const auto* failed = std::get_if<run::Failed>(&step.outcome);
        return failed ? failed->reason_redacted : "";
    }
};

const std::vector<plan::DeploymentStepKind> kDeploy(const artifact::ReleaseArtifact& a) {
    return {plan::ValidateTarget{}, plan::ApplyArtifact{a.id}, plan::HealthCheck{30}};
}

TEST_F(Rollout, EveryHostInTheFilesOrderAndTheRunRecordsEach) {
    // The file lists 127.0.0.3 first: the file's order is the rollout's.
    const auto result =
        start(kDeploy(a1), hosts_file({{"web-2", second.get(), root2, {}}, {"web-1", first.get(), root1, {}}}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The report is the run as a whole, as for a local target.
    EXPECT_NE(result.out.find("  step 0 [validate_target] -> Applied\n  step 1 [apply_artifact] -> Applied\n"
                              "  step 2 [health_check] -> Verified\nrun "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("finished: Succeeded\ntransition chain integrity: OK (2 record(s)"), std::string::npos);

    for (const fs::path& root : {root1, root2}) {
        EXPECT_EQ(active(root), a1.id.to_string()) << root;
        EXPECT_EQ(released(root, a1), "release one") << root;
    }
    EXPECT_EQ(first->logins(), 1u);
    EXPECT_EQ(second->logins(), 1u);

    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.status, run::RunStatus::Succeeded);
    EXPECT_EQ(written.step_results.size(), 3u);
    ASSERT_EQ(written.hosts.size(), 2u);
    EXPECT_EQ(written.hosts[0].name.as_str(), "web-2");
    EXPECT_EQ(written.hosts[1].name.as_str(), "web-1");
    for (const auto& host : written.hosts) {
        EXPECT_EQ(host.status, run::HostStatus::Succeeded);
        ASSERT_EQ(host.steps.size(), 3u);
        EXPECT_EQ(host.steps[1].step_label, "apply_artifact");
        EXPECT_TRUE(std::holds_alternative<run::Applied>(host.steps[1].outcome));
    }
    EXPECT_LE(written.hosts[0].steps[2].completed_at, written.hosts[1].steps[0].started_at);
    // The per-host member comes after every member that describes the run.
    const std::string text = slurp(dir / "run.json");
    EXPECT_LT(text.find("\n  \"transitions\": "), text.find("\n  \"hosts\": ["));
    EXPECT_NE(text.find("\"status\": \"succeeded\",\n      \"steps\": ["), std::string::npos);
}

TEST_F(Rollout, AHostThatIsDownStopsTheRolloutBeforeLaterHosts) {
    first->stop();
    const auto result = start(kDeploy(a1), both_hosts());
    ASSERT_EQ(result.status, 0) << result.err;  // a failed run is a report, not a command error
    EXPECT_NE(result.out.find("  step 0 [validate_target] -> Failed { reason_redacted: \"connection to host web-1 "
                              "failed: "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("finished: Failed\n"), std::string::npos);
    EXPECT_EQ(second->logins(), 0u);
    EXPECT_FALSE(fs::exists(root2));

    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.status, run::RunStatus::Failed);
    ASSERT_EQ(written.hosts.size(), 2u);
    EXPECT_EQ(written.hosts[0].status, run::HostStatus::Failed);
    ASSERT_EQ(written.hosts[0].steps.size(), 1u);
    EXPECT_EQ(written.hosts[1].status, run::HostStatus::NotReached);
    EXPECT_TRUE(written.hosts[1].steps.empty());
    EXPECT_NE(slurp(dir / "run.json").find("\"status\": \"not_reached\""), std::string::npos);
}

TEST_F(Rollout, AWrongHostKeyRefusesThatHostAfterEarlierHostsAreDone) {
    // web-2's line pins web-1's key: the server at 127.0.0.3 cannot prove it.
    const auto result = start(kDeploy(a1), hosts_file({{"web-1", first.get(), root1, {}},
                                                       {"web-2", second.get(), root2, first->host_key()}}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Failed { reason_redacted: \"connection to host web-2 failed: Host key verification "
                              "failed.\" }"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(active(root1), a1.id.to_string());
    // Refused before anything was sent: no login, nothing made on the host.
    EXPECT_EQ(second->logins(), 0u);
    EXPECT_FALSE(fs::exists(root2));

    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.status, run::RunStatus::Failed);
    EXPECT_EQ(written.redacted_error.value_or(""), reason(written.hosts.at(1).steps.at(0)));
    EXPECT_EQ(written.hosts.at(0).status, run::HostStatus::Succeeded);
    EXPECT_EQ(written.hosts.at(0).steps.size(), 3u);
    EXPECT_EQ(written.hosts.at(1).status, run::HostStatus::Failed);
    EXPECT_NE(reason(written.hosts.at(1).steps.at(0)).find("Host key verification failed."), std::string::npos);
}

TEST_F(Rollout, APayloadThatDoesNotMatchItsDigestActivatesNothingAnywhere) {
    dir.write("payloads/one.bin", "tampered bytes");
    const auto result = start(kDeploy(a1), both_hosts());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  step 1 [apply_artifact] -> Failed { reason_redacted: \"artifact payload does not "
                              "match its declared digest\" }"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(active(root1), "");
    EXPECT_FALSE(fs::exists(root1 / "releases" / (a1.id.to_string() + ".bin")));
    EXPECT_EQ(second->logins(), 0u);
    EXPECT_FALSE(fs::exists(root2));
    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.hosts.at(0).status, run::HostStatus::Failed);
    EXPECT_EQ(written.hosts.at(0).steps.size(), 2u);
    EXPECT_EQ(written.hosts.at(1).status, run::HostStatus::NotReached);
}

TEST_F(Rollout, RollbackExecuteReturnsEveryHostToTheEarlierRelease) {
    const std::string hosts = both_hosts();
    ASSERT_EQ(start(kDeploy(a2), hosts).status, 0);
    ASSERT_EQ(active(root2), a2.id.to_string());

    manifest::ReleaseManifest v1;
    v1.contract_version = 1;
    v1.id = ids::ManifestId::generate();
    v1.release_version = "2026.11.01-1";
    v1.products = {*vorelcore_contracts::ids::ProductId::parse("voreldeploy")};
    v1.artifacts = {a1.id};
    v1.manifest_hash = vorelcore_crypto::hash::blake3_hash(std::string_view("v1"));
    v1.status = manifest::ManifestStatus::Published;
    v1.created_at = Timestamp::now();
    rollback::RollbackPlan plan;
    plan.id = ids::RollbackPlanId::generate();
    plan.environment_id = ids::EnvironmentId::generate();
    plan.environment_type = environment::EnvironmentType::Staging;
    plan.from_release_manifest_id = ids::ManifestId::generate();
    plan.to_release_manifest_id = v1.id;
    plan.reason_redacted = "release two breaks checkout";
    plan.status = rollback::RollbackStatus::Approved;
    plan.created_by = vorelcore_contracts::ids::IdentityId::generate();
    plan.created_at = Timestamp::now();
    ASSERT_TRUE(razavovivodidi::write_json(dir / "v1.json", v1));
    ASSERT_TRUE(razavovivodidi::write_json(dir / "rollback.json", plan));

    const auto result =
        run_cli({"rollback", "execute", "--input", (dir / "rollback.json").string(), "--to", (dir / "v1.json").string(),
                 "--created-by", plan.created_by.to_string(), "--seed", kSeed, "--target", target, "--artifacts",
                 bundle, "--hosts", hosts, "--out-run", (dir / "rollback-run.json").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("rollback " + plan.id.to_string() + " finished: Succeeded\n"), std::string::npos)
        << result.out;
    for (const fs::path& root : {root1, root2}) EXPECT_EQ(active(root), a1.id.to_string()) << root;
    const run::DeploymentRun written = written_run("rollback-run.json");
    ASSERT_EQ(written.hosts.size(), 2u);
    for (const auto& host : written.hosts) EXPECT_EQ(host.status, run::HostStatus::Succeeded);
}

TEST_F(Rollout, VerifyArtifactChecksEveryHostAndNamesEach) {
    const std::string hosts = both_hosts();
    ASSERT_EQ(start(kDeploy(a1), hosts).status, 0);
    const auto verify = [&] {
        return run_cli({"target", "verify-artifact", "--hosts", hosts, "--artifacts", bundle, "--artifact-id",
                        a1.id.to_string()});
    };
    const std::string id = a1.id.to_string();
    const std::string pass1 = "PASS: artifact " + id + " on disk at web-1:" + root1.string() + " matches its declared digest\n";
    const std::string pass2 = "PASS: artifact " + id + " on disk at web-2:" + root2.string() + " matches its declared digest\n";
    const auto passed = verify();
    EXPECT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(passed.out, pass1 + pass2);

    // One byte changed on web-1 after the deployment: web-2 is still checked.
    fs::path release = root1 / "releases" / (id + ".bin");
    std::string bytes = slurp(release);
    bytes[0] ^= 1;
    std::ofstream(release, std::ios::binary | std::ios::trunc) << bytes;
    const auto failed = verify();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "FAIL: artifact " + id + " on disk at web-1:" + root1.string() +
                              " did not verify \u2014 materialised artifact digest does not match the declared hash\n" +
                              pass2);
    EXPECT_EQ(failed.err, "error: artifact " + id + " failed digest verification\n");

    // A host that cannot be reached is a failure of that host, named.
    second->stop();
    const auto down = verify();
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.out.find("on disk at web-2:" + root2.string() + " did not verify \u2014 connection to host web-2 failed: "),
              std::string::npos)
        << down.out;
}

// What is refused before a run starts: nothing is printed, no host is
// contacted. Without --hosts a command line behaves as it always did.
TEST(RolloutRefusals, OneErrorLineBeforeAnythingStarts) {
    ScratchDir dir;
    vorel_test::register_secret(kSeed);
    const auto a = vorel_test::make_artifact("bytes");
    dir.write("one.bin", "bytes");
    const std::string bundle = vorel_test::write_bundle(dir, {{a, "one.bin"}}, "bundle.json");
    const std::string plan = vorel_test::write_approved_plan(dir, {plan::ValidateTarget{}});
    const std::string remote = vorel_test::write_target(dir, "vorel_os_node");
    const std::string local = vorel_test::write_target(dir, "local_filesystem");
    const std::string host = R"({"name": "web-1", "address": "127.0.0.2", "port": 1, "user": "deploy", "root": "/srv",
        "host_key": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"})";
    const std::string other = dir.write("other.json", R"({"endpoint_ref": "other-endpoint", "hosts": [)" + host + "]}");
    const std::string ours = dir.write("ours.json", R"({"endpoint_ref": "edge-endpoint", "hosts": [)" + host + "]}");
    const std::string root = (dir / "root").string();

    struct Case {
        std::string what;
        std::vector<std::string> flags;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a hosts file for another endpoint", {"--target", remote, "--hosts", other}, 1,
         "error: hosts file is for endpoint other-endpoint but the target is reached through edge-endpoint\n"},
        {"a local target with --hosts", {"--target", local, "--hosts", ours}, 1,
         "error: a hosts file (--hosts) serves only vorel_os_node targets, and this target is LocalFilesystem\n"},
        {"--hosts beside --root-dir", {"--target", remote, "--hosts", ours, "--root-dir", root}, 2, "excludes"},
        {"neither", {"--target", remote}, 2, "--root-dir is required"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", "start", "--plan", plan, "--seed", kSeed, "--artifacts", bundle};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto result = run_cli(args);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.what;
        if (c.status == 1) {
            EXPECT_EQ(result.err, c.err) << c.what;
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
        }
    }
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
