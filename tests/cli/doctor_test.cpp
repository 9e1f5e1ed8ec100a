// `doctor`: the whole scenario end to end against the built program, and the
// runner's failure path in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "doctor.hpp"
#include "voreldeploy_engine/run.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::StartsWith;
using vorel_test::run_cli;
using vorel_test::ScratchDir;
using razavovivodidi::doctor::Check;
using razavovivodidi::doctor::CheckResult;
using razavovivodidi::doctor::Finding;
using razavovivodidi::doctor::Section;

// Splits on newlines. A final newline adds no empty element, but each blank line in the middle
// becomes an empty string, which is how section gaps are matched and counted.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Names of the entries of `dir`, sorted.
std::vector<std::string> entries(const fs::path& dir) {
    // Sorted so that comparisons do not depend on directory iteration order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Shared by the expected clean output and by the lenient-engine test, where this same check is the
// one that fails.
const std::string kRunNotSucceeded = "the run itself ends Failed \u2014 it is not RunStatus::Succeeded";

// Every line of a clean run. A refusal reason that quotes a path of this run
// is matched up to the path's random part.
std::vector<Matcher<const std::string&>> clean_run_lines(const fs::path& tmpdir) {
    // A section's scratch directory is named after its label plus a random suffix. The ruleset
    // path quoted in the refusal-5 reason is therefore matched only by its fixed prefix and its
    // fixed tail.
    const std::string provenance = (tmpdir / "voreldeploy-doctor" / "provenance-").string();
    return {
        Eq("== VorelDeploy doctor =="),
        Eq("-- happy path: sandbox deployment, signed manifest, approved plan --"),
        Eq("  [pass] signed manifest verifies"),
        Eq("  [pass] plan steps are valid"),
        Eq("  [pass] the real evaluator returns Allow for a matching rule"),
        Eq("  [pass] sandbox promotion clears with a genuinely evaluated Allow decision"),
        Eq("  [pass] run starts in Running"),
        Eq("  [pass] run reaches Succeeded"),
        Eq("  [pass] signed transition chain integrity verifies"),
        Eq(""),
        Eq("-- refusal 1: a tampered signed manifest is rejected --"),
        Eq("  [pass] tampered manifest is refused (signature no longer covers the payload)"),
        Eq("  refusal reason: release manifest signature verification failed"),
        Eq(""),
        Eq("-- refusal 2: production promotion without an approval is refused (adapter never invoked) --"),
        Eq("  [pass] the real evaluator genuinely allows this request"),
        Eq("  [pass] production is refused (waiting on approval) even though the real policy evaluator said Allow"),
        Eq("  refusal reason: Production requires an explicit approval regardless of the policy outcome"),
        Eq("  [pass] the same production promotion clears once approved"),
        Eq(""),
        Eq("-- refusal 3: a shell/command step cannot even be parsed --"),
        Eq("  [pass] \"shell_command\" is not a representable step kind"),
        Eq("  refusal reason: unknown variant `shell_command`, expected one of `validate_target`, `apply_artifact`, "
           "`apply_migration`, `set_config_reference`, `scale_replicas`, `health_check`, `wait_for_healthy` at line 1 "
           "column 98"),
        Eq(""),
        Eq("-- refusal 5: an unsigned or untrusted-signed policy ruleset is refused; a trusted signature is required "
           "but still not sufficient alone --"),
        Eq("  [pass] an unsigned ruleset file is refused, not accepted with a warning"),
        ::testing::AllOf(
            StartsWith("  refusal reason: parsing " + provenance),
            ::testing::HasSubstr("/policy-ruleset-unsigned.json as "
                                 "vorelcore_crypto::envelope::SignedEnvelope<vorelcore_policy::eval::PolicyRuleset>: "
                                 "missing field `format_version`")),
        Eq("  [pass] a ruleset signed by a key that was never deliberately trusted is refused"),
        Eq("  refusal reason: ruleset failed signature verification against every key in the trust store \u2014 "
           "refusing to evaluate an unverifiable ruleset (unsigned, tampered, expired, or signed by a key nobody "
           "deliberately trusted)"),
        Eq("  [pass] a ruleset signed by a trusted key is accepted"),
        Eq("  [pass] the trusted-signed ruleset genuinely evaluates to Allow"),
        Eq("  [pass] production still waits on approval even with a trusted, signed, genuinely-Allow ruleset"),
        Eq("  [pass] a ruleset that spells a grant as warn is refused at validation, even signed by a trusted key"),
        Eq("  refusal reason: ruleset is signed by a trusted key but fails its own structural validation: rule "
           "\"doctor-sneaky-warn\" declares effect Warn, which permits the action without reading as a grant \u2014 "
           "a rule that grants must use `allow`, so a ruleset cannot express permission in a form a reviewer would "
           "read as a warning"),
        Eq(""),
        Eq("-- real adapter: local filesystem materialise / verify / corrupt-detect / rollback --"),
        Eq("  [pass] apply writes artifact A and verifies its digest at write time"),
        Eq("  [pass] verify independently re-confirms artifact A from disk"),
        Eq("  [pass] apply writes artifact B and activates it"),
        Eq("  [pass] a digest mismatch discovered after write is reported Failed, not silently accepted"),
        Eq("  [pass] rollback restores the previous known-good (artifact A)"),
        Eq("  [pass] after rollback, artifact A is active again and verifies intact"),
        Eq(""),
        Eq("-- refusal 4: an artifact digest mismatch fails the run closed, not just the step --"),
        Eq("  [pass] validate_target applies cleanly, run keeps going"),
        Eq("  [pass] the adapter refuses to write a payload that does not match its declared digest"),
        Eq("  [pass] " + kRunNotSucceeded),
        Eq("  [pass] the run's audit chain still verifies even though the run failed"),
        Eq(""),
        Eq("== all checks passed =="),
    };
}

// ------------------------------------------------------------- end to end

TEST(DoctorCommand, CleanRunPrintsEveryCheckAndLeavesNoSectionDirectory) {
    const ScratchDir tmp;
    // TMPDIR points at a fresh scratch directory, so the doctor's voreldeploy-doctor parent is
    // created there rather than in the machine's temporary directory.
    const auto result = run_cli({"doctor"}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(lines_of(result.out), ElementsAreArray(clean_run_lines(tmp.path())));
    // lines_of drops the final newline, so this checks separately that the output ends with one.
    EXPECT_EQ(result.out.back(), '\n');
    // The parent stays; every section directory went once its section passed.
    ASSERT_TRUE(fs::is_directory(tmp / "voreldeploy-doctor"));
    EXPECT_THAT(entries(tmp / "voreldeploy-doctor"), IsEmpty());
}

TEST(DoctorCommand, TwoRunsAtOnceBothPass) {
    const ScratchDir tmp;
    const std::map<std::string, std::optional<std::string>> env{{"TMPDIR", tmp.path().string()}};
    // Both runs start at once with the same TMPDIR and so share one parent directory. Each must
    // still print the full clean output, and neither may leave a section directory behind.
    auto first = std::async(std::launch::async, [&] { return run_cli({"doctor"}, env); });
    auto second = std::async(std::launch::async, [&] { return run_cli({"doctor"}, env); });
    for (auto* run : {&first, &second}) {
        // get() waits for each run in turn; both were started before either is waited on.
        const auto result = run->get();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_THAT(lines_of(result.out), ElementsAreArray(clean_run_lines(tmp.path())));
    }
    EXPECT_THAT(entries(tmp / "voreldeploy-doctor"), IsEmpty());
}

TEST(DoctorCommand, AnUnusableTemporaryDirectoryEndsTheRunWithThatErrorAndNoFailLine) {
    const ScratchDir tmp;
    // A plain file as TMPDIR, so the doctor cannot create its parent directory under it.
    const auto not_a_directory = tmp.write("plain-file", "");
    const auto result = run_cli({"doctor"}, {{"TMPDIR", not_a_directory.string()}});
    // Exit status 1 with an error line rather than a check failure: the run ends as an operation
    // error.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, StartsWith("error: finding the temporary directory: "));
    EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("[FAIL]")));
    // The sections before the first one that needs a scratch directory ran
    // and were reported before the error.
    const auto lines = lines_of(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), StartsWith("-- refusal 5: "));
    // Four sections completed, each followed by a blank line. The refusal-5 header was printed
    // before the error, so it is the last line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 4);
}

// The scratch parent is made the way /tmp is (mode 1777, even under a umask
// that would take those bits away), so a doctor run by root first does not
// lock every other user out.
TEST(DoctorCommand, RootFirstThenAnOrdinaryUserBothPass) {
    // Both skips are needed: only root can switch to another user, and setpriv does the switch.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the doctor as two different users";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as another user";
    const ScratchDir tmp;
    fs::permissions(tmp.path(), fs::perms(0755));  // the ordinary user may enter, not write
    const std::map<std::string, std::optional<std::string>> env{{"TMPDIR", tmp.path().string()}};
    const fs::path parent = tmp / "voreldeploy-doctor";

    // A launcher prefix. sh runs the quoted script with $0 set to the next word; the script sets
    // umask 077, then execs the doctor with its arguments.
    const std::vector<std::string> strict_umask{"/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\""};
    const auto as_root = vorel_test::CliProcess({"doctor"}, env, strict_umask).wait();
    EXPECT_EQ(as_root.status, 0) << as_root.out << as_root.err;
    struct stat st {};
    // lstat, so a symlink named voreldeploy-doctor would not pass as the directory.
    ASSERT_EQ(::lstat(parent.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Under umask 077 a new directory would come out 0700. The parent must still be exactly 01777,
    // world-writable with the sticky bit, for the next user to make its own section directory.
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    const auto as_nobody = vorel_test::CliProcess(
        {"doctor"}, env, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}).wait();
    EXPECT_EQ(as_nobody.status, 0) << as_nobody.out << as_nobody.err;
    EXPECT_THAT(lines_of(as_nobody.out), ElementsAreArray(clean_run_lines(tmp.path())));
    // The second run leaves the parent as empty as the first did.
    EXPECT_THAT(entries(parent), IsEmpty());
}

// A scratch parent that exists but cannot be used ends the run before the
// first section that needs it, with an error that names it.
TEST(DoctorCommand, AScratchParentThatCannotBeUsedIsNamed) {
    const bool root = ::geteuid() == 0;
    const auto unprivileged = vorel_test::unprivileged_launcher();
    struct Case {
        const char* name;
        std::function<void(const fs::path& parent)> make;
        std::vector<std::string> launcher;
        std::string why;
        // Cases marked this way need root to chown the parent to another user, and are skipped
        // otherwise.
        bool needs_root = false;
    };
    const std::vector<Case> cases{
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, {}, "it is not a directory"},
        {"a link to a directory",
         [](const fs::path& p) {
             // The link points at a real directory, yet the expected reason is still that it is
             // not a directory: the parent is judged without following the link.
             fs::create_directory(p.parent_path() / "elsewhere");
             fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
         },
         {}, "it is not a directory"},
        {"not writable by this user",
         [](const fs::path& p) {
             fs::create_directory(p);
             // Mode 0555 blocks writing only for a non-root user, which is why this case goes
             // through the unprivileged launcher.
             fs::permissions(p, fs::perms(0555));
         },
         unprivileged.value_or(std::vector<std::string>{}), "Permission denied (os error 13)"},
        {"another user's, without the sticky bit",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms(0777));
             // Owned by uid 65534 with mode 0777 and no sticky bit: the expected reason names
             // exactly that combination.
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         {}, "it belongs to another user and lacks the sticky bit (mode 1777)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) continue;
        if (!c.launcher.empty() && !unprivileged) continue;
        const ScratchDir tmp;
        // 0755 lets an unprivileged launcher enter the scratch directory without being able to
        // write in it.
        fs::permissions(tmp.path(), fs::perms(0755));
        const fs::path parent = tmp / "voreldeploy-doctor";
        c.make(parent);
        const auto result = vorel_test::CliProcess({"doctor"}, {{"TMPDIR", tmp.path().string()}}, c.launcher).wait();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "error: the doctor's scratch directory " + parent.string() + " cannot be used: " + c.why +
                                  "\n");
        const auto lines = lines_of(result.out);
        ASSERT_FALSE(lines.empty());
        // As with an unusable TMPDIR, the run stops at the refusal-5 section, the first that needs
        // a scratch directory.
        EXPECT_THAT(lines.back(), StartsWith("-- refusal 5: "));
    }
}

// -------------------------------------------------------------- the runner

CheckResult passes() { return Finding{true, std::nullopt}; }

// A check that leaves a file in the section's scratch directory, the way the
// real sections do (the directory appears with the first file written).
Check writes_evidence(const fs::path& scratch) {
    // Captures the path by value so the check can run after the builder returns.
    // create_directories does nothing if an earlier check already made the directory.
    return {"writes its evidence", [scratch] {
                fs::create_directories(scratch);
                std::ofstream(scratch / "evidence.txt") << "kept";
                return passes();
            }};
}

// Matches the lowercase 8-4-4-4-12 hexadecimal form of a version 4 UUID, with variant digit 8, 9,
// a or b. Used to check the random suffix of section directory names.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

class DoctorRunner : public ::testing::Test {
protected:
    ScratchDir tmp;
    // Declared after tmp, so it is initialised from tmp's path. The runner receives this directory
    // through the callback in run.
    fs::path parent = tmp / "voreldeploy-doctor";
    std::ostringstream out;

    razavovivodidi::CommandResult run(const std::vector<Section>& sections) {
        // The third argument supplies the scratch parent in place of the temporary-directory
        // lookup the doctor command goes through, so these tests never touch the real temporary
        // directory.
        return razavovivodidi::doctor::run_sections(out, sections, [this] { return parent; });
    }
};

TEST_F(DoctorRunner, AFailingCheckStopsEverythingAfterItAndKeepsItsScratchDirectory) {
    bool later_check_ran = false;
    bool later_section_built = false;
    fs::path scratch_seen;
    const std::vector<Section> sections{
        {"-- first --", std::nullopt,
         [](const fs::path&) {
             // A passing finding that carries text prints a refusal reason line under its pass
             // line.
             return std::vector<Check>{{"refuses", [] { return CheckResult(Finding{true, "the words it used"}); }}};
         }},
        {"-- second --", "lifecycle",
         [&](const fs::path& scratch) {
             scratch_seen = scratch;
             return std::vector<Check>{
                 writes_evidence(scratch),
                 {"does not hold", [] { return CheckResult(Finding{false, "never printed"}); }},
                 {"never runs",
                  [&] {
                      // Stays false because the runner stops at the first failing check.
                      later_check_ran = true;
                      return passes();
                  }},
             };
         }},
        {"-- third --", std::nullopt,
         [&](const fs::path&) {
             later_section_built = true;
             return std::vector<Check>{};
         }},
    };

    const auto result = run(sections);
    // A false finding fails the whole run under its check's name. The finding's own text is not
    // printed at all.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "doctor check failed: does not hold");
    EXPECT_THAT(lines_of(out.str()), ElementsAreArray<std::string>({
                                         "== VorelDeploy doctor ==",
                                         "-- first --",
                                         "  [pass] refuses",
                                         "  refusal reason: the words it used",
                                         "",
                                         "-- second --",
                                         "  [pass] writes its evidence",
                                         "  [FAIL] does not hold",
                                     }));
    // Neither the third check nor the third section's builder ran: a builder is called only when
    // its section is reached.
    EXPECT_FALSE(later_check_ran);
    EXPECT_FALSE(later_section_built);
    EXPECT_EQ(scratch_seen.parent_path(), parent);
    // The second section's label, lifecycle, names its scratch directory, followed by a UUID.
    EXPECT_THAT(scratch_seen.filename().string(), ::testing::MatchesRegex("lifecycle-" + kUuid));
    EXPECT_EQ(vorel_test::slurp(scratch_seen / "evidence.txt"), "kept");
}

TEST_F(DoctorRunner, AnOperationErrorEndsTheRunWithItsOwnTextAndNoFailLine) {
    fs::path scratch_seen;
    const std::vector<Section> sections{
        {"-- only --", "mismatch",
         [&](const fs::path& scratch) {
             scratch_seen = scratch;
             return std::vector<Check>{
                 writes_evidence(scratch),
                 {"cannot be carried out", [] { return CheckResult(std::unexpected("the operation's own words")); }},
             };
         }},
    };
    const auto result = run(sections);
    ASSERT_FALSE(result);
    // An error result from a check is passed on verbatim, with no "doctor check failed" prefix and
    // no [FAIL] line. The output stops after the last check that passed.
    EXPECT_EQ(result.error(), "the operation's own words");
    EXPECT_THAT(lines_of(out.str()), ElementsAreArray<std::string>({"== VorelDeploy doctor ==", "-- only --",
                                                                     "  [pass] writes its evidence"}));
    // As with a false finding, the section's scratch directory and its evidence are kept.
    EXPECT_TRUE(fs::exists(scratch_seen / "evidence.txt"));
}

TEST_F(DoctorRunner, ASectionThatCannotBuildItsFixturesEndsTheRunWithThatError) {
    const std::vector<Section> sections{
        {"-- only --", std::nullopt,
         [](const fs::path&) -> std::expected<std::vector<Check>, std::string> {
             // A builder that fails ends the run after the section header and before any check.
             return std::unexpected("fixture could not be built");
         }},
    };
    const auto result = run(sections);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "fixture could not be built");
    EXPECT_THAT(lines_of(out.str()), ElementsAreArray<std::string>({"== VorelDeploy doctor ==", "-- only --"}));
}

TEST_F(DoctorRunner, PassedSectionsRemoveTheirOwnDirectoriesButNeverTheParent) {
    std::vector<fs::path> seen;
    const auto section = [&](std::string label) {
        return Section{"-- " + label + " --", label, [&](const fs::path& scratch) {
                           seen.push_back(scratch);
                           return std::vector<Check>{writes_evidence(scratch)};
                       }};
    };
    // Something else living in the parent is none of the doctor's business.
    fs::create_directories(parent / "someone-else");

    // Both sections share the label provenance, yet each gets its own directory because of the
    // random suffix.
    const auto result = run({section("provenance"), section("provenance")});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    for (const auto& scratch : seen) {
        EXPECT_THAT(scratch.filename().string(), ::testing::MatchesRegex("provenance-" + kUuid));
        EXPECT_FALSE(fs::exists(scratch));
    }
    // The parent itself and the unrelated entry survive the clean-up.
    EXPECT_THAT(entries(parent), ElementsAreArray<std::string>({"someone-else"}));
    EXPECT_THAT(lines_of(out.str()).back(), Eq("== all checks passed =="));
}

// ------------------------------------------------- the real scenario, in-process

TEST_F(DoctorRunner, AnEngineThatLetsAFailedRunEndSucceededFailsTheRunCheck) {
    // The real engine, except that a failed step "finishes" the run as if
    // it had succeeded.
    const razavovivodidi::doctor::RecordStepOutcome lenient_engine =
        [](auto& run, auto steps, voreldeploy_contracts::run::StepOutcome outcome, const auto& key, const auto& now)
        -> std::expected<void, voreldeploy_engine::error::EngineError> {
        // Read before the outcome is moved into record_step_outcome.
        const bool failed = std::holds_alternative<voreldeploy_contracts::run::Failed>(outcome);
        auto recorded = voreldeploy_engine::run::record_step_outcome(run, steps, std::move(outcome), key, now);
        // Only a recorded Failed outcome is flipped to Succeeded. The recording itself, and any
        // error from it, are left as the real engine returns them.
        if (recorded && failed) run.status = voreldeploy_contracts::run::RunStatus::Succeeded;
        return recorded;
    };

    // scenario builds the real doctor sections around the injected step recorder, so only the
    // run-status check should notice the change.
    const auto result = run(razavovivodidi::doctor::scenario(lenient_engine));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "doctor check failed: " + kRunNotSucceeded);
    const auto lines = lines_of(out.str());
    // Guards the three-line slice taken below.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAreArray<std::string>({
                    "  [pass] validate_target applies cleanly, run keeps going",
                    "  [pass] the adapter refuses to write a payload that does not match its declared digest",
                    "  [FAIL] " + kRunNotSucceeded,
                }));
    // The run stopped at the failure, so the closing line never appears.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "== all checks passed =="), 0);
    // Only the failed section's directory is left behind.
    const auto left = entries(parent);
    ASSERT_EQ(left.size(), 1u);
    // The section that failed is labelled mismatch, so its directory is the only one left behind.
    EXPECT_THAT(left[0], ::testing::MatchesRegex("mismatch-" + kUuid));
}

}  // namespace
