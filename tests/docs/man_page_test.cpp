// razavovivodidi(1), as the build generates it: man renders it without a
// warning and with every section, and it says everything the command tree
// (the one `--help` prints) says: every command's about text, every flag
// with its value name, help text and environment variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"
#include "cli.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kPage = vorel_test::from_test_program(VOREL_DOCS_DIR) / "razavovivodidi.1";

// The page as an operator reads it, as plain UTF-8 text, in lines of up to `width`.
vorel_test::ShellResult render(int width) {
    return vorel_test::run_shell({"man", "--warnings", "-l", kPage.string()},
                                 {{"MANWIDTH", std::to_string(width)},
                                  {"MANPAGER", "cat"},
                                  {"PAGER", "cat"},
                                  {"LANG", "C.UTF-8"},
                                  {"LC_ALL", "C.UTF-8"},
                                  {"MAN_KEEP_FORMATTING", std::nullopt}});
}

// Runs of white space as one space, so a text wrapped over lines still reads as one.
std::string squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

class ManPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vorel_test::find_program("man")) GTEST_SKIP() << "man is not installed (scripts/install-deps test)";
    }
};

TEST_F(ManPage, RendersWithoutWarningsAndWithEverySectionInOrder) {
    const auto page = render(80);
    ASSERT_EQ(page.status, 0) << page.output;
    EXPECT_THAT(page.output, ::testing::Not(HasSubstr("warning"))) << page.output;
    std::size_t at = 0;
    for (const std::string heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "ENVIRONMENT",
                                      "FILES", "SECURITY", "EXAMPLES"}) {
        const auto found = page.output.find("\n" + heading + "\n", at);
        EXPECT_NE(found, std::string::npos) << heading << " missing or out of order";
        if (found != std::string::npos) at = found;
    }
    EXPECT_THAT(squeezed(page.output), HasSubstr("razavovivodidi - VorelDeploy \u2014 declarative, typed deployment "
                                                 "orchestration. No shell steps, ever."));
}

TEST_F(ManPage, SaysWhatTheCommandTreeSays) {
    const auto page = render(200);
    ASSERT_EQ(page.status, 0) << page.output;
    const std::string text = squeezed(page.output);

    int commands = 0, flags = 0;
    std::function<void(CLI::App&, const std::string&)> check = [&](CLI::App& app, const std::string& path) {
        ++commands;
        SCOPED_TRACE(path);
        if (!app.get_prefix_command()) {
            EXPECT_THAT(text, HasSubstr(squeezed(app.get_description())));
            if (!path.empty()) {
                EXPECT_THAT(text, HasSubstr("razavovivodidi " + path));
            }
        }
        for (CLI::Option* option : app.get_options(std::function<bool(CLI::Option*)>{})) {
            ++flags;
            const std::string name = "--" + option->get_lnames().front();
            SCOPED_TRACE(name);
            const std::string type = option->get_type_name();
            const std::string value = type.substr(0, type.find(':'));
            EXPECT_THAT(text, HasSubstr(value.empty() ? name : name + " " + value));
            EXPECT_THAT(text, HasSubstr(squeezed(option->get_description())));
            if (!option->get_envname().empty()) {
                EXPECT_THAT(text, HasSubstr(option->get_envname()));
            }
        }
        for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>{})) {
            check(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name());
        }
    };
    razavovivodidi::cli::with_command_tree([&](CLI::App& app) { check(app, ""); });
    EXPECT_GT(commands, 20);
    EXPECT_GT(flags, 60);

    // The seven environment types, each as the command line spells it.
    EXPECT_THAT(text, HasSubstr("One of: development, sandbox, staging, production, recovery, compliance-review, "
                                "test-fixture."));
}

// The same page, whichever way it was asked for: the --version line is the
// program's own, so a page from an older build cannot pass for this one.
TEST_F(ManPage, CarriesTheProgramsVersion) {
    const auto version = vorel_test::run_cli({"--version"});
    ASSERT_EQ(version.status, 0);
    const auto page = render(80);
    std::string line = version.out.substr(0, version.out.find('\n'));
    EXPECT_THAT(page.output, HasSubstr(line));
}

}  // namespace
