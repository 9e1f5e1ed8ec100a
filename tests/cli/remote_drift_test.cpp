// `drift check --hosts`: what each host runs, read from it over SSH, against
// what was meant to run, on two real OpenSSH servers on 127.0.0.2 and
// 127.0.0.3 started by the test and stopped by their process ids. The
// desired digest is b3sum's, so the digest read from each host is checked
// against an independent BLAKE3.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/run_shell.hpp"
#include "remote_fixture.hpp"
#include "voreldeploy_contracts/drift.hpp"

namespace {

const std::string kEnvironment = "c2e9f7a1-4b3d-4c8e-9f6a-1d2e3f4a5b64";
const std::string kTargetId = "d1e2f3a4-b5c6-4d7e-8f9a-0b1c2d3e4f5a";

// "blake3:" and b3sum's digest of the file.
std::string b3sum(const fs::path& file) {
    const auto r = vorel_test::run_shell({"b3sum", "--no-names", file.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return "blake3:" + r.output.substr(0, r.output.find('\n'));
}

// One host's part of the output: its summary line and its check.
struct HostReport {
    std::string line;  // without the line end
    drift::DriftCheck check;
};

class RemoteDrift : public Rollout {
protected:
    // Release one, as it was meant to run: its digest by b3sum, its id, healthy.
    std::string desired_one() {
        return dir
            .write("desired.json", R"([{"fact": "image_digest", "value": ")" + b3sum(dir / "payloads/one.bin") +
                                       R"("}, {"fact": "version", "value": ")" + a1.id.to_string() +
                                       R"("}, {"fact": "health_status", "value": "healthy"}])")
            .string();
    }

    CliResult drift_check(const std::string& hosts) {
        return run_cli({"drift", "check", "--desired", desired_one(), "--hosts", hosts, "--environment-id",
                        kEnvironment, "--target-id", kTargetId});
    }

    // Each `host=` line and the check printed after it, in order.
    static std::vector<HostReport> reports(const std::string& out) {
        std::vector<HostReport> found;
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t eol = out.find('\n', at);
            const std::size_t next = out.find("\nhost=", eol);
            const std::size_t end = next == std::string::npos ? out.size() : next + 1;
            HostReport report{out.substr(at, eol - at), {}};
            auto check = vorelcore_json::from_text<drift::DriftCheck>(out.substr(eol + 1, end - eol - 1));
            EXPECT_TRUE(check) << check.error() << "\n" << out;
            if (check) report.check = *check;
            found.push_back(std::move(report));
            at = end;
        }
        return found;
    }

    static std::vector<std::string> kinds(const std::vector<drift::DriftFinding>& findings) {
        std::vector<std::string> out;
        for (const auto& f : findings) out.push_back(f.fact_kind);
        return out;
    }
};

TEST_F(RemoteDrift, TwoHostsRunningWhatWasMeantAreInSync) {
    const std::string hosts = both_hosts();
    ASSERT_EQ(start(kDeploy(a1), hosts).status, 0);
    const std::size_t logins = first->logins();

    const auto result = drift_check(hosts);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto found = reports(result.out);
    ASSERT_EQ(found.size(), 2u) << result.out;
    const char* names[] = {"web-1", "web-2"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(found[i].line, std::string("host=") + names[i] + " status=InSync severity=Info drift_count=0");
        const drift::DriftCheck& check = found[i].check;
        EXPECT_EQ(check.host->as_str(), names[i]);
        EXPECT_EQ(check.target_id.to_string(), kTargetId);
        EXPECT_EQ(check.environment_id.to_string(), kEnvironment);
        // Observed: the digest of the bytes on the host, the id ACTIVE names, healthy.
        ASSERT_EQ(check.observed.size(), 3u);
        EXPECT_EQ(std::get<drift::ImageDigest>(check.observed[0]).value.to_string(), b3sum(dir / "payloads/one.bin"));
        EXPECT_EQ(std::get<drift::Version>(check.observed[1]).value, a1.id.to_string());
        EXPECT_EQ(std::get<drift::HealthStatus>(check.observed[2]).value, target::TargetHealth::Healthy);
    }
    // Observing changed nothing on the hosts.
    for (const fs::path& root : {root1, root2}) {
        EXPECT_EQ(active(root), a1.id.to_string());
        EXPECT_EQ(released(root, a1), "release one");
    }
    EXPECT_EQ(first->logins(), logins + 1);
}

TEST_F(RemoteDrift, AHostChangedBehindTheToolIsDriftOnItsOwnLine) {
    const std::string hosts = both_hosts();
    // Both releases on both hosts, release one active.
    ASSERT_EQ(start(kDeploy(a2), hosts).status, 0);
    ASSERT_EQ(start(kDeploy(a1), hosts).status, 0);

    struct Case {
        std::string what;
        std::function<void()> change;  // on web-2
        std::string line;
        std::vector<std::string> findings;
        fs::path observed_bytes;  // what web-2's image_digest must be b3sum's digest of
    };
    const fs::path release1 = root2 / "releases" / (a1.id.to_string() + ".bin");
    const std::vector<Case> cases = {
        {"ACTIVE switched by hand to release two",
         [&] { std::ofstream(root2 / "ACTIVE", std::ios::trunc) << a2.id.to_string(); },
         "host=web-2 status=Drifted severity=High drift_count=2", {"image_digest", "version"},
         root2 / "releases" / (a2.id.to_string() + ".bin")},
        {"release one's bytes altered in place behind its name",
         [&] {
             std::ofstream(root2 / "ACTIVE", std::ios::trunc) << a1.id.to_string();
             std::ofstream(release1, std::ios::binary | std::ios::trunc) << "release 1ne";
         },
         "host=web-2 status=Drifted severity=High drift_count=1", {"image_digest"}, release1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const auto result = drift_check(hosts);
        EXPECT_EQ(result.status, 0) << result.err;  // drift found is a report, as for fact files
        EXPECT_EQ(result.err, "");
        const auto found = reports(result.out);
        ASSERT_EQ(found.size(), 2u) << result.out;
        EXPECT_EQ(found[0].line, "host=web-1 status=InSync severity=Info drift_count=0");
        EXPECT_EQ(found[1].line, c.line);
        EXPECT_EQ(kinds(found[1].check.drift_summary), c.findings);
        const auto& digest = found[1].check.drift_summary.front();
        EXPECT_EQ(std::get<drift::ImageDigest>(*digest.observed).value.to_string(), b3sum(c.observed_bytes));
    }
}

// A host that is not healthy is reported on its line, with why; the other
// hosts are still observed. Only a host that could not be reached at all
// makes the command fail, after every host was reported.
TEST_F(RemoteDrift, AHostThatIsNotHealthySaysWhy) {
    const std::string web1_only = hosts_file({{"web-1", first.get(), root1, {}}});
    ASSERT_EQ(start(kDeploy(a1), web1_only).status, 0);
    const std::string port2 = std::to_string(second->port());

    struct Case {
        std::string what;
        std::vector<HostLine> hosts;
        std::function<void()> before;
        std::string line;  // web-2's
        std::vector<std::string> findings;
        target::TargetHealth health;
        int status;
        std::string err;
    };
    const std::string unreached =
        "error: 1 of 2 host(s) could not be reached, so their drift is not known: web-2\n";
    const std::vector<Case> cases = {
        {"nothing deployed there yet", {{"web-1", first.get(), root1, {}}, {"web-2", second.get(), root2, {}}}, [] {},
         "host=web-2 status=Drifted severity=High drift_count=3 \u2014 no active release on this target",
         {"health_status", "image_digest", "version"}, target::TargetHealth::Degraded, 0, ""},
        {"ACTIVE names a release that is not there",
         {{"web-1", first.get(), root1, {}}, {"web-2", second.get(), root2, {}}},
         [&] {
             fs::create_directories(root2);
             std::ofstream(root2 / "ACTIVE") << a1.id.to_string();
         },
         "host=web-2 status=Drifted severity=High drift_count=2 \u2014 active release is not present on disk",
         {"health_status", "image_digest"}, target::TargetHealth::Degraded, 0, ""},
        {"a wrong host key pinned", {{"web-1", first.get(), root1, {}}, {"web-2", second.get(), root2, first->host_key()}},
         [] {},
         "host=web-2 status=Drifted severity=High drift_count=3 \u2014 connection to host web-2 failed: Host key "
         "verification failed.",
         {"health_status", "image_digest", "version"}, target::TargetHealth::Unreachable, 1, unreached},
        {"the host down", {{"web-1", first.get(), root1, {}}, {"web-2", second.get(), root2, {}}},
         [&] { second->stop(); },
         "host=web-2 status=Drifted severity=High drift_count=3 \u2014 connection to host web-2 failed: ssh: connect "
         "to host 127.0.0.3 port " + port2 + ": Connection refused",
         {"health_status", "image_digest", "version"}, target::TargetHealth::Unreachable, 1, unreached},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const std::size_t logins = second->logins();
        const auto result = drift_check(hosts_file(c.hosts));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        const auto found = reports(result.out);
        ASSERT_EQ(found.size(), 2u) << result.out;
        EXPECT_EQ(found[0].line, "host=web-1 status=InSync severity=Info drift_count=0");
        EXPECT_EQ(found[1].line, c.line);
        EXPECT_EQ(kinds(found[1].check.drift_summary), c.findings);
        ASSERT_FALSE(found[1].check.observed.empty());
        EXPECT_EQ(std::get<drift::HealthStatus>(found[1].check.observed.back()).value, c.health);
        if (c.health == target::TargetHealth::Unreachable) {
            // Refused before anything was read: no login on that host.
            EXPECT_EQ(second->logins(), logins);
            EXPECT_EQ(found[1].check.observed.size(), 1u);
        }
    }
    // Observing never made anything on a host.
    EXPECT_FALSE(fs::exists(root2 / "releases"));
}

// What is refused before any host is contacted: nothing is printed. Without
// --hosts, --observed is required as it always was.
TEST_F(RemoteDrift, RefusalsBeforeAnyHostIsContacted) {
    const std::string hosts = both_hosts();
    const std::string desired = desired_one();
    const std::string broken = dir.write("broken-hosts.json", R"({"endpoint_ref": "edge-endpoint", "hosts": []})");
    struct Case {
        std::string what;
        std::vector<std::string> flags;
        int status;
        std::string err;  // the whole error for status 1, a part of it for a usage error
    };
    const std::vector<Case> cases = {
        {"--hosts beside --observed", {"--hosts", hosts, "--observed", desired, "--environment-id", kEnvironment}, 2,
         "excludes"},
        {"neither", {"--environment-id", kEnvironment}, 2, "--observed is required"},
        {"a hosts file without hosts", {"--hosts", broken, "--environment-id", kEnvironment}, 1,
         "error: parsing " + broken +
             " as voreldeploy_adapters::hosts::HostsFile: invalid length 0, expected at least one host at line 1 "
             "column 45\n"},
        {"an environment id that is not one", {"--hosts", hosts, "--environment-id", "prod"}, 1,
         "error: invalid EnvironmentId identifier: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"drift", "check", "--desired", desired, "--target-id", kTargetId};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto result = run_cli(args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        if (c.status == 1 && c.err.ends_with("\n")) {
            EXPECT_EQ(result.err, c.err);
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        }
    }
    EXPECT_EQ(first->logins(), 0u);
    EXPECT_EQ(second->logins(), 0u);
}

}  // namespace
