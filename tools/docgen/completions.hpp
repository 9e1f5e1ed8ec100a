#pragma once
// Shell completion scripts for bash, zsh and fish, written from the command
// tree: commands and subcommands, every flag of the command being typed (a
// flag already given is not offered again), the accepted values of a flag
// that has a set of them, and file names for a flag whose value is a path.
#include <string>

#include "command_model.hpp"

namespace docgen {

std::string bash_completion(const Command& root);
std::string zsh_completion(const Command& root);
std::string fish_completion(const Command& root);

}  // namespace docgen
