/*
 * Tests reading, writing and checking a hosts file: a JSON document that names an endpoint and a
 * non-empty list of SSH hosts. Each host has a name, address, port, user, remote root, pinned host
 * key and optional identity file. kFile is a valid document. The refusal test swaps one piece of
 * it with replace_once and expects the exact error with its line and column, so any change to
 * kFile's layout shifts those expected positions. The last test ties a file to a deploy target
 * through its endpoint reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "../support/run_cli.hpp"
#include "voreldeploy_adapters/hosts.hpp"

namespace voreldeploy_adapters::hosts {
namespace {

using vorel_test::replace_once;

// A real ed25519 host key line, as /etc/ssh/ssh_host_ed25519_key.pub holds it.
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINswDroB31iVWP07u++08nFKReFuWNtIDipetHmjx82a";

// The first host has a comment after its host key and an identity file. The second host has
// neither, and its root is "/". Line breaks here fix every line and column that the refusal test
// expects.
const std::string kFile = R"({
  "endpoint_ref": "web-production",
  "hosts": [
    {
      "name": "web-1",
      "address": "192.0.2.10",
      "port": 22,
      "user": "deploy",
      "root": "/srv/voreldeploy",
      "host_key": ")" + kKey + R"( root@web-1",
      "identity_file": "keys/deploy_ed25519"
    },
    {
      "name": "web-2",
      "address": "web-2.example.net",
      "port": 2222,
      "user": "deploy",
      "root": "/",
      "host_key": ")" + kKey + R"("
    }
  ]
})";

// Returns "read" on success, so an unexpected success shows as a plain string mismatch rather than
// a read of error() on a success.
std::string read_error(const std::string& text) {
    auto file = vorelcore_json::from_text<HostsFile>(text);
    return file ? "read" : file.error();
}

TEST(HostsFile, ReadsHostsInFileOrderAndWritesThemBack) {
    auto file = vorelcore_json::from_text<HostsFile>(kFile);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->endpoint_ref.as_str(), "web-production");
    ASSERT_EQ(file->hosts.size(), 2u);
    const RemoteHost& first = file->hosts[0];
    EXPECT_EQ(first.name.as_str(), "web-1");
    EXPECT_EQ(first.address.as_str(), "192.0.2.10");
    EXPECT_EQ(first.port.value, 22);
    EXPECT_EQ(first.user.as_str(), "deploy");
    // join adds one separator, so root "/" gives "/ACTIVE" rather than "//ACTIVE".
    EXPECT_EQ(first.root.join("ACTIVE"), "/srv/voreldeploy/ACTIVE");
    EXPECT_EQ(first.host_key.to_string(), kKey);  // the comment is dropped
    EXPECT_EQ(first.identity_file, "keys/deploy_ed25519");
    EXPECT_EQ(file->hosts[1].name.as_str(), "web-2");
    EXPECT_EQ(file->hosts[1].root.join("ACTIVE"), "/ACTIVE");
    EXPECT_FALSE(file->hosts[1].identity_file);

    // Only equality after a round trip is checked; the written text need not match kFile byte for
    // byte.
    auto again = vorelcore_json::from_text<HostsFile>(vorelcore_json::to_pretty(*file));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *file);
    // How "parsing {path} as {label}: ..." names the file to an operator.
    EXPECT_EQ(vorelcore_json::document_label<HostsFile>(), "voreldeploy_adapters::hosts::HostsFile");
}

// Refused: addresses that start with '-', so ssh cannot take them as an option, or that contain a
// space or are empty; users that start with '-' or contain a space; roots that are relative or
// contain '..', '//', a trailing '/' or a control character; ports outside 1 to 65535 or given as
// strings; keys that are malformed, of an unlisted type, not base64, or whose encoded type differs
// from the type written before them; repeated host names; and names that are not Slugs.
TEST(HostsFile, RefusesWhatCouldMisleadSshOrLeaveTheRoot) {
    const std::string address = R"("address": "192.0.2.10")";
    const std::string user = R"("user": "deploy")";
    const std::string root = R"("root": "/srv/voreldeploy")";
    const std::string port = R"("port": 22)";
    const std::string key = R"("host_key": ")" + kKey + R"( root@web-1")";
    const std::string bad_address =
        "invalid host address: expected a host name or an IP address of 1 to 253 letters, digits, '.', '-' and ':', "
        "not starting with '-'";
    const std::string bad_user =
        "invalid remote user: expected 1 to 32 letters, digits, '.', '_' and '-', not starting with '-'";
    const std::string bad_root =
        "invalid remote root: expected an absolute path of at most 1024 bytes without control characters, empty, "
        "'.' or '..' components, or a trailing '/'";
    const struct {
        std::string from, to, error;
    } cases[] = {
        {address, R"("address": "-oProxyCommand=x")", bad_address + " at line 6 column 35"},
        {address, R"("address": "host name")", bad_address + " at line 6 column 28"},
        {address, R"("address": "")", bad_address + " at line 6 column 19"},
        {user, R"("user": "-l")", bad_user + " at line 8 column 18"},
        {user, R"("user": "de ploy")", bad_user + " at line 8 column 23"},
        {root, R"("root": "srv")", bad_root + " at line 9 column 19"},
        {root, R"("root": "/srv/../etc")", bad_root + " at line 9 column 27"},
        {root, R"("root": "/srv/")", bad_root + " at line 9 column 21"},
        {root, R"("root": "/srv//x")", bad_root + " at line 9 column 23"},
        {root, R"("root": "/srv/\nx")", bad_root + " at line 9 column 24"},
        {port, R"("port": 0)", "invalid value: integer `0`, expected a port number from 1 to 65535 at line 7 column 15"},
        {port, R"("port": 65536)",
         "invalid value: integer `65536`, expected a port number from 1 to 65535 at line 7 column 19"},
        {port, R"("port": "22")",
         "invalid type: string \"22\", expected a port number from 1 to 65535 at line 7 column 18"},
        {key, R"("host_key": "AAAAC3NzaC1lZDI1NTE5")",
         "invalid pinned host key: expected \"{key type} {base64 key}\" at line 10 column 40"},
        {key, R"("host_key": "ssh-dss AAAAB3NzaC1kc3M=")",
         "invalid pinned host key: the key type must be one of ssh-ed25519, ecdsa-sha2-nistp256, "
         "ecdsa-sha2-nistp384, ecdsa-sha2-nistp521, ssh-rsa at line 10 column 44"},
        {key, R"("host_key": "ssh-ed25519 AAAA!!!!")", "invalid pinned host key: the key is not base64 at line 10 column 40"},
        // A well-formed RSA key written as an ed25519 one.
        {key, R"("host_key": "ssh-ed25519 AAAAB3NzaC1yc2EAAAADAQAB")",
         "invalid pinned host key: the key is not of the type written before it at line 10 column 56"},
        {R"("name": "web-2")", R"("name": "web-1")",
         "invalid value: string \"web-1\", expected a host name not used before in this file at line 14 column 21"},
        {R"("name": "web-1")", R"("name": "Web 1")",
         "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens at line 5 column 21"},
    };
    // Streams the substituted text so a failing case can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(read_error(replace_once(kFile, c.from, c.to)), c.error) << c.to;
    }
    // An empty host list, a missing hosts member and a top-level array are each refused.
    EXPECT_EQ(read_error(R"({"endpoint_ref": "web", "hosts": []})"),
              "invalid length 0, expected at least one host at line 1 column 35");
    EXPECT_EQ(read_error(R"({"endpoint_ref": "web"})"), "missing field `hosts` at line 1 column 23");
    EXPECT_EQ(read_error("[]"), "invalid type: sequence, expected struct HostsFile at line 1 column 2");
}

// check_endpoint passes only when the target's endpoint_ref equals the file's. Otherwise its error
// names both endpoints.
TEST(HostsFile, BelongsToTheTargetWhoseEndpointItNames) {
    auto file = vorelcore_json::from_text<HostsFile>(kFile);
    ASSERT_TRUE(file) << file.error();
    voreldeploy_contracts::target::DeployTarget target;
    target.endpoint_ref = file->endpoint_ref;
    EXPECT_TRUE(check_endpoint(*file, target));
    target.endpoint_ref = *vorelcore_contracts::ids::Slug::parse("web-staging");
    EXPECT_EQ(check_endpoint(*file, target).error().message(),
              "hosts file is for endpoint web-production but the target is reached through web-staging");
}

}  // namespace
}  // namespace voreldeploy_adapters::hosts
