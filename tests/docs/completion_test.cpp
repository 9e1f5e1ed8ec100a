// The generated shell completions, each in its own shell: bash's completion
// function driven the way readline drives it (COMP_WORDS, COMP_CWORD,
// COMPREPLY), fish's own `complete -C`, and zsh's function with the
// completion system's builtins standing in, so what it offers can be read.
// zsh and fish cases skip, saying so, where those shells are not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vorel_test::ScratchDir;

const fs::path kDocs = vorel_test::from_test_program(VOREL_DOCS_DIR);
const std::string kEnvironmentTypes = "compliance-review development production recovery sandbox staging test-fixture";
const std::string kTopLevel =
    "demo-fixtures doctor drift help keygen manifest plan rollback ruleset run target trust";

struct Case {
    std::vector<std::string> words;  // the command line up to the cursor; the last one is being typed
    std::string offered;             // what is offered, sorted, one space between
};

// The words of a case as a shell array literal; scratch paths hold no quotes.
std::string quoted_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += " '" + w + "'";
    return out;
}

// Runs a script in which `offer WORDS...` prints what is offered for them
// as one sorted line; returns those lines.
std::vector<std::string> offered_lines(const vorel_test::ShellResult& result) {
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("offered:")) lines.push_back(line.substr(std::min<std::size_t>(line.size(), 9)));
    }
    return lines;
}

// Each case's "offered:" line against what it should offer.
void expect_offered(const vorel_test::ShellResult& result, const std::vector<Case>& cases) {
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = offered_lines(result);
    ASSERT_EQ(lines.size(), cases.size()) << result.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].offered) << quoted_words(cases[i].words);
    }
}

// Cases every shell must answer the same way. `dir` holds plan-a.json,
// plan-b.json and notes.txt.
std::vector<Case> common_cases(const fs::path& dir) {
    const std::string d = dir.string();
    return {
        {{"razavovivodidi", ""}, kTopLevel},
        {{"razavovivodidi", "plan", "s"}, "simulate"},
        {{"razavovivodidi", "rollback", "plan", "--environment-type", ""}, kEnvironmentTypes},
        {{"razavovivodidi", "rollback", "plan", "--environment-type", "pro"}, "production"},
        {{"razavovivodidi", "plan", "simulate", "--input", d + "/pl"}, d + "/plan-a.json " + d + "/plan-b.json"},
        {{"razavovivodidi", "trust", "list", "--"}, "--help --store"},
        {{"razavovivodidi", "manifest", "sign", "--input", "x.json", "--"}, "--help --out --seed --seed-file"},
        // Of two flags that exclude each other, the second is not offered
        // once the first is given, in either order.
        {{"razavovivodidi", "manifest", "sign", "--seed", "x", "--"}, "--help --input --out"},
        {{"razavovivodidi", "run", "verify", "--pubkey-file", "k", "--"}, "--help --input"},
        {{"razavovivodidi", "no-such-command", ""}, ""},
    };
}

class Completion : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override {
        dir.write("files/plan-a.json", "{}");
        dir.write("files/plan-b.json", "{}");
        dir.write("files/notes.txt", "");
    }
    fs::path files() const { return dir / "files"; }
};

TEST_F(Completion, BashCompletesCommandsFlagsValuesAndPaths) {
    std::vector<Case> cases = common_cases(files());
    // bash makes a word of its own of the '=' in --flag=value.
    cases.push_back({{"razavovivodidi", "rollback", "plan", "--environment-type", "=", "st"}, "staging"});
    cases.push_back({{"razavovivodidi", "rollback", "plan", "--environment-type", "="}, kEnvironmentTypes});
    // No file names where the value is not a path.
    cases.push_back({{"razavovivodidi", "manifest", "sign", "--seed", ""}, ""});
    cases.push_back({{"razavovivodidi", "trust", "list", ""}, "--help --store -h"});

    std::string script = "set -u\ncd '" + files().string() + "'\nsource '" + (kDocs / "razavovivodidi.bash").string() +
                         "'\ncomplete -p razavovivodidi\n"
                         "offer() {\n"
                         "    COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()\n"
                         "    _razavovivodidi\n"
                         "    printf 'offered: %s\\n' \"$(printf '%s\\n' \"${COMPREPLY[@]}\" | sort | xargs)\"\n"
                         "}\n";
    for (const Case& c : cases) script += "offer" + quoted_words(c.words) + "\n";
    const auto result = vorel_test::run_shell({"bash", "--norc", "--noprofile", "-c", script}, {{"LC_ALL", "C"}});
    EXPECT_THAT(result.output, HasSubstr("complete -F _razavovivodidi razavovivodidi\n"));
    expect_offered(result, cases);
}

TEST_F(Completion, FishCompletesCommandsFlagsValuesAndPaths) {
    if (!vorel_test::find_program("fish")) GTEST_SKIP() << "fish is not installed (scripts/install-deps deb)";
    std::vector<Case> cases = common_cases(files());
    cases.push_back({{"razavovivodidi", "rollback", "plan", "--environment-type=st"}, "--environment-type=staging"});
    cases.push_back({{"razavovivodidi", "manifest", "sign", "--seed", ""}, ""});

    std::string script = "source '" + (kDocs / "razavovivodidi.fish").string() + "'\n";
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += (line.empty() ? "" : " ") + w;
        // Only the candidates, not their descriptions.
        script += "printf 'offered: %s\\n' (string join -- ' ' (complete -C'" + line +
                  "' | string replace -r '\\t.*' '' | sort))\n";
    }
    const auto result =
        vorel_test::run_shell({"fish", "--no-config", "-c", script}, {{"HOME", dir.path().string()}, {"LC_ALL", "C"}});
    expect_offered(result, cases);
}

TEST_F(Completion, ZshRegistersItselfAndCompletesCommandsFlagsValuesAndPaths) {
    if (!vorel_test::find_program("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/install-deps deb)";
    std::vector<Case> cases = common_cases(files());
    cases.push_back({{"razavovivodidi", "rollback", "plan", "--environment-type=st"}, "staging"});
    cases.push_back({{"razavovivodidi", "manifest", "sign", "--seed", ""}, "(a value of --seed)"});

    // The completion system itself finds the function in the directory the
    // package installs it to, by its #compdef line.
    const auto registered = vorel_test::run_shell(
        {"zsh", "-f", "-c",
         "fpath=('" + kDocs.string() +
             "' $fpath); autoload -Uz compinit; compinit -u -d '" + (dir / "zcompdump").string() +
             "'; print -r -- \"registered: $_comps[razavovivodidi]\""},
        {{"HOME", dir.path().string()}, {"LC_ALL", "C"}});
    EXPECT_THAT(registered.output, HasSubstr("registered: _razavovivodidi\n"));

    // What the function offers, with the completion builtins replaced by
    // functions that print what they are given (zsh filters by the typed
    // prefix itself; so does `offer`).
    std::string script = R"zsh(
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@"; }
_describe() { local name=$4; print -rl -- ${${(P)name}%%:*}; }
_files() { print -rl -- ${PREFIX}*(N); }
_message() { print -r -- "(a value of ${flag})"; }
compset() { PREFIX=${PREFIX#*=}; }
compdef() { print -r -- "compdef $*"; }
cd ')zsh" + files().string() +
                         "'\nsource '" + (kDocs / "_razavovivodidi").string() + R"zsh('
offer() {
    local -a words; words=("$@"); local CURRENT=${#words} PREFIX=${words[-1]}
    local -a got; got=(${(f)"$(_razavovivodidi)"})
    local p=${PREFIX#--*=}
    [[ $PREFIX == --*=* ]] || p=$PREFIX
    got=(${(o)${(M)got:#${p}*}})
    print -r -- "offered: ${(j: :)got}"
}
)zsh";
    for (const Case& c : cases) script += "offer" + quoted_words(c.words) + "\n";
    const auto result = vorel_test::run_shell({"zsh", "-f", "-c", script}, {{"HOME", dir.path().string()}, {"LC_ALL", "C"}});
    EXPECT_THAT(result.output, HasSubstr("compdef _razavovivodidi razavovivodidi\n"));
    expect_offered(result, cases);
}

}  // namespace
