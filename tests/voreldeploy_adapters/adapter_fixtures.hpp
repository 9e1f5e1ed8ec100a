#pragma once
// What the tests of every adapter build requests from and how they read
// the results.
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorelcore_crypto/hash.hpp"
#include "voreldeploy_adapters/adapter.hpp"

namespace voreldeploy_adapters::test_support {

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

inline voreldeploy_contracts::target::DeployTarget target_of(voreldeploy_contracts::target::TargetType type) {
    voreldeploy_contracts::target::DeployTarget t;
    t.target_type = type;
    return t;
}

// Metadata of a fresh artifact whose declared digest is that of `content`.
inline voreldeploy_contracts::artifact::ReleaseArtifact artifact_for(const std::string& content) {
    voreldeploy_contracts::artifact::ReleaseArtifact a;
    a.id = voreldeploy_contracts::ids::ArtifactId::generate();
    a.artifact_hash = vorelcore_crypto::hash::blake3_hash(bytes_of(content));
    return a;
}

// "Applied", "Verified", "Skipped: why", "Failed: why" or "error: text".
inline std::string describe(const AdapterResult<voreldeploy_contracts::run::StepOutcome>& r) {
    if (!r) return "error: " + r.error().message();
    return std::visit(
        [](const auto& o) -> std::string {
            using O = std::remove_cvref_t<decltype(o)>;
            if constexpr (std::is_same_v<O, voreldeploy_contracts::run::Applied>) return "Applied";
            else if constexpr (std::is_same_v<O, voreldeploy_contracts::run::Verified>) return "Verified";
            else if constexpr (std::is_same_v<O, voreldeploy_contracts::run::Skipped>) return "Skipped: " + o.reason;
            else return "Failed: " + o.reason_redacted;
        },
        *r);
}

inline std::string describe(const AdapterResult<void>& r) { return r ? "ok" : "error: " + r.error().message(); }

}  // namespace voreldeploy_adapters::test_support
