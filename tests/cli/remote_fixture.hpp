/*
 * Gives each test a scratch directory, a user key, two SSH servers, two host roots and two small
 * artifacts, and SetUp writes the payloads, the bundle and a vorel_os_node target. `hosts_file`
 * turns HostLine entries into conf/hosts.json, and `start` runs `run start` with an approved plan
 * against that file. `written_run`, `active`, `released` and `reason` read back what a run left:
 * its run document, a root's ACTIVE file, a release's bytes on disk, and the reason of a failed
 * step.
 */
#pragma once
// Two hosts for the tests of --hosts: real OpenSSH servers on 127.0.0.2 and
// 127.0.0.3, each started by the fixture and stopped by its process id,
// a throw-away user key, and a hosts file naming them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/sshd.hpp"
#include "deploy_fixtures.hpp"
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
    // Built in a lambda because conf/keys must exist before the key is made there; it is declared
    // after `dir` and before both servers, which take the key.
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
        // Hosts are joined with ", " from the second on; an empty `host_key` falls back to the
        // server's own, so a test pins a wrong key by passing the other server's.
        std::string text = R"({"endpoint_ref": ")" + endpoint + R"(", "hosts": [)";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const HostLine& l = lines[i];
            text += (i > 0 ? ", " : "") + std::string(R"({"name": ")") + l.name + R"(", "address": ")" +
                    l.server->address() + R"(", "port": )" + std::to_string(l.server->port()) + R"(, "user": ")" +
                    vorel_test::current_user() + R"(", "root": ")" + l.root.string() + R"(", "host_key": ")" +
                    (l.host_key.empty() ? l.server->host_key() : l.host_key) +
                    R"(", "identity_file": "keys/deploy_ed25519"})";
        }
        // Each call rewrites the same conf/hosts.json, so a path returned by an earlier call now
        // holds the later hosts.
        return dir.write("conf/hosts.json", text + "]}").string();
    }
    std::string both_hosts() { return hosts_file({{"web-1", first.get(), root1, {}}, {"web-2", second.get(), root2, {}}}); }

    // `out` defaults to run.json in `dir`, so a second `start` overwrites the earlier run document
    // unless another name is given.
    CliResult start(const std::vector<plan::DeploymentStepKind>& steps, const std::string& hosts,
                    const std::string& out = "run.json") {
        return run_cli({"run", "start", "--plan", vorel_test::write_approved_plan(dir, steps), "--seed", kSeed,
                        "--target", target, "--artifacts", bundle, "--hosts", hosts, "--out", (dir / out).string()});
    }

    run::DeploymentRun written_run(const std::string& name = "run.json") {
        auto read = vorelcore_json::from_text<run::DeploymentRun>(slurp(dir / name));
        EXPECT_TRUE(read) << read.error();
        // When parsing fails, the test is marked failed and an empty DeploymentRun is returned, so
        // the caller can still go on.
        return read ? *read : run::DeploymentRun{};
    }

    // An empty string when there is no ACTIVE file, so a missing file compares the same as an
    // empty one.
    static std::string active(const fs::path& root) { return fs::exists(root / "ACTIVE") ? slurp(root / "ACTIVE") : ""; }
    static std::string released(const fs::path& root, const artifact::ReleaseArtifact& a) {
        const fs::path file = root / "releases" / (a.id.to_string() + ".bin");
        return fs::exists(file) ? slurp(file) : "";
    }
    static std::string reason(const run::StepResult& step) {
        const auto* failed = std::get_if<run::Failed>(&step.outcome);
        // Any outcome other than Failed gives an empty string.
        return failed ? failed->reason_redacted : "";
    }
};

const std::vector<plan::DeploymentStepKind> kDeploy(const artifact::ReleaseArtifact& a) {
    // Validate the target, apply the given artifact, then HealthCheck{30}, in that order.
    return {plan::ValidateTarget{}, plan::ApplyArtifact{a.id}, plan::HealthCheck{30}};
}

}  // namespace
