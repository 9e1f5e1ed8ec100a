#pragma once
// The `plan` commands.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "command_result.hpp"
#include "policy_service.hpp"

namespace razavovivodidi::commands {

struct PlanParseArgs {
    std::filesystem::path input;
    bool operator==(const PlanParseArgs&) const = default;
};

// The flags of `plan simulate`, in their command-line order. The parser does
// not check how the ruleset-source flags relate to each other; the source
// resolution does.
struct SimulateArgs {
    std::filesystem::path input;
    std::filesystem::path manifest;
    std::string pubkey;
    std::filesystem::path policy_input;
    policy_service::RulesetSourceOptions source{};
    std::optional<std::filesystem::path> approval{};
    std::optional<std::filesystem::path> out{};
    // Sign the cleared plan's promotion attestation with the seed in this
    // file (needs --out).
    std::optional<std::filesystem::path> attest_seed_file{};
    bool operator==(const SimulateArgs&) const = default;
};

// `plan parse --input PATH`: reads the plan (refusing any untyped step),
// prints the OK line and the plan back as pretty JSON.
[[nodiscard]] CommandResult plan_parse(const PlanParseArgs& args, std::ostream& out);

// `plan simulate`: the promotion gate as an operator command. Prints one
// verdict line; writes the plan back with its new status when --out is
// given, whatever the verdict; anything but cleared ends as an error. With
// an attestation seed, the plan must deploy the verified release, every
// artifact it applies must be part of it, and a cleared plan is written
// with its promotion attestation.
[[nodiscard]] CommandResult plan_simulate(const SimulateArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
