#pragma once
// Lays help out for a terminal of a given width: text flowed into lines at
// its spaces, never breaking a word (a word wider than the line gets a line
// of its own), and two-column rows of a name and its description.
#include <cstddef>
#include <string>
#include <string_view>

namespace razavovivodidi::cli::layout {

// Columns a text takes on a terminal: one per UTF-8 character.
std::size_t columns_of(std::string_view text);

// `text` flowed into lines at most `width` columns wide. The first line
// continues where `column` columns are already taken (the caller wrote them);
// every further line starts with `indent` spaces. A line break in `text` is
// kept, and an empty line stays empty. No newline at the end.
std::string flow(std::string_view text, std::size_t width, std::size_t indent, std::size_t column = 0);

// Where the descriptions of a list of rows start.
struct RowLayout {
    std::size_t width;        // of the terminal
    std::size_t description;  // column of the descriptions
    bool beside;              // beside the name when it leaves room, or always on the lines below it
};

// The rows' layout for a page whose descriptions are `descriptions`: beside
// the names at column `name_column` when every word of them fits there, else
// below them at a smaller indent.
RowLayout choose_layout(std::size_t width, std::size_t name_column, std::string_view descriptions);

// "  {name}" and its description, ending with a newline. A name too wide for
// its line continues on the next, indented further.
std::string row(std::string_view name, std::string_view description, const RowLayout& layout);

}  // namespace razavovivodidi::cli::layout
