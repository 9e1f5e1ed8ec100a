/*
 * Turns a CLI11 App tree into the plain Command and Flag values declared in command_model.hpp.
 * read_command_tree starts read_command at the root with an empty path. read_command copies each
 * option through read_flag and recurses into each named subcommand, adding one path word per
 * level. read_flag picks the value kind from the option's type name and validators. all_commands
 * then flattens the finished tree depth first, parent before children.
 */
#include "command_model.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>

#include "cli.hpp"

namespace docgen {
namespace {

bool has_validator(CLI::Option& option, const std::string& name) {
    try {
        // get_validator throws OptionNotFound when it has nothing to return, so that case becomes
        // false; the name comparison keeps a validator returned under another name from counting.
        return option.get_validator(name)->get_name() == name;
    } catch (const CLI::OptionNotFound&) {
        return false;
    }
}

// A set of accepted values is shown by its validator as "{a,b,c}" after the
// value name: "<ENVIRONMENT_TYPE>:{development,sandbox,...}".
std::vector<std::string> choices_of(const std::string& type_name) {
    std::vector<std::string> choices;
    const auto open = type_name.find(":{");
    if (open == std::string::npos || type_name.back() != '}') return choices;
    // For "<E>:{a,b}", open is 3, so the substring starts at 5 and runs 3 characters, dropping the
    // closing brace: "a,b".
    const std::string list = type_name.substr(open + 2, type_name.size() - open - 3);
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const auto end = comma == std::string::npos ? list.size() : comma;
        // Empty pieces, from ",," or a trailing comma, are skipped rather than becoming empty
        // choices.
        if (end > start) choices.push_back(list.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return choices;
}

Flag read_flag(CLI::Option& option) {
    Flag flag;
    if (!option.get_lnames().empty()) flag.long_name = "--" + option.get_lnames().front();
    if (!option.get_snames().empty()) flag.short_name = "-" + option.get_snames().front();
    flag.help = option.get_description();
    flag.required = option.get_required();
    flag.env = option.get_envname();
    for (const CLI::Option* other : option.get_excludes()) {
        if (!other->get_lnames().empty()) flag.excludes.push_back("--" + other->get_lnames().front());
    }
    std::sort(flag.excludes.begin(), flag.excludes.end());
    // An option taking no items is a switch, so its value name and choices stay empty and its kind
    // stays None.
    if (option.get_items_expected_max() == 0) return flag;  // a switch

    const std::string type_name = option.get_type_name();
    // The value name is the type name up to its first colon, without the validator text:
    // "<ENVIRONMENT_TYPE>".
    flag.value_name = type_name.substr(0, type_name.find(':'));
    flag.choices = choices_of(type_name);
    if (!flag.choices.empty()) {
        flag.kind = ValueKind::Choice;
    } else if (has_validator(option, razavovivodidi::cli::kPathValidatorName)) {
        flag.kind = ValueKind::Path;
    } else {
        flag.kind = ValueKind::Text;
    }
    return flag;
}

Command read_command(CLI::App& app, std::vector<std::string> path) {
    Command command;
    command.path = std::move(path);
    command.name = app.get_name();
    command.about = app.get_description();
    command.help_command = app.get_prefix_command();
    for (CLI::Option* option : app.get_options(std::function<bool(CLI::Option*)>{})) {
        command.flags.push_back(read_flag(*option));
    }
    for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>([](CLI::App* s) {
             return !s->get_name().empty();  // unnamed ones are option groups, not commands
         }))) {
        // Each child gets its own copy of the parent's path plus its name, so siblings never share
        // a path vector.
        auto sub_path = command.path;
        sub_path.push_back(sub->get_name());
        command.commands.push_back(read_command(*sub, std::move(sub_path)));
    }
    return command;
}

void collect(const Command& command, std::vector<const Command*>& out) {
    // The pointers point into root's vectors and stay usable only while that tree is alive and
    // unchanged.
    out.push_back(&command);
    for (const Command& sub : command.commands) collect(sub, out);
}

}  // namespace

// Program "prog" with path {"plan","simulate"} gives "prog plan simulate"; an empty path gives
// just "prog".
std::string Command::full_name(const std::string& program) const {
    std::string name = program;
    for (const std::string& word : path) name += " " + word;
    return name;
}

Command read_command_tree(CLI::App& app) { return read_command(app, {}); }

std::vector<const Command*> all_commands(const Command& root) {
    std::vector<const Command*> out;
    collect(root, out);
    return out;
}

}  // namespace docgen
