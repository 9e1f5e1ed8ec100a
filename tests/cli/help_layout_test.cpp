// Help that reads well: laid out for the terminal's width without breaking a
// word, the exit statuses and an example at the end of the top level, and a
// mistyped command or flag answered with the nearest valid one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/terminal.hpp"
#include "cli.hpp"
#include "suggestions.hpp"

namespace {

using namespace razavovivodidi::cli;
using testing::HasSubstr;
using testing::Not;

// Splits on '\n' with getline, so a trailing newline adds no empty last entry, but a blank line
// inside the text stays as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits on any run of whitespace, so two word lists compare equal however the text was wrapped or
// indented; the layout test relies on this to compare a narrow help with an unbounded one.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Counts UTF-8 code points, not bytes: every byte except a continuation byte (top bits 10) adds
// one, so a three-byte em dash counts as one column. Characters two cells wide are still counted
// as one.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Lines wider than `width` that hold more than one word: a layout fault.
std::vector<std::string> overlong_lines(const std::string& help, std::size_t width) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(help)) {
        // A line holding a single word may pass the width, because the only way to fit it would be
        // to split the word.
        if (columns(line) > width && words_of(line).size() > 1) found.push_back(line);
    }
    return found;
}

// The help of every level of the command tree, as `--help` asks for it.
std::vector<std::vector<std::string>> every_help_command_line() {
    std::vector<std::vector<std::string>> lines;
    // Only names are copied out of the tree, as strings, so the returned paths do not point into
    // the App objects.
    with_command_tree([&](CLI::App& root) {
        // A lambda cannot name itself, so the recursive walk receives itself as `self`; `path` is
        // taken by value so each branch extends its own copy.
        const auto walk = [&](const auto& self, const CLI::App& app, std::vector<std::string> path) -> void {
            lines.push_back(path);
            lines.back().push_back("--help");
            for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
                // The skip comes before any recursion, so the prefix command gets no `--help` line
                // of its own and nothing under it is walked.
                if (sub->get_prefix_command()) continue;  // `help`
                auto deeper = path;
                deeper.push_back(sub->get_name());
                self(self, *sub, deeper);
            }
        };
        // The root path is empty, so the first entry is just {"--help"}; a leaf gives, for
        // example, {"plan", "parse", "--help"}.
        walk(walk, root, {});
    });
    return lines;
}

std::string help_at(const std::vector<std::string>& args, std::size_t width) {
    // argv[0] is the program name, as in a real argc/argv pair; the c_str pointers stay valid
    // because `args` outlives the call.
    std::vector<const char*> argv{"razavovivodidi"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    // The width is passed explicitly, so the output does not depend on the terminal the test
    // happens to run in.
    const auto result = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, width);
    // Asking for help must end the parse with an int result and leave the error stream empty; the
    // help text itself is read from `out`.
    EXPECT_TRUE(std::holds_alternative<int>(result));
    EXPECT_EQ(err.str(), "");
    return out.str();
}

TEST(HelpLayout, EveryLevelFitsItsWidthAndKeepsEveryWordInOrder) {
    const auto command_lines = every_help_command_line();
    // A floor on the count, so a walk that found too few levels cannot pass the loop below with
    // little or nothing checked.
    ASSERT_GE(command_lines.size(), 26u);  // the program, its groups and its leaves
    for (const auto& args : command_lines) {
        // 100000 columns is wide enough that nothing wraps, giving the reference word sequence
        // each narrower layout must reproduce.
        const std::string unbounded = help_at(args, 100000);
        for (const std::size_t width : {40u, 60u, 80u, 132u}) {
            const std::string help = help_at(args, width);
            // Only the first argument is named, so leaves of one group share a label and the width
            // tells the cases apart.
            const std::string where = args.front() + " at " + std::to_string(width) + " columns";
            EXPECT_THAT(overlong_lines(help, width), testing::IsEmpty()) << where;
            // Equal word lists show that wrapping only moved whitespace: no word was dropped,
            // split, duplicated or reordered.
            EXPECT_EQ(words_of(help), words_of(unbounded)) << where;
        }
    }
}

TEST(HelpLayout, AWideTerminalKeepsEachHelpTextOnOneLine) {
    const std::string help = help_at({"plan", "simulate", "--help"}, 1000);
    // The flag, its value and REQUIRED take 40 columns, past the description column at 30, so the
    // description starts on the next line at column 30; at 1000 columns it is never wrapped.
    EXPECT_THAT(help, HasSubstr("  --policy-input <POLICY_INPUT> REQUIRED\n"
                                "                              Caller-supplied request fields "
                                "(tenant/workspace/resource/actor/facts/context) — deliberately NOT the whole "
                                "`PolicyInput`. `action` is filled in from "
                                "`voreldeploy_contracts::promote_deployment_action()`, never read from this file\n"));
    EXPECT_THAT(help, HasSubstr("Usage: razavovivodidi plan simulate --input <INPUT> --manifest <MANIFEST> --pubkey "
                                "<PUBKEY> --policy-input <POLICY_INPUT> [OPTIONS]\n"));
}

TEST(HelpLayout, EightyColumnsWrapUnderTheNamesAndKeepFlagsWithTheirValues) {
    const std::string help = help_at({"--help"}, 80);
    // A wrapped description continues at column 30, under where descriptions start: the second
    // line is 30 + 48 = 78 columns, and its next word would pass 80.
    EXPECT_THAT(help, HasSubstr("  keygen                      Generate a fresh Ed25519 signing keypair.\n"
                                "                              Test/demo use only — a real deployment key lives\n"));
    const std::string simulate = help_at({"plan", "simulate", "--help"}, 80);
    // The first line ends at 73 columns because adding ` --pubkey` would reach 82; the break falls
    // between flags, never between a flag and its value, and the rest is indented seven spaces to
    // sit after "Usage: ".
    EXPECT_THAT(simulate, HasSubstr("Usage: razavovivodidi plan simulate --input <INPUT> --manifest <MANIFEST>\n"
                                    "       --pubkey <PUBKEY> --policy-input <POLICY_INPUT> [OPTIONS]\n"));
    // A word too wide to sit beside the names puts every description of the
    // page on the lines below its name.
    EXPECT_THAT(simulate, HasSubstr("  --policy-service-scope <POLICY_SERVICE_SCOPE>\n"
                                    "      (Env:VORELDEPLOY_POLICY_SERVICE_SCOPE)\n"
                                    "          The scope this deployment's ruleset is assigned under on the\n"));
}

TEST(HelpLayout, TheTopLevelEndsWithTheExitStatusesAndAnExample) {
    const std::string help = help_at({"--help"}, 80);
    // Each landmark is found with find, and the EXPECT_LT chain below requires this order: rule
    // sentence, status heading, statuses 1 and 2, then the example; a leading "\n" ties a match to
    // the start of a line.
    const auto rule = help.find("a flag given twice is a usage error.\n");
    const auto statuses = help.find("\nExit status:\n  0  The command completed");
    const auto one = help.find("\n  1  The command returned an error");
    const auto two = help.find("\n  2  The command line itself was wrong");
    const auto example = help.find("\nExample:\n  razavovivodidi demo-fixtures --out-dir demo\n"
                                   "  razavovivodidi plan parse --input demo/plan-sandbox.json\n");
    ASSERT_NE(rule, std::string::npos);
    ASSERT_NE(statuses, std::string::npos);
    ASSERT_NE(example, std::string::npos);
    EXPECT_LT(rule, statuses);
    EXPECT_LT(statuses, one);
    EXPECT_LT(one, two);
    EXPECT_LT(two, example);
    // The example must be the very last thing printed.
    EXPECT_TRUE(help.ends_with("demo/plan-sandbox.json\n"));
    // Only the top level.
    EXPECT_THAT(help_at({"plan", "--help"}, 80), Not(HasSubstr("Exit status:")));
    EXPECT_THAT(help_at({"plan", "parse", "--help"}, 80), Not(HasSubstr("Example:")));
}

// The example runs as shown.
TEST(HelpLayout, TheExampleRuns) {
    // Runs the example's two commands with `demo` placed under the scratch directory, so the test
    // does not write to the working directory.
    const vorel_test::ScratchDir dir;
    const std::string demo = (dir / "demo").string();
    const auto fixtures = vorel_test::run_cli({"demo-fixtures", "--out-dir", demo});
    // ASSERT, not EXPECT, because the second command reads the file the first one writes.
    ASSERT_EQ(fixtures.status, 0) << fixtures.err;
    const auto parsed = vorel_test::run_cli({"plan", "parse", "--input", demo + "/plan-sandbox.json"});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
}

// ----------------------------------------------------------- the terminal

struct WidthCase {
    std::string name;
    vorel_test::TerminalSetup setup;
    std::size_t width;  // the help is laid out for
};
// Lets gtest label a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class HelpWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(HelpWidth, FollowsTheTerminalStandardOutputIsOn) {
    const WidthCase& c = GetParam();
    // The real program chooses the width from the terminal setup, and its output is compared byte
    // for byte with help_at at the expected width, so only the chosen width is under test.
    const auto result = vorel_test::run_in_terminal({"rollback", "approve", "--help"}, c.setup);
    EXPECT_EQ(result.status, 0);
    // When standard output is the terminal, the help is read from the terminal capture rather than
    // the plain output stream.
    const std::string& help = c.setup.out ? result.terminal : result.out;
    EXPECT_EQ(help, help_at({"rollback", "approve", "--help"}, c.width));
}

// Across these cases, a numeric COLUMNS overrides the window size, a non-numeric one is ignored,
// and when only standard error is a terminal the width falls back to 80 even with COLUMNS set.
INSTANTIATE_TEST_SUITE_P(
    Terminals, HelpWidth,
    testing::Values(
        WidthCase{"WindowSize", {.out = true, .columns = 100}, 100},
        WidthCase{"NarrowWindow", {.out = true, .columns = 50}, 50},
        WidthCase{"ColumnsVariableWins", {.out = true, .columns = 100, .env = {{"COLUMNS", "60"}}}, 60},
        WidthCase{"UnusableColumnsVariable", {.out = true, .columns = 100, .env = {{"COLUMNS", "wide"}}}, 100},
        WidthCase{"NotATerminal", {.err = true, .columns = 100, .env = {{"COLUMNS", "60"}}}, 80}),
    [](const testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

// ------------------------------------------------------------ suggestions

TEST(Suggestions, EditDistanceCountsEachEditOnce) {
    // An adjacent swap counts as one edit; "ca" to "abc" is 3, not 2, because a swapped pair is
    // not edited again afterwards.
    const std::vector<std::tuple<std::string, std::string, std::size_t>> cases{
        {"", "", 0},           {"plan", "plan", 0},       {"", "run", 3},         {"parse", "parsee", 1},
        {"input", "inptu", 1},  // two neighbours swapped
        {"simulate", "simluate", 1}, {"drift", "draft", 1}, {"kitten", "sitting", 3}, {"ca", "abc", 3},
    };
    // Each pair is checked in both orders, so the distance must be symmetric.
    for (const auto& [a, b, distance] : cases) {
        EXPECT_EQ(edit_distance(a, b), distance) << a << " / " << b;
        EXPECT_EQ(edit_distance(b, a), distance) << b << " / " << a;
    }
}

TEST(Suggestions, OnlyANearEnoughNameIsSuggested) {
    const std::vector<std::string> names{"keygen", "plan", "run", "rollback", "drift", "--policy-service-url",
                                         "--policy-service-scope"};
    // The allowed distance grows with length: "--policy-servce-scop" is two edits from a
    // 22-character name and is accepted, while "r", also two edits from "run", is rejected.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"pln", "plan"},
        {"rnu", "run"},
        {"rollbak", "rollback"},
        {"--policy-servce-scop", "--policy-service-scope"},  // further, but a third of a long name
        {"--policy-service-ur", "--policy-service-url"},
        {"plan", std::nullopt},  // already valid
        {"r", std::nullopt},     // nothing of it is left
        {"xyz", std::nullopt},
        {"frobnicate", std::nullopt},
        {"rollout", std::nullopt},
    };
    // An empty result means no name is close enough, or the typed word is already one of the
    // names.
    for (const auto& [typed, expected] : cases) EXPECT_EQ(nearest_name(typed, names), expected) << typed;
}

struct MistypeCase {
    std::string name;
    std::vector<std::string> args;
    std::string error_line;  // the whole first line on standard error
};
void PrintTo(const MistypeCase& c, std::ostream* os) { *os << c.name; }

class Mistyped : public testing::TestWithParam<MistypeCase> {};

TEST_P(Mistyped, IsAUsageErrorNamingWhatWasMeant) {
    const auto result = vorel_test::run_cli(GetParam().args);
    // 2 is the usage-error status that the top-level help lists for a wrong command line.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // Compares the first line including its newline; if there is no newline, npos + 1 wraps to 0,
    // the substring is empty and the check fails.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), GetParam().error_line);
    // The error is followed by a blank line and then a usage line.
    EXPECT_THAT(result.err, HasSubstr("\n\nUsage: razavovivodidi"));
}

// The suggestion names the full path, such as `plan parse`, and a flag written with `=value` is
// reported by name alone; a flag from another level gets no suggestion, and a missing flag's error
// names an environment variable only when the flag has one.
INSTANTIATE_TEST_SUITE_P(
    CommandsAndFlags, Mistyped,
    testing::Values(
        MistypeCase{"Subcommand", {"plan", "parsee", "--input", "p"},
                    "error: unrecognized subcommand 'parsee'; did you mean `plan parse`?\n"},
        MistypeCase{"TopLevelCommand", {"rollbak"},
                    "error: unrecognized subcommand 'rollbak'; did you mean `rollback`?\n"},
        MistypeCase{"HelpCommandOperand", {"help", "rollback", "exectue"},
                    "error: unrecognized subcommand 'exectue'; did you mean `rollback execute`?\n"},
        MistypeCase{"Flag", {"plan", "parse", "--inptu", "p"},
                    "error: unexpected argument '--inptu'; did you mean `--input`?\n"},
        MistypeCase{"FlagWithValue", {"plan", "parse", "--input=p", "--Input=q"},
                    "error: unexpected argument '--Input'; did you mean `--input`?\n"},
        MistypeCase{"TopLevelFlag", {"--verison"},
                    "error: unexpected argument '--verison'; did you mean `--version`?\n"},
        MistypeCase{"NothingNear", {"frobnicate"}, "error: unrecognized subcommand 'frobnicate'\n"},
        // The value may be a secret given to the wrong command; the runner
        // fails the test if the seed shows up anywhere.
        MistypeCase{"SecretValueOfAFlagTheCommandLacks",
                    {"plan", "simulate", "--seed=9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"},
                    "error: unexpected argument '--seed'\n"},
        MistypeCase{"FlagOfAnotherLevel", {"plan", "-V"}, "error: unexpected argument '-V'\n"},
        MistypeCase{"Positional", {"plan", "parse", "--input", "a", "parse"}, "error: unexpected argument 'parse'\n"},
        MistypeCase{"MissingFlagWithVariable", {"ruleset", "keygen", "--out", "k"},
                    "error: --passphrase is required (or set VORELDEPLOY_RULESET_PASSPHRASE)\n"},
        MistypeCase{"MissingFlagWithoutVariable", {"trust", "list"}, "error: --store is required\n"}),
    [](const testing::TestParamInfo<MistypeCase>& info) { return info.param.name; });

}  // namespace
