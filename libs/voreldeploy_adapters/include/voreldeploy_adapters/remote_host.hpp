#pragma once
// Deploys release artifacts to one remote host (targets of type
// vorel_os_node) over SFTP, with the local filesystem adapter's layout,
// step semantics and outcome texts under the host's remote root:
// `releases/{artifact id}.bin` and `ACTIVE`.
//
// apply_artifact hashes the payload first (a payload that does not match
// its declared digest is never sent, and no connection is made for it),
// streams it to `releases/.{id}.tmp`, has the host flush it to disk, reads
// back what landed and hashes it, and only then renames it to its release
// name and replaces ACTIVE, each by an atomic rename that replaces the old
// name (posix-rename@openssh.com). A connection that breaks off leaves
// ACTIVE as it was; the temporary file is replaced by the next apply.
// `releases`, `ACTIVE` and `releases/{id}.bin` must not be symbolic links,
// as on a local target.
//
// One SSH connection is opened on first use and kept for the adapter
// value's lifetime; after a broken connection the next operation opens a
// new one.
#include <memory>
#include <optional>

#include "voreldeploy_adapters/adapter.hpp"
#include "voreldeploy_adapters/hosts.hpp"
#include "voreldeploy_adapters/ssh.hpp"

namespace voreldeploy_adapters::remote_host {

class RemoteHostAdapter final : public TargetAdapter {
public:
    // Touches nothing and connects to nothing.
    explicit RemoteHostAdapter(hosts::RemoteHost host, ssh::Options options = {});
    ~RemoteHostAdapter() override;
    RemoteHostAdapter(const RemoteHostAdapter&) = delete;
    RemoteHostAdapter& operator=(const RemoteHostAdapter&) = delete;

    [[nodiscard]] AdapterResult<voreldeploy_contracts::run::StepOutcome> apply(const AdapterRequest& request) override;
    [[nodiscard]] AdapterResult<voreldeploy_contracts::run::StepOutcome> verify(const AdapterRequest& request) const override;
    [[nodiscard]] AdapterResult<void> rollback(const voreldeploy_contracts::target::DeployTarget& target) override;

    // What the host runs: reads its ACTIVE and hashes the release it names,
    // streaming the bytes over the connection; changes nothing. A host
    // that cannot be reached is a Connection error.
    [[nodiscard]] AdapterResult<ActiveRelease> read_active_release() const;

    const hosts::RemoteHost& host() const;

private:
    class Remote;
    std::unique_ptr<Remote> remote_;
};

}  // namespace voreldeploy_adapters::remote_host
