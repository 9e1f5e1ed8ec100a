#pragma once
// "Did you mean": the valid name nearest to a mistyped one.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace razavovivodidi::cli {

// Edits (insert, delete, replace, or swap two neighbouring characters)
// that turn `a` into `b`, byte by byte.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `typed`, when it is near enough to be what was
// meant: at most two edits, or a third of its length when that is more, and
// fewer edits than `typed` has characters. The first of equally near ones.
std::optional<std::string> nearest_name(std::string_view typed, std::span<const std::string> candidates);

}  // namespace razavovivodidi::cli
