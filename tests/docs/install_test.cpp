// `cmake --install` (what `make install` runs) puts the program, its man
// page, the three completions and the README in their standard places under
// the prefix, inside DESTDIR, and the installed program runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::ScratchDir;

// Collects every non-directory entry under `root` as a path relative to it, so the set comparison
// below catches extra files as well as missing ones.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

TEST(Install, PutsEveryFileInItsStandardPlaceUnderThePrefix) {
    struct Case {
        std::string prefix;
        std::string man;  // where GNUInstallDirs puts manual pages under it
    } const cases[] = {{"/usr/local", "usr/local/share/man"}, {"/usr", "usr/share/man"}, {"/opt/vorel", "opt/vorel/share/man"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // A fresh stage for each prefix keeps one install's files out of the next case's listing.
        const ScratchDir stage;
        const std::string build = vorel_test::from_test_program(VOREL_BUILD_DIR).string();
        // With DESTDIR set, cmake writes each file to the stage joined with the prefixed path, so
        // "/usr" installs land at stage/usr/bin and never touch the real /usr.
        const auto installed = vorel_test::run_shell({"cmake", "--install", build, "--prefix", c.prefix},
                                                     {{"DESTDIR", stage.path().string()}});
        ASSERT_EQ(installed.status, 0) << installed.output;
        // The prefix without its leading slash, so it joins under the stage as a relative path:
        // "/opt/vorel" becomes "opt/vorel".
        const std::string p = c.prefix.substr(1);
        // Exact equality: the install must put down these six files and nothing else.
        EXPECT_EQ(files_under(stage.path()), (std::set<std::string>{
                                                 p + "/bin/razavovivodidi",
                                                 c.man + "/man1/razavovivodidi.1",
                                                 p + "/share/bash-completion/completions/razavovivodidi",
                                                 p + "/share/zsh/vendor-completions/_razavovivodidi",
                                                 p + "/share/fish/vendor_completions.d/razavovivodidi.fish",
                                                 p + "/share/doc/razavovivodidi/README.md",
                                             }));
        // Runs the staged copy rather than the build tree's program, so a broken install fails
        // here.
        const auto version = vorel_test::run_shell({(stage / (p + "/bin/razavovivodidi")).string(), "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.output, "razavovivodidi 0.1.0\n");
    }
}

}  // namespace
