/*
 * Tests the document helpers write_file and read_text_file directly, then checks the 64 MiB input
 * bound through the built program's plan parse command. write_file is checked for creating parents
 * and for replacing whole files while keeping permission bits and leaving no temporary. Further
 * checks cover an explicit or umask-derived mode, following symlinks, writing devices in place and
 * reporting system errors. read_text_file is checked for OS errors and UTF-8 validation. The bound
 * tests feed an oversize file, an endless device and an endless pipe, comparing each run's peak
 * resident memory with the first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>

#include "../support/run_cli.hpp"
#include "document_io.hpp"

namespace razavovivodidi {
namespace {

namespace fs = std::filesystem;
using vorel_test::CliProcess;
using vorel_test::CliResult;
using vorel_test::ScratchDir;
using vorel_test::slurp;

// Returns the permission bits together with setuid, setgid and sticky.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(WriteFile, CreatesMissingParentsAndWritesExactBytes) {
    ScratchDir dir;
    const fs::path path = dir / "a/b/doc.json";
    ASSERT_TRUE(write_file(path, "{}"));
    EXPECT_EQ(slurp(path), "{}");
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
}

TEST(WriteFile, ReplacesAWholeFileAndLeavesNoTemporaryBehind) {
    ScratchDir dir;
    // 10000 bytes replaced by 5: no tail of the old content may remain, as it would after an
    // in-place overwrite without truncation.
    const fs::path path = dir.write("doc.json", std::string(10000, 'x'));
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(write_file(path, "short"));
    EXPECT_EQ(slurp(path), "short");
    EXPECT_EQ(mode_of(path), 0640u) << "a replaced file keeps its permission bits";
    // Only doc.json is left in the directory, so no temporary file survived the replacement.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(WriteFile, ExplicitModeAndDefaultMode) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir / "secret.json", "{}", 0600));
    EXPECT_EQ(mode_of(dir / "secret.json"), 0600u);
    // umask can only be read by setting it, so it is set to 0 and immediately restored.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(write_file(dir / "plain.json", "{}"));
    // With a typical umask of 022 this is 0644.
    EXPECT_EQ(mode_of(dir / "plain.json"), 0666u & ~mask);
}

TEST(WriteFile, FollowsASymlinkAndReplacesWhatItPointsTo) {
    ScratchDir dir;
    const fs::path real = dir.write("real/target.json", "old");
    const fs::path link = dir / "link.json";
    // A relative link target is resolved from the link's own directory, here dir.
    fs::create_symlink("real/target.json", link);
    ASSERT_TRUE(write_file(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(real), "new");
    // A dangling link is followed too: the file appears where it points.
    fs::create_symlink("missing.json", dir / "dangling.json");
    ASSERT_TRUE(write_file(dir / "dangling.json", "made"));
    EXPECT_EQ(slurp(dir / "missing.json"), "made");
}

TEST(WriteFile, NonRegularTargetsAreWrittenInPlace) {
    // The path stays a character device: the write goes into it instead of replacing it.
    ASSERT_TRUE(write_file("/dev/null", "anything"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(WriteFile, FailuresUseTheSystemsWords) {
    ScratchDir dir;
    dir.write("file", "x");
    // The parent cannot be created: the system error alone, without a prefix.
    auto parent = write_file(dir / "file/child/doc.json", "{}");
    ASSERT_FALSE(parent);
    // Failing to create a parent yields the bare system text. Failing on the target itself adds
    // the "writing <path>" prefix, as below.
    EXPECT_EQ(parent.error(), "Not a directory (os error 20)");
    // The target is a directory.
    fs::create_directories(dir / "adir");
    auto onto_dir = write_file(dir / "adir", "{}");
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error(), "writing " + (dir / "adir").string() + ": Is a directory (os error 21)");
}

TEST(ReadTextFile, ReportsOsErrorsAndNonUtf8) {
    ScratchDir dir;
    const fs::path missing = dir / "missing.json";
    EXPECT_EQ(read_text_file(missing).error(),
              "reading " + missing.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(read_text_file(dir.path()).error(), "reading " + dir.path().string() + ": Is a directory (os error 21)");
    // A lone 0xE9 byte is not valid UTF-8. The same letter encoded as 0xC3 0xA9 below is valid and
    // reads back unchanged.
    const fs::path latin1 = dir.write("latin1.json", "\"caf\xE9\"");
    EXPECT_EQ(read_text_file(latin1).error(), "reading " + latin1.string() + ": stream did not contain valid UTF-8");
    const fs::path good = dir.write("good.json", "\"caf\xC3\xA9\"");
    EXPECT_EQ(*read_text_file(good), "\"caf\xC3\xA9\"");
}

// ------------------------------------------------- reading is bounded, end to end

constexpr std::uintmax_t kBound = std::uintmax_t{64} << 20;

// The most memory reading a document may add to the program's own: the
// bound and a little (in the sanitizer build, the buffers outgrown on the
// way to it stay held in its quarantine).
long memory_allowed_kib() {
#if defined(__SANITIZE_ADDRESS__)
    // 160 MiB (163840 KiB) under AddressSanitizer: twice the bound plus 32 MiB.
    return (2 * 64 + 32) * 1024;
#else
    // 80 MiB (81920 KiB): the 64 MiB bound plus 16 MiB.
    return (64 + 16) * 1024;
#endif
}

// `plan parse` with its input given by the shell as `<(COMMAND)`: a pipe.
CliResult parse_from_process_substitution(const std::string& command) {
    // bash replaces <($SOURCE) with a /dev/fd/N path to a pipe fed by the unquoted, word-split
    // command in SOURCE.
    return CliProcess({"plan", "parse", "--input"}, {{"SOURCE", command}},
                      {"/bin/bash", "-c", "exec \"$0\" \"$@\" <($SOURCE)"})
        .wait();
}

TEST(DocumentBound, MoreThan64MiBOfAnyKindOfInputIsOneErrorLineInBoundedMemory) {
    ScratchDir dir;
    const fs::path over = dir / "over.json";
    std::ofstream(over).close();
    // resize_file makes a kBound + 1 byte file without writing data, so the oversize input takes
    // no time to create.
    fs::resize_file(over, kBound + 1);
    const std::string too_large = ": file is larger than the 64 MiB limit for a document\n";

    struct Case {
        std::string name;
        std::function<CliResult()> run;
        std::string error;  // a pattern
    } const cases[] = {
        // Refused from its size before a byte is read: the program's own
        // memory, which the others are measured against.
        {"a file one byte over", [&] { return vorel_test::run_cli({"plan", "parse", "--input", over.string()}); },
         "error: reading " + over.string() + too_large},
        {"an endless device", [] { return vorel_test::run_cli({"plan", "parse", "--input", "/dev/zero"}); },
         "error: reading /dev/zero" + too_large},
        {"a pipe that never ends", [] { return parse_from_process_substitution("cat /dev/zero"); },
         "error: reading /dev/fd/[0-9]+" + too_large},
    };
    long baseline_kib = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = c.run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.error))) << r.err;
        // The first case is refused before any byte is read, so its peak is the baseline the
        // endless inputs are measured against.
        if (baseline_kib == 0) baseline_kib = r.peak_rss_kib;
        EXPECT_LT(r.peak_rss_kib - baseline_kib, memory_allowed_kib());
        std::cout << "  " << c.name << ": peak resident memory " << r.peak_rss_kib / 1024 << " MiB\n";
    }
}

TEST(DocumentBound, ExactlyTheBoundIsReadAndPipesStillWork) {
    ScratchDir dir;
    // 64 MiB to the byte: white space, then a number where a plan belongs.
    const fs::path exact = dir.write("exact.json", std::string(kBound - 1, ' ') + "5");
    const CliResult whole = vorel_test::run_cli({"plan", "parse", "--input", exact.string()});
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "error: parsing " + exact.string() +
                             " as voreldeploy_contracts::plan::DeploymentPlan: invalid type: integer `5`, expected "
                             "struct DeploymentPlan at line 1 column " + std::to_string(kBound) + "\n");

    const fs::path plan = vorel_test::source_dir() / "examples/plan.json";
    const CliResult piped = parse_from_process_substitution("cat " + plan.string());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out.starts_with("OK: plan ")) << piped.out;
    // Piped input gives exactly the same output as reading the file directly.
    EXPECT_EQ(piped.out, vorel_test::run_cli({"plan", "parse", "--input", plan.string()}).out);
}

}  // namespace
}  // namespace razavovivodidi
