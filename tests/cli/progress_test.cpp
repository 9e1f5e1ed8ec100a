// The progress of a long `apply_artifact` step: drawn on standard error only
// when it is a terminal, never mixed into the report lines, and gone before
// anything else is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "../support/terminal.hpp"
#include "deploy_fixtures.hpp"
#include "progress_display.hpp"
#include "voreldeploy_contracts/plan.hpp"

namespace {

using namespace std::chrono_literals;
using razavovivodidi::workflows::byte_size;
using razavovivodidi::workflows::ProgressDisplay;
using testing::HasSubstr;
using testing::Not;
using voreldeploy_adapters::Progress;
using voreldeploy_adapters::ProgressPhase;

// The secret key of the first Ed25519 test vector of RFC 8032.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// What a terminal shows once `text` is written to it: carriage returns go
// back to the start of the line, ESC [ K erases to its end.
std::vector<std::string> screen_of(const std::string& text) {
    // `line` holds the row being drawn and `cursor` the column the next character lands in, so
    // text written after a carriage return overwrites the row in place instead of being appended
    // to it.
    std::vector<std::string> lines;
    std::string line;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            cursor = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            cursor = 0;
        } else if (text.compare(i, 3, "\x1b[K") == 0) {
            // Erasing to the end of the line cuts the row at the cursor, then skips the two
            // remaining bytes of the three-byte sequence; for example "abc\r\x1b[K" leaves an
            // empty row.
            line.resize(cursor);
            i += 2;
        } else {
            // A character before the end of the row replaces the one there, so "abcd\rxy" shows
            // "xycd"; past the end it extends the row.
            if (cursor < line.size()) {
                line[cursor] = c;
            } else {
                line += c;
            }
            ++cursor;
        }
    }
    // A last row without a newline is kept only if something is left on it, so output that ends
    // wiped adds no row and a fully wiped screen is an empty vector.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------- in process

class Display : public testing::Test {
protected:
    std::ostringstream out;
    // The clock the display reads, moved forward only by the tests, so when redraws happen depends
    // on no real time.
    std::chrono::steady_clock::time_point now{};
    // The clock lambda reads `now` through `this`; `out` and `now` are declared before `display`,
    // so both are initialised before it uses them.
    ProgressDisplay display{out, 80, [this] { return now; }};
    // 64 × 2^20 = 67,108,864 bytes, large enough that the tests below see it drawn.
    static constexpr std::uint64_t kTotal = 64ull << 20;

    // How many times the line was drawn.
    std::size_t draws() const {
        const std::string text = out.str();
        std::size_t n = 0;
        for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
            // Every draw and every wipe begins with a carriage return; a wipe is a bare
            // "\r\x1b[K", so only a carriage return that is not followed directly by the erase
            // sequence counts as a draw.
            if (text.compare(at, 4, "\r\x1b[K") != 0) ++n;
        }
        return n;
    }
};

TEST_F(Display, RedrawsAtMostTenTimesASecondWithinAPhase) {
    display.on_progress({ProgressPhase::Writing, 0, kTotal});
    // 63 updates one MiB apart, each 10 ms after the last, so draws fall at 0, 100, 200 … 600 ms.
    for (std::uint64_t mib = 1; mib < 64; ++mib) {
        now += 10ms;  // 630 ms for the phase
        display.on_progress({ProgressPhase::Writing, mib << 20, kTotal});
    }
    // Its start, then one every 100 ms.
    EXPECT_EQ(draws(), 7u);
    now += 10ms;
    // At 640 ms this update is under 100 ms after the draw at 600 ms, so the timing rule alone
    // would skip it; it is drawn because done equals total.
    display.on_progress({ProgressPhase::Writing, kTotal, kTotal});
    EXPECT_EQ(draws(), 8u) << "a completed phase is always drawn";
    // 64 MiB over the 640 ms since the phase's first update gives 64 / 0.64 = 100.0 MiB/s.
    EXPECT_EQ(screen_of(out.str()).back(), "writing: 64.0 MiB / 64.0 MiB (100%), 100.0 MiB/s");
}

TEST_F(Display, DrawsEveryPhaseAsItBeginsHoweverFast) {
    for (const ProgressPhase phase : {ProgressPhase::HashingPayload, ProgressPhase::Writing,
                                      ProgressPhase::VerifyingWritten, ProgressPhase::Flushing}) {
        display.on_progress({phase, 0, kTotal});
        display.on_progress({phase, 1 << 20, kTotal});  // no time has passed: not drawn
    }
    // Each phase's first update is drawn even with no time passed since the previous phase, which
    // gives one draw for each of the four phases.
    EXPECT_EQ(draws(), 4u);
    const std::string text = out.str();
    std::size_t at = 0;
    for (const char* label : {"\rhashing the payload: 0.0 MiB / 64.0 MiB (0%)\x1b[K", "\rwriting: 0.0 MiB",
                              "\rverifying what landed: 0.0 MiB", "\rflushing to disk: 0.0 MiB"}) {
        // Each search starts from the last match, so the phases must appear in this order; the
        // first label also fixes the whole line, where zero bytes carry no rate before the erase.
        at = text.find(label, at);
        ASSERT_NE(at, std::string::npos) << label;
    }
}

TEST_F(Display, WipesItsLineWhenTheStepEndsAndOnlyThen) {
    display.on_progress({ProgressPhase::Writing, 0, kTotal});
    const voreldeploy_contracts::plan::DeploymentStepKind step =
        voreldeploy_contracts::plan::ApplyArtifact{voreldeploy_contracts::ids::ArtifactId::generate()};
    display.step_done(1, step, voreldeploy_contracts::run::Applied{});
    EXPECT_TRUE(out.str().ends_with("\r\x1b[K"));
    // Once the line is wiped, neither clear() nor a second finished step writes anything more, so
    // the size stays the same.
    const std::size_t after_step = out.str().size();
    display.clear();  // nothing shown: nothing to wipe
    display.step_done(2, step, voreldeploy_contracts::run::Applied{});
    EXPECT_EQ(out.str().size(), after_step);
    // The drawn line leaves nothing on the screen after the wipe.
    EXPECT_EQ(screen_of(out.str()), std::vector<std::string>{});
}

TEST_F(Display, WipesItsLineWhenItGoesAway) {
    std::ostringstream terminal;
    {
        // Built without a clock; leaving the inner scope destroys it, and that is when the wipe
        // must be written.
        ProgressDisplay shown(terminal, 80);
        shown.on_progress({ProgressPhase::HashingPayload, 0, kTotal});
        EXPECT_THAT(terminal.str(), HasSubstr("hashing the payload"));
    }
    EXPECT_TRUE(terminal.str().ends_with("\r\x1b[K"));
}

TEST_F(Display, ASmallPayloadShowsNothing) {
    // One byte under the smallest size that is shown: neither an update, a completed phase nor
    // clear() writes anything, not even a wipe.
    constexpr std::uint64_t kSmall = ProgressDisplay::kSmallestShown - 1;
    display.on_progress({ProgressPhase::HashingPayload, 0, kSmall});
    display.on_progress({ProgressPhase::Writing, kSmall, kSmall});
    display.clear();
    EXPECT_EQ(out.str(), "");
}

TEST_F(Display, NeverWiderThanTheTerminal) {
    std::ostringstream narrow;
    ProgressDisplay display20(narrow, 20, [this] { return now; });
    display20.on_progress({ProgressPhase::VerifyingWritten, 0, kTotal});
    // One column short of the edge, where a terminal would wrap the line.
    EXPECT_EQ(narrow.str(), "\rverifying what land\x1b[K");
}

TEST(ByteSize, MiBBelowAGiBAndGiBFromThere) {
    // MiB with one decimal below 2^30 bytes, GiB with two from there; 2^30 − 1 bytes rounds to
    // "1024.0 MiB" and does not switch unit, so the unit follows the raw byte count, and 5 × 2^40
    // bytes stays in GiB as 5120.00.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0.0 MiB"},
        {512 << 10, "0.5 MiB"},
        {64ull << 20, "64.0 MiB"},
        {(1ull << 30) - 1, "1024.0 MiB"},
        {1ull << 30, "1.00 GiB"},
        {3ull << 29, "1.50 GiB"},
        {5ull << 40, "5120.00 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size(bytes), text) << bytes;
}

// ------------------------------------------------------------ end to end

// A 64 MiB artifact deployed by `run start`.
class LargeArtifact : public testing::Test {
protected:
    vorel_test::ScratchDir dir;
    std::string plan, bundle, target, root, plan_id;
    voreldeploy_contracts::artifact::ReleaseArtifact artifact;

    void SetUp() override {
        vorel_test::register_secret(kSeed);
        std::string payload(64u << 20, '\0');
        // Each byte comes from the index times a fixed multiplier, shifted right by 13, so the 64
        // MiB do not hold a single repeated value.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
        artifact = vorel_test::make_artifact(payload);
        dir.write("bundle/app.bin", payload);
        bundle = vorel_test::write_bundle(dir, {{artifact, "app.bin"}}, "bundle/bundle.json");
        target = vorel_test::write_target(dir, "local_filesystem");
        root = (dir / "root").string();
        plan = vorel_test::write_approved_plan(dir, {voreldeploy_contracts::plan::ValidateTarget{},
                                                     voreldeploy_contracts::plan::ApplyArtifact{artifact.id}});
        // The plan's id is read back from the written file, because the report prints it on its
        // first line.
        plan_id = razavovivodidi::read_json<voreldeploy_contracts::plan::DeploymentPlan>(plan)->id.to_string();
    }

    // The `run start` command line for this fixture; extra flags are appended at the end, as the
    // --out case does.
    std::vector<std::string> args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> line{"run", "start", "--plan", plan, "--seed", kSeed, "--target", target,
                                      "--root-dir", root, "--artifacts", bundle};
        line.insert(line.end(), extra.begin(), extra.end());
        return line;
    }

    std::string expected_report() const {
        return "run RUN started for plan " + plan_id + " (2 steps)\n"
               "  step 0 [validate_target] -> Applied\n"
               "  step 1 [apply_artifact] -> Applied\n"
               "run RUN finished: Succeeded\n"
               "transition chain integrity: OK (2 record(s), signed and chained via vorelcore-audit)\n";
    }

    // The run id replaced by RUN.
    static std::string normalised(const std::string& out) {
        std::smatch m;
        // Without a "started" line the output is returned as it is, and the comparison shows the
        // mismatch; the id holds only hex digits and hyphens, so it can serve as a pattern
        // unescaped.
        if (!std::regex_search(out, m, std::regex("run ([0-9a-f-]{36}) started"))) return out;
        return std::regex_replace(out, std::regex(m[1].str()), "RUN");
    }
};

TEST_F(LargeArtifact, WithoutATerminalOnlyTheReportIsWritten) {
    const auto result = vorel_test::run_cli(args());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(normalised(result.out), expected_report());
    // When standard error is not a terminal, nothing at all is drawn on it.
    EXPECT_EQ(result.err, "");
}

TEST_F(LargeArtifact, AStandardErrorTerminalShowsEachPhaseAndTheReportStaysAsItIs) {
    const auto result = vorel_test::run_in_terminal(args(), {.err = true, .columns = 80});
    EXPECT_EQ(result.status, 0) << result.terminal;
    // Only standard error is the terminal, so the standard output is captured on its own and must
    // be exactly the report.
    EXPECT_EQ(normalised(result.out), expected_report());

    const std::string& drawn = result.terminal;
    std::size_t at = 0;
    for (const char* phase : {"\rhashing the payload: ", "\rwriting: ", "\rverifying what landed: ",
                              "\rflushing to disk: "}) {
        at = drawn.find(phase, at);
        ASSERT_NE(at, std::string::npos) << phase << " in " << drawn;
    }
    EXPECT_THAT(drawn, HasSubstr(": 64.0 MiB / 64.0 MiB (100%)"));
    EXPECT_TRUE(std::regex_search(drawn, std::regex(R"(, [0-9]+\.[0-9] MiB/s|, [0-9]+\.[0-9]{2} GiB/s)")))
        << "no throughput in " << drawn;
    // No newline on standard error: every draw replaces the one before it in place.
    EXPECT_THAT(drawn, Not(HasSubstr("\n")));
    EXPECT_TRUE(drawn.ends_with("\r\x1b[K"));
    EXPECT_EQ(screen_of(drawn), std::vector<std::string>{});
}

// As under `script`: both streams on one terminal. Every report line starts
// on a line of its own, the progress wiped before it.
TEST_F(LargeArtifact, OnOneTerminalTheReportLinesAreWhatRemains) {
    const auto result = vorel_test::run_in_terminal(args(), {.out = true, .err = true, .columns = 80});
    EXPECT_EQ(result.status, 0) << result.terminal;
    EXPECT_THAT(result.terminal, HasSubstr("writing: "));
    std::string screen;
    // `screen_of` drops the newlines, and each row gets one back so the rows can be compared with
    // the report text.
    for (const std::string& line : screen_of(result.terminal)) screen += line + "\n";
    EXPECT_EQ(normalised(screen), expected_report());
}

// The error line is written on a wiped line.
TEST_F(LargeArtifact, TheErrorLineStandsAlone) {
    // Writing a file inside taken/run.json makes that path a directory, so writing the run
    // document to it fails after every step has already succeeded.
    dir.write("taken/run.json/x", "a directory where the run document would go");
    const std::string out = (dir / "taken" / "run.json").string();
    const auto result = vorel_test::run_in_terminal(args({"--out", out}), {.err = true, .columns = 80});
    // Status 1, yet the whole report is still on standard output and the progress had reached the
    // flush.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(normalised(result.out), expected_report());
    EXPECT_THAT(result.terminal, HasSubstr("flushing to disk"));
    const auto screen = screen_of(result.terminal);
    // The wiped progress leaves no row behind, so the error is the only row on the screen.
    ASSERT_EQ(screen.size(), 1u) << result.terminal;
    EXPECT_THAT(screen[0], testing::StartsWith("error: writing " + out + ": "));
}

}  // namespace
