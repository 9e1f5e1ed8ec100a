/*
 * Generates bash, zsh and fish completion scripts from a Command tree. For bash and zsh,
 * node_functions writes two shell functions. The first is a case statement that, given a command
 * path, sets variables naming that node's subcommands, switches, value-taking flags, path flags
 * and exclusion pairs, built by node_of. The second echoes a choice flag's accepted values. A
 * fixed driver template then walks the typed words through these functions, and with_program puts
 * the program's name in place of each PROGRAM marker. Fish instead gets one complete line per
 * subcommand and per flag, guarded by helper functions that recompute the path and check which
 * flags are already given.
 */
#include "completions.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace docgen {
namespace {

// 'text' for bash and zsh: single quotes, each ' written '\''.
std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing escapes inside single quotes, so a quote closes the string, adds an escaped
            // quote and reopens it: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// 'text' for fish: single quotes with \' and \\ escaped.
std::string fish_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        // Fish single quotes do honour \' and \\, so each gets one backslash before it: a\b
        // becomes 'a\\b'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    // The separator test looks at out, not at the index, so leading empty words add neither text
    // nor a space.
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The first sentence of a help text, for the one-line descriptions shells show.
std::string summary(const std::string& text) {
    // Only the first ". " counts: "Runs it. Then stops." gives "Runs it", while a one-sentence
    // "Runs it." is kept whole, period included.
    const auto end = text.find(". ");
    return end == std::string::npos ? text : text.substr(0, end);
}

// What may follow one command path, as the scripts test it: the
// subcommands, the switches, the flags that take a value, and which of
// those take a path.
struct Node {
    std::string path;  // "plan simulate"
    // The scripts receive each list space separated and test membership by padding it with spaces,
    // so a name is only found as a whole word.
    std::vector<std::string> subcommands, switches, valued, paths;
    std::vector<std::string> exclusive;  // "--a:--b": --a is not offered once --b is given
};

Node node_of(const Command& command) {
    // The path is the joined words, so the root's node has the path '' that the drivers look up
    // first.
    Node node{joined(command.path), {}, {}, {}, {}, {}};
    for (const Command& sub : command.commands) node.subcommands.push_back(sub.name);
    for (const Flag& flag : command.flags) {
        // Only long names form these pairs; the scripts split each pair at the first colon.
        for (const std::string& other : flag.excludes) node.exclusive.push_back(flag.long_name + ":" + other);
        std::vector<std::string> names;
        if (!flag.short_name.empty()) names.push_back(flag.short_name);
        if (!flag.long_name.empty()) names.push_back(flag.long_name);
        // Short and long spellings are both listed, so either one is recognised when the driver
        // walks the typed words.
        for (const std::string& name : names) {
            if (flag.kind == ValueKind::None) {
                node.switches.push_back(name);
            } else {
                node.valued.push_back(name);
                if (flag.kind == ValueKind::Path) node.paths.push_back(name);
            }
        }
    }
    return node;
}

// The two functions bash and zsh share: what follows a command path, and
// the accepted values of a flag. `prefix` names the shell's variables.
std::string node_functions(const Command& root, bool zsh) {
    const std::string program = root.name;
    std::string out;
    out += "# Sets what may follow the command path $1; fails for a path the program does not have.\n";
    out += "_" + program + "_node() {\n";
    out += "    case $1 in\n";
    // One case branch per command, keyed by its quoted path; the driver calls this with '' and
    // then with each longer path typed, and a path that is not listed returns 1, which ends
    // completion.
    for (const Command* command : all_commands(root)) {
        const Node node = node_of(*command);
        out += "    " + sh_quote(node.path) + ")\n";
        out += "        _rz_subcommands=" + sh_quote(joined(node.subcommands)) + "\n";
        out += "        _rz_switches=" + sh_quote(joined(node.switches)) + "\n";
        out += "        _rz_valued=" + sh_quote(joined(node.valued)) + "\n";
        out += "        _rz_paths=" + sh_quote(joined(node.paths)) + "\n";
        out += "        _rz_exclusive=" + sh_quote(joined(node.exclusive)) + "\n";
        // Only zsh gets _rz_described, an array of "name:summary" entries for _describe; bash
        // offers bare subcommand names.
        if (zsh) {
            out += "        _rz_described=(";
            for (const Command& sub : command->commands) {
                std::string entry = sub.name + ":" + summary(sub.about);
                out += "\n            " + sh_quote(entry);
            }
            out += ")\n";
        }
        out += "        ;;\n";
    }
    out += "    *) return 1 ;;\n";
    out += "    esac\n";
    out += "}\n\n";

    out += "# The accepted values of flag $2 of the command path $1, when it has a set of them.\n";
    out += "_" + program + "_choices() {\n";
    // The key joins path and flag with one space to match "$1 $2"; for the root the path is empty,
    // so a branch reads ' --flag' and the driver's call with "" and "--flag" gives the same
    // string.
    out += "    case \"$1 $2\" in\n";
    for (const Command* command : all_commands(root)) {
        for (const Flag& flag : command->flags) {
            // Flags without a set of values get no branch, so the function prints nothing for
            // them, and the driver reads that as no choices to offer.
            if (flag.kind != ValueKind::Choice) continue;
            out += "    " + sh_quote(joined(command->path) + " " + flag.long_name) + ") echo " +
                   sh_quote(joined(flag.choices)) + " ;;\n";
        }
    }
    out += "    esac\n";
    out += "}\n\n";
    return out;
}

// The bash driver sets the root node, then walks the words before the cursor to the deepest
// command path, skipping flags and their values and quitting on any other unknown word. Bash
// splits --flag=value so that '=' is a word of its own, which is why cur, prev and the word two
// back are all checked. A flag's value completes from its choices or as a file name. Otherwise,
// unused and unexcluded flags are offered when the word starts with '-' or there are no
// subcommands; subcommand names are offered in any other case.
constexpr std::string_view kBashMain = R"(_PROGRAM() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local _rz_subcommands _rz_switches _rz_valued _rz_paths _rz_exclusive
    local path='' word flag='' choices candidates='' i pair
    local -a used=()
    COMPREPLY=()
    _PROGRAM_node '' || return 0

    # The command path typed so far; flags and their values are skipped. A
    # value follows its flag as the next word, or after '=' (which bash
    # makes a word of its own).
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            used+=("$word")
            if [[ " $_rz_valued " == *" $word "* ]]; then
                if [[ ${COMP_WORDS[i + 1]} == = ]]; then ((i += 2)); else ((i += 1)); fi
            fi
        elif [[ " $_rz_subcommands " == *" $word "* ]]; then
            path=${path:+$path }$word
            _PROGRAM_node "$path" || return 0
        else
            return 0
        fi
    done

    # The value of a flag: one of its accepted values, a file name, or
    # nothing to offer for free text.
    if [[ $cur == = ]]; then
        flag=$prev cur=''
    elif [[ $prev == = ]]; then
        flag=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ " $_rz_valued " == *" $prev "* ]]; then
        flag=$prev
    fi
    if [[ -n $flag ]]; then
        [[ " $_rz_valued " == *" $flag "* ]] || return 0
        choices=$(_PROGRAM_choices "$path" "$flag")
        if [[ -n $choices ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
        elif [[ " $_rz_paths " == *" $flag "* ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return 0
    fi

    # A subcommand, or the flags not given yet and not excluded by one given.
    if [[ $cur == -* || -z $_rz_subcommands ]]; then
        for word in $_rz_switches $_rz_valued; do
            [[ " ${used[*]} " == *" $word "* ]] && continue
            for pair in $_rz_exclusive; do
                [[ ${pair%%:*} == "$word" && " ${used[*]} " == *" ${pair#*:} "* ]] && continue 2
            done
            candidates+=" $word"
        done
    else
        candidates=$_rz_subcommands
    fi
    mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")
}

complete -F _PROGRAM PROGRAM
)";

// The zsh driver does the same walk, but words is 1-based with the program at 1, so it starts at
// 2. A --flag=value stays one word: its flag part is recorded as used, and compset strips up to
// '='. path_ avoids zsh's path array, which is tied to PATH. When the file runs as the autoloaded
// function itself (funcstack[1] is _PROGRAM), it completes at once; otherwise it registers itself
// with compdef.
constexpr std::string_view kZshMain = R"(_PROGRAM() {
    local _rz_subcommands _rz_switches _rz_valued _rz_paths _rz_exclusive
    local -a _rz_described used offer
    local path_='' word flag='' choices i pair cur=${words[CURRENT]}
    _PROGRAM_node '' || return 1

    # The command path typed so far; flags and their values are skipped.
    for ((i = 2; i < CURRENT; i++)); do
        word=${words[i]}
        if [[ $word == -* ]]; then
            used+=(${word%%=*})
            if [[ $word != *=* && " $_rz_valued " == *" $word "* ]]; then ((i++)); fi
        elif [[ " $_rz_subcommands " == *" $word "* ]]; then
            path_=${path_:+$path_ }$word
            _PROGRAM_node "$path_" || return 1
        else
            return 1
        fi
    done

    # The value of a flag, written after it or after '='.
    if [[ $cur == --*=* ]]; then
        flag=${cur%%=*}
        compset -P '*='
    elif ((CURRENT > 2)) && [[ " $_rz_valued " == *" ${words[CURRENT - 1]} "* ]]; then
        flag=${words[CURRENT - 1]}
    fi
    if [[ -n $flag ]]; then
        [[ " $_rz_valued " == *" $flag "* ]] || return 1
        choices=$(_PROGRAM_choices "$path_" "$flag")
        if [[ -n $choices ]]; then
            compadd -- ${=choices}
        elif [[ " $_rz_paths " == *" $flag "* ]]; then
            _files
        else
            _message "value of $flag"
        fi
        return
    fi

    # A subcommand, or the flags not given yet and not excluded by one given.
    if [[ $cur == -* || -z $_rz_subcommands ]]; then
        for word in ${=_rz_switches} ${=_rz_valued}; do
            ((${used[(Ie)$word]})) && continue
            for pair in ${=_rz_exclusive}; do
                [[ ${pair%%:*} == $word ]] && ((${used[(Ie)${pair#*:}]})) && continue 2
            done
            offer+=($word)
        done
        compadd -- $offer
    else
        _describe -t commands command _rz_described
    fi
}

if [[ $funcstack[1] == _PROGRAM ]]; then
    _PROGRAM "$@"
else
    compdef _PROGRAM PROGRAM
fi
)";

// Each match is replaced left to right and searching resumes after it in the template, so inserted
// text is never rescanned; with "prog", _PROGRAM_node becomes _prog_node and __PROGRAM_path
// becomes __prog_path.
std::string with_program(std::string_view text, const std::string& program) {
    std::string out;
    constexpr std::string_view marker = "PROGRAM";
    std::size_t start = 0;
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, start)) {
        out.append(text.substr(start, at - start)).append(program);
        start = at + marker.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

std::string bash_completion(const Command& root) {
    return "# bash completion for " + root.name + ", generated from its command tree.\n\n" +
           node_functions(root, false) + with_program(kBashMain, root.name);
}

std::string zsh_completion(const Command& root) {
    // A first line of "#compdef name" lets zsh's compinit autoload the file as that program's
    // completion.
    return "#compdef " + root.name + "\n# zsh completion for " + root.name +
           ", generated from its command tree.\n\n" + node_functions(root, true) + with_program(kZshMain, root.name);
}

std::string fish_completion(const Command& root) {
    const std::string program = root.name;
    std::string out = "# fish completion for " + program + ", generated from its command tree.\n\n";
    // __PROGRAM_path keeps every word that does not start with '-' and drops only the separate
    // value word after a flag found in the global valued list. __PROGRAM_at compares the whole
    // path with its argument as one string.
    out += with_program(R"(# The command path typed so far ("plan simulate"); flags and their values are skipped.
function __PROGRAM_path
    set -l words (commandline -opc)
    set -e words[1]
    set -l path
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if string match -q -- '-*' $word
            if not string match -q -- '*=*' $word; and contains -- $word $__PROGRAM_valued
                set skip 1
            end
        else
            set -a path $word
        end
    end
    string join ' ' -- $path
end

# True unless one of the flags named is on the line already; the word just
# before the cursor does not count, since its value is being typed.
function __PROGRAM_fresh
    set -l words (commandline -opc)
    set -e words[1]
    if test (count $words) -gt 0
        set -e words[-1]
    end
    for word in $words
        if contains -- (string replace -r '=.*' '' -- $word) $argv
            return 1
        end
    end
    return 0
end

function __PROGRAM_at
    set -l path (__PROGRAM_path)
    test "$path" = "$argv[1]"
end

)",
                        program);
    // Every flag that takes a value, whatever command it belongs to: enough
    // to skip values while reading the path.
    std::vector<std::string> valued;
    // The list holds long names only, each once, since one global list serves every command path.
    for (const Command* command : all_commands(root)) {
        for (const Flag& flag : command->flags) {
            if (flag.kind == ValueKind::None) continue;
            if (std::find(valued.begin(), valued.end(), flag.long_name) == valued.end()) {
                valued.push_back(flag.long_name);
            }
        }
    }
    out += "set -g __" + program + "_valued " + joined(valued) + "\n\n";
    // -f turns off fish's default file completion for the program, so file names appear only where
    // a path flag adds -F.
    out += "complete -c " + program + " -f\n";
    for (const Command* command : all_commands(root)) {
        // The quoting nests: sh_quote wraps the path argument and fish_quote wraps the whole
        // condition, so for {"plan","simulate"} it reads '__prog_at \'plan simulate\''.
        const std::string at = " -n " + fish_quote("__" + program + "_at " + sh_quote(joined(command->path)));
        for (const Command& sub : command->commands) {
            out += "complete -c " + program + at + " -a " + fish_quote(sub.name) + " -d " +
                   fish_quote(summary(sub.about)) + "\n";
        }
        for (const Flag& flag : command->flags) {
            // Offered until given, or until a flag it excludes is given:
            // each flag is taken once.
            std::string names;
            if (!flag.short_name.empty()) names += " " + flag.short_name;
            if (!flag.long_name.empty()) names += " " + flag.long_name;
            // The flag's own names and the long names it excludes all go to __PROGRAM_fresh, so
            // the flag is hidden once any of them is on the line.
            for (const std::string& other : flag.excludes) names += " " + other;
            out += "complete -c " + program + " -n " +
                   fish_quote("__" + program + "_at " + sh_quote(joined(command->path)) + "; and __" + program +
                              "_fresh" + names);
            // -s and -l take the names without their dashes: "-h" gives -s h and "--input" gives
            // -l input.
            if (!flag.short_name.empty()) out += " -s " + flag.short_name.substr(1);
            if (!flag.long_name.empty()) out += " -l " + flag.long_name.substr(2);
            switch (flag.kind) {
                case ValueKind::None:
                    break;
                case ValueKind::Path:
                    // -r requires a value, and -F brings back file completion for it despite the
                    // earlier -f.
                    out += " -r -F";
                    break;
                case ValueKind::Text:
                    // -x is -r together with -f: a value is required, and no file names are
                    // offered for it.
                    out += " -x";
                    break;
                case ValueKind::Choice:
                    // -a supplies the space-separated choices as the value candidates.
                    out += " -x -a " + fish_quote(joined(flag.choices));
                    break;
            }
            if (!flag.help.empty()) out += " -d " + fish_quote(summary(flag.help));
            out += "\n";
        }
    }
    return out;
}

}  // namespace docgen
