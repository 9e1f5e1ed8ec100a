#pragma once
// Runs the one command of a parsed command line.
#include <ostream>

#include "cli.hpp"
#include "command_result.hpp"

namespace razavovivodidi {

// The command's action, its report printed to `out`. It either completes
// (its report printed, its files written) or returns the display text of
// the first error.
[[nodiscard]] CommandResult dispatch(const cli::Cli& cli, std::ostream& out);

}  // namespace razavovivodidi
