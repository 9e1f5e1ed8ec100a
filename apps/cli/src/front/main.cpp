// razavovivodidi: parse one command, run it, report the first error.
#include <iostream>
#include <new>
#include <optional>
#include <variant>

#include <unistd.h>

#include "cli.hpp"
#include "dispatch.hpp"
#include "terminal.hpp"

namespace {

int run(int argc, char** argv) {
    namespace cli = razavovivodidi::cli;
    const std::size_t columns = cli::terminal_columns(STDOUT_FILENO).value_or(cli::kDefaultColumns);
    auto parsed = cli::parse_command_line(argc, argv, std::cout, std::cerr, columns);
    if (const int* status = std::get_if<int>(&parsed)) return *status;

    // The progress of long work is shown only to someone watching a terminal.
    std::optional<razavovivodidi::workflows::ProgressDisplay> progress;
    if (const auto width = cli::terminal_columns(STDERR_FILENO)) progress.emplace(std::cerr, *width);
    const auto result =
        razavovivodidi::dispatch(std::get<cli::Cli>(parsed), std::cout, progress ? &*progress : nullptr);
    if (progress) progress->clear();
    if (!result) {
        // std::cerr is tied to std::cout: a report printed before the error
        // is flushed first.
        std::cerr << "error: " << result.error() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Running out of memory is an error like any other: one line and status
    // 1, never an abort. By the time it is caught, the unwinding has freed
    // what the command held and wiped its secrets.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "error: out of memory\n";
        return 1;
    }
}
