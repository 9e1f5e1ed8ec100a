// The README runs as written. Every ```sh and ```console block is run, in
// the order of the document, in one bash session (set -euo pipefail) inside
// a scratch directory that holds a link `examples` to the checkout's
// examples/, with the built razavovivodidi and vorel-policy-stub first on
// PATH. In a ```console block a line starting "$ " is a command (continued
// on the next line while it ends in a backslash) and the lines up to the
// next command are what it prints, standard output and standard error
// together: a line that is just "..." stands for any number of lines, and
// within a line "...", "…" and an <angle-bracketed placeholder> stand for
// any text. A command that shows an "error:" line must fail; every other
// command must succeed. Blocks of any other kind are not run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::ScratchDir;
using vorel_test::slurp;

struct Block {
    std::string kind;  // the fence's info string: "sh", "console", "json", ""
    std::string text;
    int line = 0;  // of the opening fence
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<Block> fenced_blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    const auto lines = lines_of(markdown);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("```")) continue;
        Block block{lines[i].substr(3), {}, static_cast<int>(i + 1)};
        for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) block.text += lines[i] + "\n";
        blocks.push_back(std::move(block));
    }
    return blocks;
}

struct ConsoleCommand {
    std::string command;
    std::vector<std::string> expected;
    int line = 0;
};

std::vector<ConsoleCommand> console_commands(const Block& block) {
    std::vector<ConsoleCommand> commands;
    const auto lines = lines_of(block.text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int line = block.line + 1 + static_cast<int>(i);
        if (lines[i].starts_with("$ ")) {
            ConsoleCommand command{lines[i].substr(2), {}, line};
            while (command.command.ends_with("\\") && i + 1 < lines.size()) command.command += "\n" + lines[++i];
            commands.push_back(std::move(command));
        } else if (!commands.empty()) {
            commands.back().expected.push_back(lines[i]);
        } else {
            ADD_FAILURE() << "README line " << line << ": a console block must start with a \"$ \" command";
        }
    }
    return commands;
}

// One line against its pattern: "...", "…" and <placeholder> match any text.
bool line_matches(const std::string& pattern, const std::string& line) {
    static const std::regex wildcard(R"(\.\.\.|…|<[^<>]+>)");
    std::string expression;
    std::size_t start = 0;
    for (std::sregex_iterator it(pattern.begin(), pattern.end(), wildcard), end; it != end; ++it) {
        const std::string literal = pattern.substr(start, static_cast<std::size_t>(it->position()) - start);
        expression += std::regex_replace(literal, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ".*";
        start = static_cast<std::size_t>(it->position() + it->length());
    }
    expression += std::regex_replace(pattern.substr(start), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    return std::regex_match(line, std::regex(expression));
}

// The output against the expected lines; a "..." line matches any number of lines.
bool output_matches(const std::vector<std::string>& expected, std::size_t e, const std::vector<std::string>& actual,
                    std::size_t a) {
    if (e == expected.size()) return a == actual.size();
    if (expected[e] == "...") {
        for (std::size_t skip = a; skip <= actual.size(); ++skip) {
            if (output_matches(expected, e + 1, actual, skip)) return true;
        }
        return false;
    }
    return a < actual.size() && line_matches(expected[e], actual[a]) && output_matches(expected, e + 1, actual, a + 1);
}

TEST(ReadmeConvention, PatternsMatchWhatTheySay) {
    EXPECT_TRUE(line_matches("seed:   <64 hex digits>", "seed:   0a1b"));
    EXPECT_TRUE(line_matches("run 7c0e… started (3 steps)", "run 7c0e-aa started (3 steps)"));
    EXPECT_TRUE(line_matches("a ... b", "a x y b"));
    EXPECT_FALSE(line_matches("run … started (3 steps)", "run x started (4 steps)"));
    EXPECT_FALSE(line_matches("(1.5)", "(105)"));  // the rest is literal
    EXPECT_TRUE(output_matches({"{", "...", "}"}, 0, {"{", "a", "b", "}"}, 0));
    EXPECT_TRUE(output_matches({"{", "...", "}"}, 0, {"{", "}"}, 0));
    EXPECT_FALSE(output_matches({"{", "}"}, 0, {"{", "a", "}"}, 0));
    EXPECT_FALSE(output_matches({"a"}, 0, {"a", "b"}, 0));
}

TEST(Readme, EveryShownCommandRunsAsWritten) {
    const std::string readme = slurp(vorel_test::source_dir() / "README.md");
    ASSERT_FALSE(readme.empty());
    const ScratchDir work;
    const ScratchDir records;  // the commands and what they printed, outside the directory they work in
    fs::create_directory_symlink(vorel_test::source_dir() / "examples", work / "examples");

    struct Shown {
        ConsoleCommand command;
        std::size_t index;
    };
    std::vector<Shown> shown;
    std::string script = "set -euo pipefail\ncd " + work.path().string() +
                         "\n"
                         "__readme_at() { printf '%s' \"$1\" >" +
                         (records / "at").string() +
                         "; }\n"
                         "__readme_run() {\n"
                         "    local status=0\n"
                         "    { eval \"$(cat " +
                         records.path().string() + "/command.$1)\"; } >" + records.path().string() +
                         "/output.$1 2>&1 || status=$?\n"
                         "    printf '%s' \"$status\" >" +
                         records.path().string() + "/status.$1\n}\n";
    int run_blocks = 0;
    for (const Block& block : fenced_blocks(readme)) {
        if (block.kind == "sh") {
            ++run_blocks;
            script += "__readme_at " + std::to_string(block.line) + "\n" + block.text;
        } else if (block.kind == "console") {
            ++run_blocks;
            for (ConsoleCommand& command : console_commands(block)) {
                const std::size_t index = shown.size();
                std::ofstream(records / ("command." + std::to_string(index))) << command.command;
                script += "__readme_at " + std::to_string(command.line) + "\n__readme_run " + std::to_string(index) +
                          "\n";
                shown.push_back({std::move(command), index});
            }
        }
    }
    ASSERT_GT(run_blocks, 10) << "the README has lost its examples";
    script += "__readme_at end\n";
    std::ofstream(records / "readme.sh") << script;

    const std::string path = vorel_test::cli_path().parent_path().string() + ":" +
                             vorel_test::from_test_program(VOREL_POLICY_STUB_PATH).parent_path().string() + ":" +
                             (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const auto result = vorel_test::run_shell({"bash", (records / "readme.sh").string()},
                                              {{"PATH", path},
                                               {"http_proxy", std::nullopt},
                                               {"https_proxy", std::nullopt},
                                               {"HTTP_PROXY", std::nullopt},
                                               {"HTTPS_PROXY", std::nullopt},
                                               {"ALL_PROXY", std::nullopt},
                                               {"all_proxy", std::nullopt}});
    const std::string at = slurp(records / "at");
    ASSERT_EQ(result.status, 0) << "the README block or command at line " << at << " failed:\n" << result.output;
    ASSERT_EQ(at, "end");

    for (const Shown& s : shown) {
        const std::string output = slurp(records / ("output." + std::to_string(s.index)));
        const int status = std::stoi(slurp(records / ("status." + std::to_string(s.index))));
        const bool shows_error = std::ranges::any_of(
            s.command.expected, [](const std::string& line) { return line.starts_with("error:"); });
        SCOPED_TRACE("README line " + std::to_string(s.command.line) + ": $ " + s.command.command);
        if (shows_error) {
            EXPECT_NE(status, 0) << output;
        } else {
            EXPECT_EQ(status, 0) << output;
        }
        EXPECT_TRUE(output_matches(s.command.expected, 0, lines_of(output), 0))
            << "printed:\n" << output;
    }
}

// The numbered list of what `make demo` shows is the walkthrough's sections,
// in order: each item opens with the section's title in bold.
TEST(Readme, ListsTheWalkthroughSectionsInOrder) {
    const std::string script = slurp(vorel_test::source_dir() / "examples/walkthrough.sh");
    const std::string readme = slurp(vorel_test::source_dir() / "README.md");
    std::vector<std::string> sections;
    const std::regex section(R"re(\nsection "(\d+)\. ([^"]+)")re");
    for (std::sregex_iterator it(script.begin(), script.end(), section), end; it != end; ++it) {
        sections.push_back((*it)[1].str() + ". **" + (*it)[2].str() + "**");
    }
    ASSERT_GE(sections.size(), 5u);

    const auto from = readme.find("## What `make demo` shows");
    const auto to = readme.find("\n## ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::vector<std::string> listed;
    const std::string part = readme.substr(from, to - from);
    const std::regex item(R"(\n(\d+\. \*\*[^*]+\*\*))");
    for (std::sregex_iterator it(part.begin(), part.end(), item), end; it != end; ++it) listed.push_back((*it)[1]);
    EXPECT_EQ(listed, sections);
}

}  // namespace
