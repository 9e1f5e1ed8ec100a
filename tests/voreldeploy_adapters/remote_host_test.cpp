// The remote-host adapter against real OpenSSH servers on loopback
// addresses. The hosts' remote roots are directories of this machine, so
// what landed "remotely" is checked by reading those directories directly.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../support/run_cli.hpp"
#include "adapter_fixtures.hpp"
#include "../support/sshd.hpp"
#include "voreldeploy_adapters/remote_host.hpp"

namespace voreldeploy_adapters::remote_host {
namespace {

namespace fs = std::filesystem;
namespace plan = voreldeploy_contracts::plan;
using vorel_test::ScratchDir;
using vorel_test::SshKey;
using vorel_test::SshServer;
using vorel_test::slurp;
using voreldeploy_contracts::artifact::ReleaseArtifact;
using voreldeploy_contracts::plan::ApplyArtifact;
using voreldeploy_contracts::plan::DeploymentStepKind;
using voreldeploy_contracts::run::StepOutcome;
using voreldeploy_contracts::target::DeployTarget;
using voreldeploy_contracts::target::TargetType;

using test_support::artifact_for;
using test_support::bytes_of;
using test_support::describe;

// Overrides the shared helper so that targets in this file default to the VorelOsNode type.
DeployTarget target_of(TargetType type = TargetType::VorelOsNode) { return test_support::target_of(type); }

// Content that is not all one byte, so a misplaced chunk changes the digest.
std::string pattern(std::size_t size, unsigned seed) {
    std::string content(size, '\0');
    // The (i >> 16) term adds one every 64 KiB, so the 251-byte cycle shifts between stretches;
    // seed keeps different tests' contents apart.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + seed + (i >> 16)) % 251);
    return content;
}

class RemoteHosts : public ::testing::Test {
protected:
    // dir must stay declared before user_key, since the key is generated inside it during member
    // initialisation.
    ScratchDir dir;
    SshKey user_key = vorel_test::make_ssh_key(dir / "user_ed25519");
    DeployTarget target = target_of();

    void SetUp() override {
        // SetUp runs after the members are built, so the key file already exists when it and its
        // text are handed on as secrets.
        dir.holds_secret(user_key.private_key);
        vorel_test::register_secret(slurp(user_key.private_key));
    }

    std::unique_ptr<SshServer> server(const std::string& address) {
        // Each server gets its own directory named by its address, so two servers in one test
        // don't share files.
        return std::make_unique<SshServer>(dir / ("sshd-" + address), address, user_key);
    }

    hosts::RemoteHost host_entry(const std::string& name, const SshServer& server, const fs::path& root) const {
        hosts::RemoteHost host;
        // Each parse result is dereferenced directly; the address, port and host key come from the
        // running server.
        host.name = *vorelcore_contracts::ids::Slug::parse(name);
        host.address = *hosts::HostAddress::parse(server.address());
        host.port = hosts::Port{server.port()};
        // The servers run on this machine, so the login user is whoever runs the test.
        host.user = *hosts::RemoteUser::parse(vorel_test::current_user());
        host.root = *hosts::RemoteRoot::parse(root.string());
        host.host_key = *hosts::PinnedHostKey::parse(server.host_key());
        // Pointing at the private key file makes authentication use this key;
        // TheAgentCanHoldTheKey clears it instead.
        host.identity_file = user_key.private_key.string();
        return host;
    }

    AdapterResult<StepOutcome> apply_payload(RemoteHostAdapter& adapter, const ReleaseArtifact& a,
                                             const ArtifactPayload& payload) {
        const DeploymentStepKind step = ApplyArtifact{a.id};
        return adapter.apply({target, step, &a, &payload});
    }
    AdapterResult<StepOutcome> apply_bytes(RemoteHostAdapter& adapter, const ReleaseArtifact& a,
                                           const std::string& content) {
        // The temporary PayloadBytes lives until apply_payload returns, which covers the whole
        // apply.
        return apply_payload(adapter, a, PayloadBytes{bytes_of(content)});
    }
    AdapterResult<StepOutcome> step(RemoteHostAdapter& adapter, const DeploymentStepKind& s) {
        return adapter.apply({target, s});
    }
    static fs::path release(const fs::path& root, const ReleaseArtifact& a) {
        return root / "releases" / (a.id.to_string() + ".bin");
    }
    static fs::path temp_of(const fs::path& root, const ReleaseArtifact& a) {
        return root / "releases" / ("." + a.id.to_string() + ".tmp");
    }
    // Applies `a` from the file `payload` while, once its upload has begun,
    // the host's side of the connection is frozen and `meanwhile` runs.
    // Also returns how much of the upload had landed by then.
    std::pair<AdapterResult<StepOutcome>, std::uintmax_t> apply_interrupted(
        RemoteHostAdapter& adapter, const SshServer& server, const fs::path& root, const ReleaseArtifact& a,
        const fs::path& payload, const std::function<void()>& meanwhile) {
        std::atomic<bool> done = false;
        std::uintmax_t landed = 0;
        // The watcher polls every 200 microseconds for the temp file, whose appearance means the
        // upload has started; if apply finishes first, done stops it without signalling anything.
        std::thread watcher([&] {
            const fs::path temp = temp_of(root, a);
            while (!done && !fs::exists(temp)) std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (done) return;
            // SIGSTOP freezes the server side of the connection, so the upload stalls where it is.
            server.signal_connections(SIGSTOP);
            std::error_code ec;
            // The non-throwing overload keeps a failed size lookup from throwing inside the
            // thread.
            landed = fs::file_size(temp, ec);
            meanwhile();
        });
        auto outcome = apply_payload(adapter, a, PayloadFile{payload});
        // done is set only after apply returns, and join runs before the locals the thread
        // captured by reference go out of scope.
        done = true;
        watcher.join();
        return {std::move(outcome), landed};
    }
    // What the adapter's messages call a remote path.
    static std::string shown(const std::string& host, const fs::path& path) { return host + ":" + path.string(); }
};

TEST_F(RemoteHosts, ApplyVerifyHealthAndRollBackLikeTheLocalAdapter) {
    const auto web1 = server("127.0.0.2");
    // The root is two levels below dir and does not exist yet; ValidateTarget must create it.
    const fs::path root = dir / "web-1" / "srv";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const std::string content_a = "release A";
    const std::string content_b = pattern(3 * (1 << 20) + 17, 1);  // several chunks and a short last one
    const auto a = artifact_for(content_a);
    const auto b = artifact_for(content_b);

    EXPECT_EQ(describe(step(adapter, plan::ValidateTarget{})), "Applied");
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(describe(step(adapter, plan::HealthCheck{5})), "Failed: no active release on this target");

    EXPECT_EQ(describe(apply_bytes(adapter, a, content_a)), "Applied");
    const auto payload_b = dir.write("b.bin", content_b);
    // b is sent from a file and a from memory, so both payload kinds are uploaded.
    EXPECT_EQ(describe(apply_payload(adapter, b, PayloadFile{payload_b})), "Applied");
    EXPECT_EQ(slurp(root / "ACTIVE"), b.id.to_string());
    EXPECT_EQ(slurp(release(root, a)), content_a);
    EXPECT_TRUE(slurp(release(root, b)) == content_b) << "release B differs from its payload";
    EXPECT_FALSE(fs::exists(root / ".ACTIVE.tmp"));
    EXPECT_FALSE(fs::exists(temp_of(root, b)));
    EXPECT_EQ(describe(step(adapter, plan::WaitForHealthy{1})), "Verified");
    // Verifying ValidateTarget checks that ACTIVE's release is on the host.
    EXPECT_EQ(describe(adapter.verify({target, DeploymentStepKind{plan::ValidateTarget{}}})), "Verified");
    const DeploymentStepKind apply_a = ApplyArtifact{a.id};
    // Verifying a's apply step re-hashes a, which stays on the host after b became active.
    EXPECT_EQ(describe(adapter.verify({target, apply_a, &a})), "Verified");

    // Rollback behaves as in the local adapter: back to a, then an emptied ACTIVE, then an error.
    EXPECT_EQ(describe(adapter.rollback(target)), "ok");
    EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
    EXPECT_EQ(describe(adapter.rollback(target)), "ok");
    EXPECT_TRUE(fs::exists(root / "ACTIVE"));
    EXPECT_EQ(slurp(root / "ACTIVE"), "");
    EXPECT_EQ(describe(adapter.rollback(target)),
              "error: no previously applied release is recorded for this target \u2014 nothing to roll back to");
    EXPECT_TRUE(fs::exists(release(root, a)));
    EXPECT_TRUE(fs::exists(release(root, b)));
    // Every step went over the one connection the adapter opened.
    EXPECT_EQ(web1->logins(), 1u);
}

TEST_F(RemoteHosts, ProgressOfAnUploadComesPhaseByPhase) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    // That is 3 MiB plus 5 bytes, so the last chunk is short.
    const std::string content = pattern(3 * (1 << 20) + 5, 3);
    const std::uint64_t size = content.size();
    const auto a = artifact_for(content);
    const DeploymentStepKind s = ApplyArtifact{a.id};
    const ArtifactPayload payload = PayloadFile{dir.write("payload.bin", content)};
    test_support::ProgressLog log;
    ASSERT_EQ(describe(adapter.apply({target, s, &a, &payload, &log})), "Applied");
    // The host flushes inside the upload; the read-back comes after it.
    const std::vector<Progress> complete = {{ProgressPhase::HashingPayload, size, size},
                                            {ProgressPhase::Writing, size, size},
                                            {ProgressPhase::VerifyingWritten, size, size}};
    // Unlike the local adapter, there is no separate Flushing phase.
    EXPECT_EQ(log.last_of_each(), complete);
    // More than six reports across three phases means each phase reported before its end.
    EXPECT_GT(log.reports.size(), 6U) << "each phase reports as it goes, not only at its end";
}

TEST_F(RemoteHosts, WhatIsOnTheHostIsReadBackAndHashedThere) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const auto a = artifact_for("release A");
    const auto b = artifact_for("release B");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");
    ASSERT_EQ(describe(apply_bytes(adapter, b, "release B")), "Applied");

    // Changes the active release's bytes directly in the host's directory.
    std::ofstream(release(root, b), std::ios::binary | std::ios::trunc) << "tampered";
    EXPECT_EQ(describe(step(adapter, plan::HealthCheck{5})),
              "Failed: active release digest no longer matches what was applied");
    // A new adapter value has no recorded digest, so its health check only sees that the file is
    // present.
    RemoteHostAdapter fresh(host_entry("web-1", *web1, root));
    EXPECT_EQ(describe(step(fresh, plan::HealthCheck{5})), "Verified");  // a fresh value only checks presence
    const DeploymentStepKind apply_b = ApplyArtifact{b.id};
    EXPECT_EQ(describe(fresh.verify({target, apply_b, &b})),
              "Failed: materialised artifact digest does not match the declared hash");
    // The corrupted release a rollback would return to is never activated.
    std::ofstream(release(root, a), std::ios::binary | std::ios::trunc) << "tampered";
    // The original adapter recorded a when b was applied, so its rollback re-hashes a on the host
    // and refuses it.
    EXPECT_EQ(describe(adapter.rollback(target)),
              "error: the release being rolled back to failed digest verification \u2014 refusing to activate it");
    EXPECT_EQ(slurp(root / "ACTIVE"), b.id.to_string());

    fs::remove(release(root, b));
    EXPECT_EQ(describe(fresh.verify({target, apply_b, &b})), "Failed: no materialised artifact found on disk for this id");
    // ValidateTarget verification finds that ACTIVE names a file that is no longer there.
    EXPECT_EQ(describe(fresh.verify({target, DeploymentStepKind{plan::ValidateTarget{}}})),
              "Failed: active release is not present on disk");
    // The applying adapter's health check, which compares digests, now gets an sftp error naming
    // the remote path rather than a Failed outcome.
    EXPECT_EQ(describe(step(adapter, plan::HealthCheck{5})),
              "error: filesystem operation failed: " + shown("web-1", release(root, b)) +
                  ": No such file or directory (sftp status 2)");
}

TEST_F(RemoteHosts, TheActivePointerIsReadStrictly) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const auto a = artifact_for("A");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "A")), "Applied");

    const std::string corrupt =
        "error: on-disk adapter state is unreadable or corrupt: ACTIVE pointer is not a valid artifact id";
    // Each case writes ACTIVE and then checks it with a new adapter, so only the file's content
    // decides the outcome.
    const struct {
        std::string active;
        std::string outcome;
    } cases[] = {
        {a.id.to_string() + "\n", "Verified"},
        {" \t\n", "Failed: no active release on this target"},
        {"not-a-uuid", corrupt},
        {std::string(4097, 'a'), corrupt},
        {"\xff\xfe", "error: filesystem operation failed: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        std::ofstream(root / "ACTIVE", std::ios::binary | std::ios::trunc) << c.active;
        RemoteHostAdapter fresh(host_entry("web-1", *web1, root));
        EXPECT_EQ(describe(step(fresh, plan::HealthCheck{1})), c.outcome) << c.active;
    }
}

// "none", "{id} missing", "{id} {digest}" or "error: text".
std::string describe(const AdapterResult<ActiveRelease>& r) {
    // An error comes first; a result with no id means ACTIVE names nothing, and a missing digest
    // means the named release file is absent.
    if (!r) return "error: " + r.error().message();
    if (!r->id) return "none";
    return r->id->to_string() + (r->digest ? " " + r->digest->to_string() : " missing");
}

TEST_F(RemoteHosts, WhatTheHostRunsIsReadAndHashedAsItIsNow) {
    auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    const auto host = host_entry("web-1", *web1, root);
    const auto a = artifact_for("release A");
    const std::string id = a.id.to_string();
    // Each read is made by a fresh adapter value: nothing it applied is
    // remembered, only what is on the host counts.
    const auto observed = [&] { return describe(RemoteHostAdapter(host).read_active_release()); };

    // Before any apply there is no root at all, which is reported as no release rather than an
    // error.
    EXPECT_EQ(observed(), "none");  // not even a root yet
    RemoteHostAdapter adapter(host);
    ASSERT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");
    // The digest is computed from the host's file, so it equals the declared artifact hash.
    EXPECT_EQ(observed(), id + " " + a.artifact_hash.to_string());

    // Bytes changed in place behind the release's name are hashed as they are.
    std::ofstream(release(root, a), std::ios::binary | std::ios::trunc) << "release B";
    // The reported digest is that of the new bytes, computed the same way artifact_for does.
    EXPECT_EQ(observed(), id + " " + artifact_for("release B").artifact_hash.to_string());

    // The cases run in order and each change stays in place, so later cases see earlier ones;
    // stopping the host comes last.
    const struct {
        std::string what;
        std::function<void()> make;
        std::string observed;
    } cases[] = {
        {"the release is gone", [&] { fs::remove(release(root, a)); }, id + " missing"},
        {"ACTIVE emptied", [&] { std::ofstream(root / "ACTIVE", std::ios::trunc).close(); }, "none"},
        {"ACTIVE names a path, not an id",
         [&] { std::ofstream(root / "ACTIVE", std::ios::trunc) << "../../etc/passwd"; },
         "error: on-disk adapter state is unreadable or corrupt: ACTIVE pointer is not a valid artifact id"},
        {"ACTIVE a link",
         [&] {
             fs::remove(root / "ACTIVE");
             // The link target does not exist; the link is refused for being a link.
             fs::create_symlink(dir / "elsewhere", root / "ACTIVE");
         },
         "error: on-disk adapter state is unreadable or corrupt: " + shown("web-1", root / "ACTIVE") +
             " is a symbolic link; links in a target directory are never followed"},
        {"the host down", [&] { web1->stop(); },
         "error: connection to host web-1 failed: ssh: connect to host 127.0.0.2 port " +
             std::to_string(host.port.value) + ": Connection refused"},
    };
    // Every observation is made by a new adapter value, so only what is now on the host decides
    // the result.
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(observed(), c.observed) << c.what;
    }
}

TEST_F(RemoteHosts, EachHostIsCheckedAgainstItsOwnPinnedKey) {
    const auto web1 = server("127.0.0.2");
    const auto web2 = server("127.0.0.3");
    const auto a = artifact_for("release A");
    // Both hosts use the same name but separate roots, each checked against its own server's key.
    for (const auto* host : {web1.get(), web2.get()}) {
        const fs::path root = dir / ("root-" + host->address());
        RemoteHostAdapter adapter(host_entry("web", *host, root));
        EXPECT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");
        EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
    }

    // web-1 answering with a key other than the one pinned for it: refused
    // during the key exchange, before authentication, so no request can
    // have been sent and nothing appears on the host.
    const std::size_t logins_before = web1->logins();
    auto wrong = host_entry("web-1", *web1, dir / "never");
    // Pins web-2's key for web-1, so web-1's real key no longer matches.
    wrong.host_key = *hosts::PinnedHostKey::parse(web2->host_key());
    RemoteHostAdapter adapter(wrong);
    EXPECT_EQ(describe(apply_bytes(adapter, a, "release A")),
              "error: connection to host web-1 failed: Host key verification failed.");
    // A later request on the same adapter is refused the same way.
    EXPECT_EQ(describe(step(adapter, plan::ValidateTarget{})),
              "error: connection to host web-1 failed: Host key verification failed.");
    EXPECT_FALSE(fs::exists(dir / "never"));
    EXPECT_EQ(web1->logins(), logins_before);
}

TEST_F(RemoteHosts, AHostThatIsDownIsAnErrorNamingIt) {
    auto web1 = server("127.0.0.2");
    const auto host = host_entry("web-1", *web1, dir / "web-1");
    // The server is stopped before the adapter is built, so the first connection attempt is
    // refused.
    web1->stop();
    RemoteHostAdapter adapter(host);
    EXPECT_EQ(describe(step(adapter, plan::ValidateTarget{})),
              "error: connection to host web-1 failed: ssh: connect to host 127.0.0.2 port " +
                  std::to_string(host.port.value) + ": Connection refused");
}

TEST_F(RemoteHosts, APayloadThatDoesNotMatchItsDigestIsNeverSent) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    auto a = artifact_for("the real bytes");
    EXPECT_EQ(describe(apply_bytes(adapter, a, "other bytes")), "Failed: artifact payload does not match its declared digest");
    a.artifact_hash = vorelcore_crypto::hash::ContentHash(vorelcore_crypto::hash::HashAlgorithm::Sha256,
                                                          a.artifact_hash.digest());
    EXPECT_EQ(describe(apply_bytes(adapter, a, "the real bytes")),
              "Failed: artifact payload does not match its declared digest");
    // The digest is checked before any connection, so the root is never created.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(web1->logins(), 0u);  // not even a connection
}

TEST_F(RemoteHosts, RequestsAreCheckedBeforeAnyConnection) {
    auto web1 = server("127.0.0.2");
    const auto host = host_entry("web-1", *web1, dir / "web-1");
    web1->stop();  // any attempt to connect would fail with a connection error
    RemoteHostAdapter adapter(host);
    // Here the local-filesystem type is the one that should not match this adapter.
    test_support::expect_requests_checked_in_order(adapter, target, TargetType::LocalFilesystem);
    const auto a = artifact_for("x");
    const DeploymentStepKind s = ApplyArtifact{a.id};
    const ArtifactPayload missing = PayloadFile{dir / "missing.bin"};
    // A payload file that cannot be opened is caught locally, before any connection.
    EXPECT_EQ(describe(adapter.apply({target, s, &a, &missing})),
              "error: filesystem operation failed: No such file or directory (os error 2)");
    // With no history, rollback answers at once, without reaching the stopped host.
    EXPECT_EQ(describe(adapter.rollback(target)),
              "error: no previously applied release is recorded for this target \u2014 nothing to roll back to");
}

TEST_F(RemoteHosts, SymbolicLinksInTheLayoutAreRefusedAndNeverFollowed) {
    const auto web1 = server("127.0.0.2");
    const auto a = artifact_for("release A");
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "file") << "untouched";
    // Each case puts a symbolic link at one place in the layout: the pointer file, the releases
    // directory or the release file itself.
    const struct {
        std::string link;  // under the root
        fs::path to;
    } cases[] = {
        {"ACTIVE", elsewhere / "file"},
        {"releases", elsewhere},
        {"releases/" + a.id.to_string() + ".bin", elsewhere / "file"},
    };
    for (const auto& c : cases) {
        // The case's index in the array gives each case its own root.
        const fs::path root = dir / ("root-" + std::to_string(&c - cases));
        // Creates the link's parent, for example releases/ for the release-file case.
        fs::create_directories((root / c.link).parent_path());
        fs::create_symlink(c.to, root / c.link);
        RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
        const std::string refused = "error: on-disk adapter state is unreadable or corrupt: " +
                                    shown("web-1", root / c.link) +
                                    " is a symbolic link; links in a target directory are never followed";
        EXPECT_EQ(describe(apply_bytes(adapter, a, "release A")), refused) << c.link;
        const DeploymentStepKind apply_a = ApplyArtifact{a.id};
        // The verify check is left out only for the ACTIVE case.
        if (c.link != "ACTIVE") {
            EXPECT_EQ(describe(adapter.verify({target, apply_a, &a})), refused) << c.link;
        }
        // ACTIVE either does not exist or is still the link; it never becomes a regular file.
        EXPECT_FALSE(fs::exists(root / "ACTIVE") && !fs::is_symlink(root / "ACTIVE")) << c.link;
    }
    EXPECT_EQ(slurp(elsewhere / "file"), "untouched");
    // elsewhere still holds exactly one entry with its original text, so nothing was written
    // through any link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);

    // The directories above the root are the host's own: a link there is
    // followed, and the missing root made under it.
    fs::create_directories(dir / "real-base");
    // The link sits above the root, in the part of the path the host owns, so it is followed.
    fs::create_directory_symlink(dir / "real-base", dir / "base-link");
    RemoteHostAdapter above(host_entry("web-1", *web1, dir / "base-link" / "srv"));
    EXPECT_EQ(describe(apply_bytes(above, a, "release A")), "Applied");
    EXPECT_EQ(slurp(dir / "real-base" / "srv" / "ACTIVE"), a.id.to_string());
}

TEST_F(RemoteHosts, AConnectionDroppedMidUploadLeavesActiveAsItWas) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const auto a = artifact_for("release A");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");

    // A 64 MiB upload takes long enough for the watcher to freeze it partway through.
    const std::string content = pattern(64 << 20, 7);
    const auto payload = dir.write("big.bin", content);
    const auto b = artifact_for(content);
    // Once the upload has begun, the connection's server side is frozen,
    // then killed, as a network or host failure would end it.
    const auto [dropped, size_at_drop] = apply_interrupted(adapter, *web1, root, b, payload,
                                                           [&] { web1->signal_connections(SIGKILL); });
    // If the whole file had landed before the freeze, the test would not be showing an interrupted
    // upload.
    ASSERT_LT(size_at_drop, content.size()) << "the upload ended before the connection could be dropped";
    EXPECT_TRUE(describe(dropped).starts_with("error: connection to host web-1 failed: ")) << describe(dropped);
    EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
    // The partial upload never received the release name, and ACTIVE still names a.
    EXPECT_FALSE(fs::exists(release(root, b)));

    // The next apply opens a new connection, replaces the leftover and
    // activates the release.
    EXPECT_EQ(describe(apply_payload(adapter, b, PayloadFile{payload})), "Applied");
    EXPECT_EQ(slurp(root / "ACTIVE"), b.id.to_string());
    EXPECT_TRUE(slurp(release(root, b)) == content) << "release B differs from its payload";
    EXPECT_FALSE(fs::exists(temp_of(root, b)));
    // The failed attempt did not enter the rollback history, so rollback from b returns to a.
    EXPECT_EQ(describe(adapter.rollback(target)), "ok");
    EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
}

TEST_F(RemoteHosts, BytesThatChangeOnTheWayNeverGetTheReleaseName) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const auto a = artifact_for("release A");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");

    // The payload file is rewritten at its end after it was hashed, while
    // the upload is held up far from that end.
    const std::string content = pattern(64 << 20, 9);
    const auto payload = dir.write("big.bin", content);
    const auto b = artifact_for(content);
    const auto [changed, size_at_change] = apply_interrupted(adapter, *web1, root, b, payload, [&] {
        // Overwrites the final 4096 bytes of the payload file after it was hashed, then resumes
        // the frozen server with SIGCONT.
        std::fstream file(payload, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(content.size() - 4096));
        file << std::string(4096, 'x');
        file.close();
        web1->signal_connections(SIGCONT);
    });
    // More than 16 MiB had not yet been sent, so the changed tail was still to be uploaded.
    ASSERT_LT(size_at_change, content.size() - (16 << 20)) << "the upload went too far before the payload changed";
    // The host's read-back no longer matches the declared digest, so the release is never named
    // and the temp file is removed.
    EXPECT_EQ(describe(changed), "Failed: materialised artifact failed post-write digest verification");
    EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
    EXPECT_FALSE(fs::exists(release(root, b)));
    EXPECT_FALSE(fs::exists(temp_of(root, b)));
}

// A small file system of its own for the remote root; root only.
class Mount {
public:
    // ok_ records whether the tmpfs mount succeeded; the destructor unmounts only in that case.
    Mount(const fs::path& at, const std::string& options) : at_(at) {
        fs::create_directories(at_);
        ok_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Mount() {
        // MNT_DETACH detaches the mount even if something still has files open in it.
        if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }
    bool remount_read_only() const {
        // MS_REMOUNT together with MS_RDONLY turns the same mount read-only in place.
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path at_;
    bool ok_ = false;
};

TEST_F(RemoteHosts, AReadOnlyRootChangesNothing) {
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    fs::create_directories(root);
    std::optional<Mount> mount;
    // Permission bits do not stop the root user, so as root the test uses a read-only tmpfs; other
    // users get a directory without write permission.
    if (::geteuid() == 0) {
        mount.emplace(root, "size=16m,mode=0755");
        if (!mount->ok()) GTEST_SKIP() << "root cannot mount a tmpfs here";
    }
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const auto a = artifact_for("release A");
    const auto b = artifact_for("release B");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");

    std::string why;
    if (mount) {
        ASSERT_TRUE(mount->remount_read_only());
        why = "Read-only file system (sftp status 4)";
    } else {
        // Only read and search remain, on releases/ first and then on the root.
        fs::permissions(root / "releases", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
        why = "Permission denied (sftp status 3)";
    }
    const auto refused = apply_bytes(adapter, b, "release B");
    EXPECT_EQ(describe(refused),
              "error: filesystem operation failed: " + shown("web-1", temp_of(root, b)) + ": " + why);
    EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
    EXPECT_EQ(describe(step(adapter, plan::HealthCheck{1})), "Verified");
    // Write permission is given back to the owner after the checks.
    if (!mount) {
        fs::permissions(root, fs::perms::owner_all);
        fs::permissions(root / "releases", fs::perms::owner_all);
    }
}

TEST_F(RemoteHosts, AFullRootKeepsTheActiveReleaseAndFreesWhatWasWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "a full file system needs a small tmpfs, which only root can mount";
    const auto web1 = server("127.0.0.2");
    const fs::path root = dir / "web-1";
    // A 4 MiB tmpfs cannot hold the 6 MiB release below.
    Mount mount(root, "size=4m,mode=0755");
    if (!mount.ok()) GTEST_SKIP() << "root cannot mount a tmpfs here";
    RemoteHostAdapter adapter(host_entry("web-1", *web1, root));
    const auto a = artifact_for("release A");
    ASSERT_EQ(describe(apply_bytes(adapter, a, "release A")), "Applied");

    const std::string big = pattern(6 << 20, 3);
    const auto b = artifact_for(big);
    EXPECT_EQ(describe(apply_bytes(adapter, b, big)),
              "error: filesystem operation failed: " + shown("web-1", temp_of(root, b)) +
                  ": No space left on device (sftp status 4)");
    EXPECT_EQ(slurp(root / "ACTIVE"), a.id.to_string());
    // The partly written temp file is removed after the failure.
    EXPECT_FALSE(fs::exists(temp_of(root, b)));
    const std::string small = pattern(1 << 20, 4);
    const auto c = artifact_for(small);
    // A 1 MiB release then fits, so the space the failed upload used was freed.
    EXPECT_EQ(describe(apply_bytes(adapter, c, small)), "Applied");
}

TEST_F(RemoteHosts, TheAgentCanHoldTheKey) {
    const auto web1 = server("127.0.0.2");
    const fs::path socket = dir / "agent.sock";
    const fs::path agent_log = dir / "agent.log";
    // The agent is started by the test and stopped by its process id.
    struct Agent {
        pid_t pid;
        // The agent is sent SIGTERM and then reaped when the test ends.
        ~Agent() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } agent{vorel_test::spawn_logged({"ssh-agent", "-D", "-a", socket.string()}, agent_log)};
    // Waits up to 500 × 10 ms, five seconds, for the agent's socket to appear.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    ASSERT_EQ(vorel_test::run_program({"ssh-add", "-q", user_key.private_key.string()}, dir / "ssh-add.log"), 0)
        << slurp(dir / "ssh-add.log");

    auto host = host_entry("web-1", *web1, dir / "web-1");
    // With no identity file set, the only source of the key is the agent.
    host.identity_file.reset();
    RemoteHostAdapter adapter(host);
    EXPECT_EQ(describe(step(adapter, plan::ValidateTarget{})), "Applied");
    ::unsetenv("SSH_AUTH_SOCK");
}

}  // namespace
}  // namespace voreldeploy_adapters::remote_host
