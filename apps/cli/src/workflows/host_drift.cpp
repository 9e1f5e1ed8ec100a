/*
 * Turns one remote host's answer about its active release into drift facts and a health verdict.
 * observe_host makes an adapter for the host and makes a single read_active_release call.
 * observation_of maps a failed read, a missing release or a missing digest onto the facts and
 * fault of a HostObservation.
 */
#include "host_drift.hpp"

#include "voreldeploy_adapters/remote_host.hpp"

namespace razavovivodidi::workflows {

namespace drift = voreldeploy_contracts::drift;
using voreldeploy_contracts::target::TargetHealth;

namespace {

HostObservation observation_of(const voreldeploy_adapters::AdapterResult<voreldeploy_adapters::ActiveRelease>& read) {
    HostObservation seen;
    const auto health = [&seen](TargetHealth value, std::optional<std::string> fault) {
        seen.facts.emplace_back(drift::HealthStatus{value});
        seen.fault = std::move(fault);
    };
    if (!read) {
        // Only a Connection error counts as not reached; any other error means the host answered,
        // so it is degraded rather than unreachable.
        seen.reached = !read.error().is<voreldeploy_adapters::Connection>();
        health(seen.reached ? TargetHealth::Degraded : TargetHealth::Unreachable, read.error().message());
        return seen;
    }
    if (!read->id) {
        health(TargetHealth::Degraded, "no active release on this target");
        return seen;
    }
    // The digest fact is pushed before the version so the facts keep their documented order.
    if (read->digest) seen.facts.emplace_back(drift::ImageDigest{*read->digest});
    seen.facts.emplace_back(drift::Version{read->id->to_string()});
    if (read->digest) {
        health(TargetHealth::Healthy, std::nullopt);
    } else {
        health(TargetHealth::Degraded, "active release is not present on disk");
    }
    return seen;
}

}  // namespace

HostObservation observe_host(const voreldeploy_adapters::hosts::RemoteHost& host) {
    const voreldeploy_adapters::remote_host::RemoteHostAdapter adapter(host);
    return observation_of(adapter.read_active_release());
}

}  // namespace razavovivodidi::workflows
