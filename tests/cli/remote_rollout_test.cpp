// `run start` and `rollback execute` with --hosts: a plan rolled out host by
// host over SSH to two real OpenSSH servers on 127.0.0.2 and 127.0.0.3,
// each started by the test and stopped by its process id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/run_shell.hpp"
#include "remote_fixture.hpp"
#include "voreldeploy_contracts/rollback.hpp"

namespace {

// The hosts file lists web-2 before web-1, so finding web-2 at hosts[0] in the written run shows
// that the rollout and the record follow the file's order rather than sorting by name. Each entry
// gives a name, the server, that host's root directory, and an empty host key.
TEST_F(Rollout, EveryHostInTheFilesOrderAndTheRunRecordsEach) {
    // The file lists 127.0.0.3 first: the file's order is the rollout's.
    const auto result =
        start(kDeploy(a1), hosts_file({{"web-2", second.get(), root2, {}}, {"web-1", first.get(), root1, {}}}));
    // ASSERT rather than EXPECT: every later check reads files the run wrote, which only exist if
    // the command finished with status 0.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The report is the run as a whole, as for a local target.
    EXPECT_NE(result.out.find("  step 0 [validate_target] -> Applied\n  step 1 [apply_artifact] -> Applied\n"
                              "  step 2 [health_check] -> Verified\nrun "),
              std::string::npos)
        << result.out;
    // The closing summary is printed once for the whole run, with two transition records, no
    // matter how many hosts took part.
    EXPECT_NE(result.out.find("finished: Succeeded\ntransition chain integrity: OK (2 record(s)"), std::string::npos);

    // Every host root ends with the same active release id and the same payload text, so no host
    // is left on an older release.
    for (const fs::path& root : {root1, root2}) {
        EXPECT_EQ(active(root), a1.id.to_string()) << root;
        EXPECT_EQ(released(root, a1), "release one") << root;
    }
    // One login per server across all three steps shows each host is logged into exactly once
    // during the rollout.
    EXPECT_EQ(first->logins(), 1u);
    EXPECT_EQ(second->logins(), 1u);

    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.status, run::RunStatus::Succeeded);
    // The run-level step_results holds three entries, one per plan step, while each host below
    // also records its own three steps.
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
    // The last step on the first host completes no later than the first step on the second host
    // starts. This proves the hosts are handled one after the other, not in parallel.
    EXPECT_LE(written.hosts[0].steps[2].completed_at, written.hosts[1].steps[0].started_at);
    // The per-host member comes after every member that describes the run.
    const std::string text = slurp(dir / "run.json");
    // Comparing text positions pins the member order in run.json: "transitions" must appear before
    // "hosts". A missing "transitions" yields npos, which is the largest value, so the check also
    // fails.
    EXPECT_LT(text.find("\n  \"transitions\": "), text.find("\n  \"hosts\": ["));
    // The six-space indent places this "status" inside a host entry, directly before that host's
    // "steps" array.
    EXPECT_NE(text.find("\"status\": \"succeeded\",\n      \"steps\": ["), std::string::npos);
}

// web-1 comes first in both_hosts, so stopping its server makes the rollout fail at the very first
// connection.
TEST_F(Rollout, AHostThatIsDownStopsTheRolloutBeforeLaterHosts) {
    first->stop();
    const auto result = start(kDeploy(a1), both_hosts());
    // The failure is carried in the report and the written run. The process still exits 0.
    ASSERT_EQ(result.status, 0) << result.err;  // a failed run is a report, not a command error
    EXPECT_NE(result.out.find("  step 0 [validate_target] -> Failed { reason_redacted: \"connection to host web-1 "
                              "failed: "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("finished: Failed\n"), std::string::npos);
    // Zero logins and no root directory on web-2 show that the rollout stops at the failed host
    // and never moves on.
    EXPECT_EQ(second->logins(), 0u);
    EXPECT_FALSE(fs::exists(root2));

    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.status, run::RunStatus::Failed);
    ASSERT_EQ(written.hosts.size(), 2u);
    // The failed host keeps only its validate_target step. The host it never reached is still
    // listed, as NotReached with no steps, so the record names every host in the file.
    EXPECT_EQ(written.hosts[0].status, run::HostStatus::Failed);
    ASSERT_EQ(written.hosts[0].steps.size(), 1u);
    EXPECT_EQ(written.hosts[1].status, run::HostStatus::NotReached);
    EXPECT_TRUE(written.hosts[1].steps.empty());
    // The serialized spelling of NotReached is snake case, matching the other status values in
    // run.json.
    EXPECT_NE(slurp(dir / "run.json").find("\"status\": \"not_reached\""), std::string::npos);
}

// Pinning web-1's key on web-2's line makes the SSH host key check fail only for web-2, after
// web-1 has already been fully deployed.
TEST_F(Rollout, AWrongHostKeyRefusesThatHostAfterEarlierHostsAreDone) {
    // web-2's line pins web-1's key: the server at 127.0.0.3 cannot prove it.
    const auto result = start(kDeploy(a1), hosts_file({{"web-1", first.get(), root1, {}},
                                                       {"web-2", second.get(), root2, first->host_key()}}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Failed { reason_redacted: \"connection to host web-2 failed: Host key verification "
                              "failed.\" }"),
              std::string::npos)
        << result.out;
    // web-1 keeps the new release after web-2 fails: a later host's failure does not undo earlier
    // hosts.
    EXPECT_EQ(active(root1), a1.id.to_string());
    // Refused before anything was sent: no login, nothing made on the host.
    EXPECT_EQ(second->logins(), 0u);
    EXPECT_FALSE(fs::exists(root2));

    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.status, run::RunStatus::Failed);
    // The run-level redacted_error holds the same text as the reason recorded in the failing
    // host's first step.
    EXPECT_EQ(written.redacted_error.value_or(""), reason(written.hosts.at(1).steps.at(0)));
    EXPECT_EQ(written.hosts.at(0).status, run::HostStatus::Succeeded);
    EXPECT_EQ(written.hosts.at(0).steps.size(), 3u);
    EXPECT_EQ(written.hosts.at(1).status, run::HostStatus::Failed);
    EXPECT_NE(reason(written.hosts.at(1).steps.at(0)).find("Host key verification failed."), std::string::npos);
}

TEST_F(Rollout, APayloadThatDoesNotMatchItsDigestActivatesNothingAnywhere) {
    // Overwriting the payload after the bundle was written leaves the bundle's declared digest
    // unchanged, so the bytes no longer match it.
    dir.write("payloads/one.bin", "tampered bytes");
    const auto result = start(kDeploy(a1), both_hosts());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  step 1 [apply_artifact] -> Failed { reason_redacted: \"artifact payload does not "
                              "match its declared digest\" }"),
              std::string::npos)
        << result.out;
    // No release becomes active on web-1, and no release file is written either. So the digest is
    // checked before anything lands under the host root.
    EXPECT_EQ(active(root1), "");
    EXPECT_FALSE(fs::exists(root1 / "releases" / (a1.id.to_string() + ".bin")));
    // The failure on web-1 stops the rollout, so web-2 is never logged into.
    EXPECT_EQ(second->logins(), 0u);
    EXPECT_FALSE(fs::exists(root2));
    const run::DeploymentRun written = written_run();
    EXPECT_EQ(written.hosts.at(0).status, run::HostStatus::Failed);
    // Two steps recorded: validate_target, then the failed apply_artifact. health_check never
    // runs.
    EXPECT_EQ(written.hosts.at(0).steps.size(), 2u);
    EXPECT_EQ(written.hosts.at(1).status, run::HostStatus::NotReached);
}

TEST_F(Rollout, RollbackExecuteReturnsEveryHostToTheEarlierRelease) {
    const std::string hosts = both_hosts();
    // Deploying a2 to both hosts first gives the rollback something to undo. The check on root2
    // confirms the second host was reached.
    ASSERT_EQ(start(kDeploy(a2), hosts).status, 0);
    ASSERT_EQ(active(root2), a2.id.to_string());

    // The v1 manifest is built in memory and names a1 as its only artifact. Its manifest_hash is
    // simply a hash of a short fixed string.
    manifest::ReleaseManifest v1;
    v1.contract_version = 1;
    v1.id = ids::ManifestId::generate();
    v1.release_version = "2026.11.01-1";
    v1.products = {*vorelcore_contracts::ids::ProductId::parse("voreldeploy")};
    v1.artifacts = {a1.id};
    v1.manifest_hash = vorelcore_crypto::hash::blake3_hash(std::string_view("v1"));
    v1.status = manifest::ManifestStatus::Published;
    v1.created_at = Timestamp::now();
    // The plan is already Approved, and to_release_manifest_id is v1.id, the same manifest passed
    // with --to below.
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

    // The same rollback execute used for a local target, with --hosts given instead of --root-dir.
    const auto result =
        run_cli({"rollback", "execute", "--input", (dir / "rollback.json").string(), "--to", (dir / "v1.json").string(),
                 "--created-by", plan.created_by.to_string(), "--seed", kSeed, "--target", target, "--artifacts",
                 bundle, "--hosts", hosts, "--out-run", (dir / "rollback-run.json").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("rollback " + plan.id.to_string() + " finished: Succeeded\n"), std::string::npos)
        << result.out;
    // After the rollback, every host root has a1 active again.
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
    // A passing line names the host and its root as "name:root", one line per host.
    const std::string pass1 = "PASS: artifact " + id + " on disk at web-1:" + root1.string() + " matches its declared digest\n";
    const std::string pass2 = "PASS: artifact " + id + " on disk at web-2:" + root2.string() + " matches its declared digest\n";
    const auto passed = verify();
    EXPECT_EQ(passed.status, 0) << passed.err;
    // The output is exactly the two PASS lines, in hosts-file order: web-1, then web-2.
    EXPECT_EQ(passed.out, pass1 + pass2);

    // One byte changed on web-1 after the deployment: web-2 is still checked.
    fs::path release = root1 / "releases" / (id + ".bin");
    std::string bytes = slurp(release);
    // Flipping the lowest bit of the first byte changes the file's digest but keeps its length.
    // The truncating rewrite then replaces the release file in place.
    bytes[0] ^= 1;
    std::ofstream(release, std::ios::binary | std::ios::trunc) << bytes;
    const auto failed = verify();
    // Exit status 1, yet stdout still ends with web-2's PASS line: one host's failure does not
    // stop the others from being checked.
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "FAIL: artifact " + id + " on disk at web-1:" + root1.string() +
                              " did not verify \u2014 materialised artifact digest does not match the declared hash\n" +
                              pass2);
    // Besides the per-host lines, stderr carries a single error line naming the artifact.
    EXPECT_EQ(failed.err, "error: artifact " + id + " failed digest verification\n");

    // A host that cannot be reached is a failure of that host, named.
    second->stop();
    // An unreachable host is reported in the same FAIL format on stdout, with the connection error
    // as the reason.
    const auto down = verify();
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.out.find("on disk at web-2:" + root2.string() + " did not verify \u2014 connection to host web-2 failed: "),
              std::string::npos)
        << down.out;
}

// A run rolled out over hosts is sealed like any other: it verifies, and
// the seal covers the per-host record, so no edit of it passes.
TEST_F(Rollout, ASealedRemoteRunVerifiesAndAnEditedHostsMemberBreaksTheSeal) {
    // The public key of kSeed (RFC 8032, test 2).
    const std::string pubkey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
    // A rollout to both hosts with a1, sealed with kSeed. pubkey must be the matching verifying
    // key for the untouched run to pass.
    ASSERT_EQ(start(kDeploy(a1), both_hosts()).status, 0);
    const std::string run_path = (dir / "run.json").string();
    ASSERT_EQ(written_run().hosts.size(), 2u);
    const auto verify = [&](const std::string& path) {
        return run_cli({"run", "verify", "--input", path, "--pubkey", pubkey});
    };
    const auto verified = verify(run_path);
    EXPECT_EQ(verified.status, 0) << verified.err;
    // The counts match a local run: 2 transitions and 3 step results, even though each of the two
    // hosts ran three steps.
    EXPECT_EQ(verified.out, "OK: run " + written_run().id.to_string() +
                                " verified \u2014 Succeeded, 2 transition(s), 3 step result(s), sealed by " + pubkey +
                                "\n");

    // Every edit below must produce this same single error line, whatever was changed.
    const std::string changed =
        "error: run seal does not verify: the run was changed after it was sealed, or sealed for another purpose\n";
    // Each jq filter makes one edit to "hosts": change a status, rename a host, drop a host,
    // reverse the order, change a step outcome, or delete the member. Since every one must break
    // the seal, the seal covers the contents, count, order and very presence of the per-host
    // record.
    for (const std::string filter : {
             R"(.hosts[1].status = "failed")",
             R"(.hosts[0].name = "web-9")",
             ".hosts |= .[:1]",
             ".hosts |= reverse",
             R"(.hosts[0].steps[1].outcome = {"outcome": "verified"})",
             "del(.hosts)",
         }) {
        SCOPED_TRACE(filter);
        // run_shell runs jq on the sealed file. Its output is the whole edited document, which is
        // then written out as a new file.
        const auto edited = vorel_test::run_shell({"/usr/bin/jq", filter, run_path});
        ASSERT_EQ(edited.status, 0) << edited.output;
        const auto refused = verify(dir.write("edited.json", edited.output).string());
        EXPECT_EQ(refused.status, 1);
        // A refused seal prints nothing on stdout. Only the fixed error line goes to stderr.
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, changed);
    }
}

// What is refused before a run starts: nothing is printed, no host is
// contacted. Without --hosts a command line behaves as it always did.
TEST(RolloutRefusals, OneErrorLineBeforeAnythingStarts) {
    ScratchDir dir;
    vorel_test::register_secret(kSeed);
    const auto a = vorel_test::make_artifact("bytes");
    dir.write("one.bin", "bytes");
    const std::string bundle = vorel_test::write_bundle(dir, {{a, "one.bin"}}, "bundle.json");
    // The plan holds only a ValidateTarget step, which is enough because every case is refused
    // before any step runs.
    const std::string plan = vorel_test::write_approved_plan(dir, {plan::ValidateTarget{}});
    const std::string remote = vorel_test::write_target(dir, "vorel_os_node");
    const std::string local = vorel_test::write_target(dir, "local_filesystem");
    // A single host entry is shared by both hosts files. Since each case is refused before any
    // connection, the port and key are never used.
    const std::string host = R"({"name": "web-1", "address": "127.0.0.2", "port": 1, "user": "deploy", "root": "/srv",
        "host_key": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"})";
    // The two hosts files differ only in endpoint_ref. The expected error shows the remote target
    // from write_target is reached through edge-endpoint, so only "ours" matches it.
    const std::string other = dir.write("other.json", R"({"endpoint_ref": "other-endpoint", "hosts": [)" + host + "]}");
    const std::string ours = dir.write("ours.json", R"({"endpoint_ref": "edge-endpoint", "hosts": [)" + host + "]}");
    const std::string root = (dir / "root").string();

    // Status 1 means a refusal by the command, checked against the exact error line. Status 2
    // means an argument error, where only a substring of stderr is checked.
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
        // Every case shares the same base command line, and each case appends its own flags to it.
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
    // Even the case that passes --root-dir never creates that directory, because it is refused at
    // argument parsing.
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
