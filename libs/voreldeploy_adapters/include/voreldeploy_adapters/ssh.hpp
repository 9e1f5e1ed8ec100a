#pragma once
// Reaching a host's SFTP subsystem through OpenSSH's own client, run from
// an argument vector: `ssh ... -s -- ADDRESS sftp`. OpenSSH does what it is
// audited for (host-key checking, authentication by key file or agent,
// encryption); this code never runs a shell, locally or remotely, and no
// password or key is ever on a command line.
//
// The host key is pinned: the one key from the hosts file is written to a
// private known_hosts file for the one connection, checked strictly, and
// never learnt on first use. The user's and the system's ssh configuration
// are not read (`-F /dev/null`), so no ProxyCommand, LocalCommand or
// ControlMaster setting of theirs can start anything.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "voreldeploy_adapters/hosts.hpp"
#include "voreldeploy_adapters/sftp.hpp"

namespace voreldeploy_adapters::ssh {

struct Options {
    // The OpenSSH client: a path, or a name looked up in PATH.
    std::string program = "ssh";
    // For the TCP connection (ssh's ConnectTimeout).
    std::chrono::seconds connect_timeout{15};
    // Longest wait for any answer once connected.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
};

// A private directory (mode 0700) holding a known_hosts file with the one
// pinned key of one host, under the host's name; removed with the value.
class KnownHosts {
public:
    // Fails with the operating system's words.
    [[nodiscard]] static std::expected<KnownHosts, std::string> create(const hosts::RemoteHost& host);

    KnownHosts(KnownHosts&& other) noexcept : directory_(std::move(other.directory_)) { other.directory_.clear(); }
    KnownHosts& operator=(KnownHosts&&) = delete;
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;
    ~KnownHosts();

    std::filesystem::path file() const { return directory_ / "known_hosts"; }

private:
    explicit KnownHosts(std::filesystem::path directory) : directory_(std::move(directory)) {}
    std::filesystem::path directory_;
};

// The argument vector that opens the host's SFTP subsystem. Fails when a
// path cannot be handed to ssh unchanged (it would expand "${...}").
[[nodiscard]] std::expected<std::vector<std::string>, std::string> command_line(const hosts::RemoteHost& host,
                                                                  const std::filesystem::path& known_hosts,
                                                                  const Options& options);

// Starts ssh and opens an SFTP session over it.
[[nodiscard]] sftp::Result<sftp::Client> connect(const hosts::RemoteHost& host, const std::filesystem::path& known_hosts,
                                   const Options& options);

}  // namespace voreldeploy_adapters::ssh
