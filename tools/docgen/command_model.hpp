#pragma once
// The program's command tree as plain values, read from the CLI11 tree the
// parser itself uses: every command with its about text, and every flag with
// its names, value name, kind, help text, whether it is required and the
// environment variable it falls back to. The manual page and the shell
// completions are both written from this, so neither can say anything the
// parser does not do.
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace docgen {

enum class ValueKind {
    None,    // a switch: -h, --version
    Text,    // any text
    Path,    // a file or directory name
    Choice,  // one of `choices`
};

struct Flag {
    std::string long_name;   // "--input"
    std::string short_name;  // "-h", or empty
    std::string value_name;  // "<INPUT>", or empty for a switch
    ValueKind kind = ValueKind::None;
    std::vector<std::string> choices;
    std::string help;
    bool required = false;
    std::string env;  // the environment variable read when the flag is absent, or empty
    std::vector<std::string> excludes;  // long names of the flags that may not be given with this one
};

struct Command {
    std::vector<std::string> path;  // {"plan", "simulate"}; empty for the program itself
    std::string name;               // the last word of the path, or the program's name
    std::string about;
    std::vector<Flag> flags;        // in the order of the help text, -h first
    std::vector<Command> commands;  // in the order of the help text
    bool help_command = false;      // `help [COMMAND]...`, which prints the help of the commands named after it

    bool is_leaf() const { return commands.empty() && !help_command; }
    // "razavovivodidi plan simulate"
    std::string full_name(const std::string& program) const;
};

Command read_command_tree(CLI::App& app);

// Every command of the tree, depth first, the program itself first.
std::vector<const Command*> all_commands(const Command& root);

}  // namespace docgen
