#pragma once
// What the program asks of the terminal it runs in.
#include <cstddef>
#include <optional>

namespace razavovivodidi::cli {

// The width of the terminal that file descriptor `fd` writes to: COLUMNS
// when it holds a usable number, else what the terminal says; nothing when
// `fd` is not a terminal.
std::optional<std::size_t> terminal_columns(int fd);

// The width help is laid out for when there is no terminal.
inline constexpr std::size_t kDefaultColumns = 80;

}  // namespace razavovivodidi::cli
