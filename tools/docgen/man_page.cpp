#include "man_page.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>

#include "man_prose.hpp"

namespace docgen {
namespace {

// Text as roff shows it: backslashes, hyphen-minus signs, grave accents and
// apostrophes escaped (so flags and quoted names render as the ASCII they are
// typed as, not as typographic dashes and quotes), the em dash by name, any
// other non-ASCII character by its code point, and a line never starting
// with a control character.
std::string roff(std::string_view text) {
    std::string out;
    if (!text.empty() && text.front() == '.') out += "\\&";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\e";
        } else if (byte == '-') {
            out += "\\-";
        } else if (byte == '`') {
            out += "\\(ga";
        } else if (byte == '\'') {
            out += "\\(aq";
        } else if (byte == '\n') {
            out += "\n.br\n";
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            // One UTF-8 sequence (the tree's texts are valid UTF-8).
            const int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
            std::uint32_t code = byte & (0x7f >> length);
            for (int k = 1; k < length && i + 1 < text.size(); ++k) {
                code = (code << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f);
            }
            if (code == 0x2014) {
                out += "\\(em";
            } else {
                char escape[16];
                std::snprintf(escape, sizeof escape, "\\[u%04X]", static_cast<unsigned>(code));
                out += escape;
            }
        }
    }
    return out;
}

std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

// "--input <INPUT>" in the man page's fonts, with "-h, --help" for switches
// that have both names.
std::string flag_term(const Flag& flag) {
    std::string term;
    if (!flag.short_name.empty()) term += bold(flag.short_name);
    if (!flag.short_name.empty() && !flag.long_name.empty()) term += ", ";
    if (!flag.long_name.empty()) term += bold(flag.long_name);
    if (!flag.value_name.empty()) term += " " + italic(flag.value_name);
    return term;
}

// One line of the synopsis: the command, its required flags, and its
// optional ones in brackets.
std::string synopsis(const Command& command, const std::string& program) {
    std::string line = bold(command.full_name(program));
    for (const Flag& flag : command.flags) {
        if (flag.kind == ValueKind::None) continue;
        const std::string term = bold(flag.long_name) + " " + italic(flag.value_name);
        line += " " + (flag.required ? term : "[" + term + "]");
    }
    return line;
}

void describe_flag(std::string& out, const Flag& flag) {
    out += ".TP\n" + flag_term(flag) + "\n";
    std::string facts;
    if (flag.required) facts += flag.env.empty() ? "Required." : "Required (or from " + flag.env + ").";
    if (flag.kind == ValueKind::Path) facts += std::string(facts.empty() ? "" : " ") + "A path.";
    if (!flag.help.empty()) out += roff(flag.help) + "\n";
    if (!facts.empty()) {
        if (!flag.help.empty()) out += ".br\n";
        out += roff(facts) + "\n";
    }
    if (!flag.env.empty() && !flag.required) {
        out += ".br\n" + roff("When absent, the value of " + flag.env + " is used.") + "\n";
    }
    if (!flag.choices.empty()) {
        std::string values;
        for (const std::string& choice : flag.choices) values += (values.empty() ? "" : ", ") + choice;
        out += ".br\n" + roff("One of: " + values + ".") + "\n";
    }
}

void describe_command(std::string& out, const Command& command, const std::string& program) {
    out += ".SS \"" + roff(command.full_name(program)) + "\"\n";
    if (!command.about.empty()) out += roff(command.about) + "\n";
    if (command.is_leaf()) {
        bool any = false;
        for (const Flag& flag : command.flags) {
            if (flag.kind == ValueKind::None) continue;
            if (!any) out += ".PP\nFlags:\n";
            any = true;
            describe_flag(out, flag);
        }
        if (!any) out += ".PP\nNo flags.\n";
    } else {
        std::string names;
        for (const Command& sub : command.commands) {
            if (!sub.help_command) names += (names.empty() ? "" : ", ") + sub.name;
        }
        out += ".PP\n" + roff("Subcommands: " + names + ".") + "\n";
    }
}

// The environment variables the flags fall back to, each with the commands
// and flags that read it.
std::string environment(const Command& root, const std::string& program) {
    std::map<std::string, std::map<std::string, std::vector<std::string>>> readers;  // variable -> flag -> commands
    for (const Command* command : all_commands(root)) {
        for (const Flag& flag : command->flags) {
            if (!flag.env.empty()) readers[flag.env][flag.long_name].push_back(command->full_name(program));
        }
    }
    std::string out = ".SH ENVIRONMENT\n" + roff(prose::kEnvironment) + "\n";
    for (const auto& [variable, flags] : readers) {
        out += ".TP\n" + bold(variable) + "\n";
        std::string text;
        for (const auto& [flag, commands] : flags) {
            std::string list;
            for (const std::string& c : commands) list += (list.empty() ? "" : ", ") + c;
            text += (text.empty() ? "" : " ") + std::string("The value of ") + flag + " of " + list + ".";
        }
        out += roff(text) + "\n";
    }
    return out;
}

}  // namespace

std::string man_page(const Command& root, const std::string& version_line) {
    const std::string& program = root.name;
    std::string upper;
    for (const char c : program) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);

    std::string out;
    out += ".\\\" Generated from the program's command tree; edit the tree or the prose, not this file.\n";
    out += ".TH " + upper + " 1 \"\" \"" + roff(version_line) + "\" \"User Commands\"\n";
    out += ".nh\n.ad l\n";  // no hyphenation, ragged right: flags and texts read as they are typed

    out += ".SH NAME\n" + roff(program) + " \\- " + roff(root.about) + "\n";

    out += ".SH SYNOPSIS\n";
    out += bold(program) + " " + italic("COMMAND") + " [" + italic("SUBCOMMAND") + "] " + italic("FLAGS") + "...\n";
    out += ".br\n" + bold(program) + " " + bold("help") + " [" + italic("COMMAND") + "]...\n";
    out += ".br\n" + bold(program) + " " + bold("-h") + " | " + bold("--help") + " | " + bold("-V") + " | " +
           bold("--version") + "\n";
    for (const Command* command : all_commands(root)) {
        if (command->is_leaf() && !command->path.empty()) out += ".PP\n" + synopsis(*command, program) + "\n";
    }

    out += ".SH DESCRIPTION\n" + roff(root.about) + "\n.PP\n" + prose::kDescription;

    out += ".SH COMMANDS\n" + std::string(prose::kCommands);
    for (const Flag& flag : root.flags) describe_flag(out, flag);  // -h and -V of the program itself
    for (const Command* command : all_commands(root)) {
        if (!command->path.empty() && !command->help_command) describe_command(out, *command, program);
    }

    out += ".SH \"EXIT STATUS\"\n" + std::string(prose::kExitStatus);
    out += environment(root, program);
    out += ".SH FILES\n" + std::string(prose::kFiles);
    out += ".SH SECURITY\n" + std::string(prose::kSecurity);
    out += ".SH EXAMPLES\n" + std::string(prose::kExamples);
    return out;
}

}  // namespace docgen
