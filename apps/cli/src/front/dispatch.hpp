#pragma once
// Runs the one command of a parsed command line.
#include <ostream>

#include "cli.hpp"
#include "command_result.hpp"
#include "progress_display.hpp"

namespace razavovivodidi {

// The command's action, its report printed to `out`. It either completes
// (its report printed, its files written) or returns the display text of
// the first error. `run start` and `rollback execute` show the progress of a
// long step on `progress` when one is given.
[[nodiscard]] CommandResult dispatch(const cli::Cli& cli, std::ostream& out,
                                     workflows::ProgressDisplay* progress = nullptr);

}  // namespace razavovivodidi
