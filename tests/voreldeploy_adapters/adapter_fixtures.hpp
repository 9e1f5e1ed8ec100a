#pragma once
// What the tests of every adapter build requests from and how they read
// the results.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_json/enum_table.hpp"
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

// What every adapter refuses before it touches anything, in this order:
// missing artifact metadata, metadata of another artifact, a missing
// payload; the three steps no adapter supports; and, for every operation,
// a target of the type `other`.
inline void expect_requests_checked_in_order(TargetAdapter& adapter,
                                             const voreldeploy_contracts::target::DeployTarget& target,
                                             voreldeploy_contracts::target::TargetType other) {
    namespace plan = voreldeploy_contracts::plan;
    const auto a = artifact_for("x");
    const auto b = artifact_for("x");
    const plan::DeploymentStepKind s = plan::ApplyArtifact{a.id};
    const ArtifactPayload payload = PayloadBytes{bytes_of("x")};
    EXPECT_EQ(describe(adapter.apply({target, s, nullptr, &payload})),
              "error: no release artifact metadata was supplied for this step");
    EXPECT_EQ(describe(adapter.apply({target, s, &b, nullptr})),
              "error: the supplied artifact metadata does not match the step's artifact id");
    EXPECT_EQ(describe(adapter.apply({target, s, &a, nullptr})), "error: no artifact payload was supplied for this step");
    EXPECT_EQ(describe(adapter.verify({target, s, nullptr})), "error: no release artifact metadata was supplied for this step");

    for (const plan::DeploymentStepKind& unsupported :
         {plan::DeploymentStepKind{plan::ScaleReplicas{2}}, plan::DeploymentStepKind{plan::ApplyMigration{"m"}},
          plan::DeploymentStepKind{plan::SetConfigReference{"k", *vorelcore_contracts::ids::Slug::parse("s")}}}) {
        const std::string expected =
            "error: step " + std::string(plan::step_label(unsupported)) + " is not supported by this adapter";
        EXPECT_EQ(describe(adapter.apply({target, unsupported})), expected);
        EXPECT_EQ(describe(adapter.verify({target, unsupported})), expected);
    }

    const auto wrong_target = target_of(other);
    const std::string wrong =
        "error: target type " + std::string(vorelcore_json::display_name(other)) + " is not handled by this adapter";
    EXPECT_EQ(describe(adapter.apply({wrong_target, s, &a, &payload})), wrong);
    EXPECT_EQ(describe(adapter.verify({wrong_target, s, &a})), wrong);
    EXPECT_EQ(describe(adapter.rollback(wrong_target)), wrong);
}

// Keeps every progress report, and checks the observer's promises as they
// arrive: phases in their order, each starting at 0 and never going back,
// `done` never past `total`.
class ProgressLog final : public ProgressObserver {
public:
    void on_progress(const Progress& p) override {
        if (reports.empty() || reports.back().phase != p.phase) {
            if (!reports.empty()) {
                EXPECT_LT(reports.back().phase, p.phase) << "phases out of order";
            }
            EXPECT_EQ(p.done, 0U) << "a phase starts at 0";
        } else {
            EXPECT_GE(p.done, reports.back().done) << "bytes done went down";
        }
        EXPECT_LE(p.done, p.total);
        reports.push_back(p);
    }
    // Each phase once, with its last report.
    std::vector<Progress> last_of_each() const {
        std::vector<Progress> out;
        for (const auto& p : reports) {
            if (!out.empty() && out.back().phase == p.phase) out.back() = p;
            else out.push_back(p);
        }
        return out;
    }
    std::vector<Progress> reports;
};

}  // namespace voreldeploy_adapters::test_support
