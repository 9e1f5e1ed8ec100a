#pragma once
// razavovivodidi(1) in roff: the generated sections (NAME, SYNOPSIS,
// COMMANDS, ENVIRONMENT) from the command tree, around the hand-written
// prose of man_prose.cpp.
#include <string>

#include "command_model.hpp"

namespace docgen {

// `version_line` is what `--version` prints ("razavovivodidi 0.1.0").
std::string man_page(const Command& root, const std::string& version_line);

}  // namespace docgen
