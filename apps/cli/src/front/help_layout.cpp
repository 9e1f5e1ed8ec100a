/*
 * Measures and lays out help text for a fixed terminal width. columns_of counts UTF-8 characters,
 * flow fills lines greedily at spaces and keeps explicit line breaks, and row writes a name and
 * its description using flow for both halves. choose_layout decides once per page by comparing the
 * widest description word with the room to the right of the name column, so every row of the page
 * uses the same arrangement.
 */
#include "help_layout.hpp"

#include <algorithm>

namespace razavovivodidi::cli::layout {
namespace {

constexpr std::size_t kNameIndent = 2;          // "  --flag"
constexpr std::size_t kNameContinuation = 6;    // a name's second line
// Used as the description column only when choose_layout finds that some description word does not
// fit beside the names.
constexpr std::size_t kDescriptionBelow = 10;   // descriptions on the lines below their names

// The widest word of `text`, in columns.
std::size_t widest_word(std::string_view text) {
    std::size_t widest = 0;
    std::size_t start = 0;
    // The loop runs while start <= size so the text after the last separator is measured too;
    // consecutive separators give empty pieces of width 0, and start passing size by one ends the
    // loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string_view::npos) end = text.size();
        widest = std::max(widest, columns_of(text.substr(start, end - start)));
        start = end + 1;
    }
    return widest;
}

}  // namespace

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so an em dash of three bytes is
// one column; a character that takes two terminal cells still counts as one.
std::size_t columns_of(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string flow(std::string_view text, std::size_t width, std::size_t indent, std::size_t column) {
    std::string out;
    bool line_has_words = false;
    bool indent_owed = false;  // a line was started and the next word is its first
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        const std::string_view word = text.substr(start, end - start);
        if (!word.empty()) {
            const std::size_t wide = columns_of(word);
            // Breaks only when a word already sits on the line, so a word wider than width is
            // written whole on a line of its own. Example: with width 20 and column 12, an
            // 8-column word needs 12+1+8=21 > 20, so it starts the next line at indent.
            if (line_has_words && column + 1 + wide > width) {
                out += '\n';
                indent_owed = true;
                line_has_words = false;
            }
            // The indent is written just before the next word, not at the break, so a line break
            // at the end and an empty line carry no trailing spaces.
            if (indent_owed) {
                out.append(indent, ' ');
                column = indent;
                indent_owed = false;
            }
            if (line_has_words) {
                out += ' ';
                ++column;
            }
            out.append(word);
            column += wide;
            line_has_words = true;
        }
        // An explicit newline ends the line even when it holds no words; two in a row give an
        // empty line.
        if (end < text.size() && text[end] == '\n') {
            out += '\n';
            indent_owed = true;
            line_has_words = false;
        }
        start = end + 1;
    }
    return out;
}

RowLayout choose_layout(std::size_t width, std::size_t name_column, std::string_view descriptions) {
    const std::size_t widest = widest_word(descriptions);
    // Example: width 80, name_column 30 and a widest word of 40 give 70 <= 80, so descriptions sit
    // beside the names at 30; a widest word of 53 gives 83 > 80, so every row puts its description
    // below at column 10.
    if (name_column + widest <= width) return {width, name_column, true};
    return {width, kDescriptionBelow, false};
}

std::string row(std::string_view name, std::string_view description, const RowLayout& layout) {
    std::string out = std::string(kNameIndent, ' ') + flow(name, layout.width, kNameContinuation, kNameIndent);
    if (description.empty()) return out + '\n';
    // Only the last line of a name that wrapped is measured, since that is the line a description
    // beside it would continue.
    const std::size_t line_start = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    const std::size_t taken = columns_of(std::string_view(out).substr(line_start));
    // Pads to the description column only when the name ends before it; a name that reaches or
    // passes that column pushes its description to the next line even in the beside layout.
    if (layout.beside && taken < layout.description) {
        out.append(layout.description - taken, ' ');
        // The column is passed as layout.description because the padding has already brought the
        // line there.
        return out + flow(description, layout.width, layout.description, layout.description) + '\n';
    }
    return out + '\n' + std::string(layout.description, ' ') +
           flow(description, layout.width, layout.description, layout.description) + '\n';
}

}  // namespace razavovivodidi::cli::layout
