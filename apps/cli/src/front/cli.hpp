#pragma once
// The parsed command line: exactly one command, as the `…Args` struct its
// action takes. Each flag is declared once, in the command tree's tables
// (cli.cpp), bound to a typed field of that struct; paths are kept exactly
// as the operator typed them, and a flag that may be absent is an
// std::optional. `parse_command_line` builds the command tree (help texts,
// environment fallbacks, the value set of `--environment-type`) and does its
// own printing for help, version and usage errors. (It builds only the
// command a line names when that is all the line needs; what it accepts and
// prints is the same as with the whole tree.)
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <variant>

#include "demo_fixtures.hpp"
#include "doctor.hpp"
#include "drift_commands.hpp"
#include "manifest_commands.hpp"
#include "plan_commands.hpp"
#include "rollback_commands.hpp"
#include "ruleset_commands.hpp"
#include "run_commands.hpp"
#include "trust_commands.hpp"

namespace CLI {
class App;
}

namespace razavovivodidi::cli {

using namespace razavovivodidi::commands;
using Path = std::filesystem::path;
using voreldeploy_contracts::environment::EnvironmentType;

// Every leaf command, in the order the help lists them.
using Command = std::variant<KeygenArgs, DemoFixturesArgs, ManifestSignArgs, ManifestVerifyArgs, PlanParseArgs,
                             SimulateArgs, RunStartArgs, RunVerifyArgs, RollbackPlanArgs, RollbackApproveArgs, RollbackExecuteArgs,
                             DriftCheckArgs, TargetVerifyArtifactArgs, RulesetKeygenArgs, RulesetSignArgs,
                             TrustAddArgs, TrustListArgs, DoctorArgs>;

struct Cli {
    Command command;
    bool operator==(const Cli&) const = default;
};

// Parses the process arguments (argv[0] is the program's own path). Returns
// the command, or the exit status after the parser has printed everything
// itself: 0 for help (`--help`, `-h`, `help <command...>`) and version
// (`--version`, `-V`) on `out`; 2 for a usage error (message and usage line)
// or a missing command (that level's help) on `err`. Help and usage lines
// are laid out for a terminal `columns` wide. A mistyped command or flag
// is told the nearest valid name.
[[nodiscard]] std::variant<Cli, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                        std::ostream& err, std::size_t columns = 80);

// Builds the command tree exactly as the parser sees it, parses nothing, and
// hands its root to `use`: the manual page and the shell completions are
// generated from it. A flag whose value is a path carries a validator named
// kPathValidatorName (it accepts everything and shows nothing in help).
void with_command_tree(const std::function<void(CLI::App&)>& use);
inline constexpr const char* kPathValidatorName = "path";

}  // namespace razavovivodidi::cli
