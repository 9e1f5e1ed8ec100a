#pragma once
// What the hosts of a hosts file run, observed as drift facts: each host's
// ACTIVE is read and the release it names hashed where it lies, so a drift
// check compares what was meant to run with the bytes each host actually
// holds, not with what a run once reported.
#include <optional>
#include <string>
#include <vector>

#include "voreldeploy_adapters/hosts.hpp"
#include "voreldeploy_contracts/drift.hpp"

namespace razavovivodidi::workflows {

// One host's observed facts, in this order and only those it could give:
// `image_digest` (BLAKE3 of the active release's bytes), `version` (the
// artifact id ACTIVE names) and `health_status` (healthy when the release
// was read and hashed; degraded when the host answered but runs no
// release, lacks the one ACTIVE names, or its state could not be read;
// unreachable when it could not be reached).
struct HostObservation {
    std::vector<voreldeploy_contracts::drift::DriftFact> facts;
    // Why the host is not healthy, in the adapter's words.
    std::optional<std::string> fault;
    bool reached = true;
};

// Connects to the host, reads what it runs and disconnects.
[[nodiscard]] HostObservation observe_host(const voreldeploy_adapters::hosts::RemoteHost& host);

}  // namespace razavovivodidi::workflows
