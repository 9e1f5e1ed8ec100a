#pragma once
// `demo-fixtures`: a self-consistent set of example documents in one
// directory, so every other command can be tried on real files.
#include <filesystem>
#include <ostream>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct DemoFixturesArgs {
    std::filesystem::path out_dir;
    bool operator==(const DemoFixturesArgs&) const = default;
};

// Writes the eighteen fixture files into `--out-dir` (replacing files of the
// same names, creating the directory), then prints the identifiers the
// operator needs. Identifiers and keys are fresh on every run; the two
// ruleset-signing private keys live only in memory and are never written.
// Stops at the first failure with nothing printed; files already written
// stay.
[[nodiscard]] CommandResult demo_fixtures(const DemoFixturesArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
