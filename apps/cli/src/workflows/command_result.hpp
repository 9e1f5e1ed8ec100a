#pragma once
// What every command and workflow returns: success, or the display text of
// the first error it met (one line; main prefixes "error: ").
#include <expected>
#include <string>

#include "error_text.hpp"

namespace razavovivodidi {

using CommandResult = std::expected<void, std::string>;

}  // namespace razavovivodidi
