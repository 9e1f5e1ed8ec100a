/*
 * Gives the column width for help and progress: nothing when fd is not a terminal, otherwise
 * COLUMNS, then the kernel's window size, then 80.
 */
#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace razavovivodidi::cli {

std::optional<std::size_t> terminal_columns(int fd) {
    if (::isatty(fd) != 1) return std::nullopt;
    if (const char* variable = std::getenv("COLUMNS")) {
        const std::string_view text(variable);
        std::size_t columns = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
        // The whole text must be a number from 1 to 10000; "0" or "120x" fall through to the
        // ioctl.
        if (error == std::errc{} && end == text.data() + text.size() && columns > 0 && columns <= 10000) return columns;
    }
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

}  // namespace razavovivodidi::cli
