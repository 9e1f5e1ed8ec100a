// The command tree: what each command line parses into (in process), and how
// the built program answers help, version, usage errors and commands that are
// not built yet (end to end).
#include "cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"

namespace {

using namespace razavovivodidi::cli;
using testing::HasSubstr;
using testing::Not;

// The variables every case starts without. ScopedEnv clears each of these before a case and its
// destructor clears and restores only these names, so a value exported in the shell running the
// tests cannot satisfy a required flag by accident.
constexpr const char* kEnvNames[] = {
    "VORELDEPLOY_RULESET_PASSPHRASE",
    "VORELDEPLOY_POLICY_SERVICE_URL",
    "VORELDEPLOY_POLICY_SERVICE_SCOPE",
    "VORELDEPLOY_POLICY_SERVICE_TOKEN",
};

// Sets the given VORELDEPLOY_ variables and clears the others for the life of
// one case, restoring what was there before.
class ScopedEnv {
public:
    // This works in two passes. The first copies each listed variable that is set into saved_ and
    // then unsets it. The second sets the requested values, overwriting because the last argument
    // is 1. For example, if the shell has VORELDEPLOY_RULESET_PASSPHRASE=x and a case passes {},
    // the variable is absent during the case and x comes back afterwards.
    explicit ScopedEnv(const std::map<std::string, std::string>& values) {
        for (const char* name : kEnvNames) {
            // getenv returns null for an unset variable, so only variables that were set are
            // recorded. The value is copied into a std::string before unsetenv runs, because the
            // storage that pointer refers to is not kept stable across changes to the environment.
            if (const char* old = std::getenv(name)) saved_[name] = old;
            ::unsetenv(name);
        }
        // Names in values are set whether or not they appear in kEnvNames. The cases in this file
        // only pass listed names.
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The order matters. Unsetting every listed name first removes what the case set, including
    // variables that did not exist before the case. Restoring saved_ afterwards brings back only
    // the variables that had a value at construction.
    ~ScopedEnv() {
        for (const char* name : kEnvNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Copying is refused because each copy would run the restoring destructor, and a later copy
    // could put stale values back.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Holds the prior values, keyed by name, of the listed variables that were set when the object
    // was built. It is empty if none were set.
    std::map<std::string, std::string> saved_;
};

// What one in-process parse produced. result holds a Cli when the line parsed into a command. It
// holds an int when parsing ended early: status 0 for help, as the secret-value test shows. out
// and err capture whatever parse_command_line wrote to the two streams.
struct Parsed {
    std::variant<Cli, int> result;
    std::string out;
    std::string err;
};

// Mimics main's argv. The program name goes first, then one pointer per argument into the caller's
// strings. Those strings stay alive for the whole call because args is held by reference until
// parse returns.
Parsed parse(const std::vector<std::string>& args) {
    // argv[0] uses the same program name that the expected usage lines print.
    std::vector<const char*> argv{"razavovivodidi"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    // The streams are string streams, so the test can inspect the output without touching the
    // process's real standard output and error.
    auto result = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
    // The stream contents are copied out as strings because the ostringstreams die when parse
    // returns.
    return {std::move(result), out.str(), err.str()};
}

// ---------------------------------------------------------------------------
// In process: command line -> Cli

struct ParseCase {
    // Used as the gtest case name by the instantiation lambdas, so it must consist only of
    // letters, digits and underscores.
    std::string name;
    // Arguments after the program name, exactly as a shell would pass them.
    std::vector<std::string> args;
    // Installed through ScopedEnv for the case. An empty map means every listed variable is
    // absent.
    std::map<std::string, std::string> env;
    // Compared to the parse result with Cli's own ==, so any field that differs, including one
    // left empty, fails the case.
    Cli expected;
};
// gtest uses this to name a failing parameter, printing the case name instead of a raw dump of the
// struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The same body runs for every ParseCase in the three instantiations below.
class ParsesInto : public testing::TestWithParam<ParseCase> {};

// The environment is set up before parsing because the parser reads the listed variables to fill
// absent flags.
TEST_P(ParsesInto, TheExpectedCommand) {
    const ScopedEnv env(GetParam().env);
    const Parsed parsed = parse(GetParam().args);
    // ASSERT stops the case if parsing ended with a status instead, and the captured error text
    // goes into the failure message.
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed.result)) << parsed.err;
    EXPECT_TRUE(std::get<Cli>(parsed.result) == GetParam().expected);
    // A successful parse writes nothing to either stream, so both captured strings must stay
    // empty.
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
}

// Every flag gets a distinct value, so a value landing in the wrong field shows.
INSTANTIATE_TEST_SUITE_P(
    EveryLeaf, ParsesInto,
    testing::Values(
        ParseCase{"Keygen", {"keygen"}, {}, Cli{KeygenArgs{}}},
        ParseCase{"DemoFixtures", {"demo-fixtures", "--out-dir", "fx"}, {}, Cli{DemoFixturesArgs{"fx"}}},
        ParseCase{"ManifestSign",
                  {"manifest", "sign", "--input", "m.json", "--seed", "s1", "--out=signed.json"},
                  {},
                  Cli{ManifestSignArgs{"m.json", "s1", "signed.json"}}},
        ParseCase{"ManifestVerify",
                  {"manifest", "verify", "--pubkey", "pk", "--input", "signed.json"},
                  {},
                  Cli{ManifestVerifyArgs{"signed.json", "pk"}}},
        ParseCase{"PlanParse", {"plan", "parse", "--input", "plan.json"}, {}, Cli{PlanParseArgs{"plan.json"}}},
        ParseCase{"PlanSimulateAllFlags",
                  {"plan", "simulate", "--input", "p", "--manifest", "m", "--pubkey", "pk", "--policy-input", "pi",
                   "--policy-ruleset", "pr", "--trust-store", "ts", "--policy-service-url", "url",
                   "--policy-service-scope", "scope", "--policy-service-token", "token", "--approval", "ap",
                   "--out", "o"},
                  {},
                  Cli{SimulateArgs{"p", "m", "pk", "pi", {"pr", "ts", "url", "scope", "token"}, "ap", "o"}}},
        ParseCase{"PlanSimulateRequiredOnly",
                  {"plan", "simulate", "--input", "p", "--manifest", "m", "--pubkey", "pk", "--policy-input", "pi"},
                  {},
                  Cli{SimulateArgs{.input = "p", .manifest = "m", .pubkey = "pk", .policy_input = "pi"}}},
        ParseCase{"RunStart",
                  {"run", "start", "--plan", "p", "--seed", "s", "--target", "t", "--root-dir", "r", "--artifacts",
                   "a", "--out", "o"},
                  {},
                  Cli{RunStartArgs{"p", "s", "t", "r", "a", "o"}}},
        ParseCase{"RollbackPlan",
                  {"rollback", "plan", "--from", "f", "--to", "t", "--environment-id", "eid", "--environment-type",
                   "staging", "--reason", "why", "--created-by", "me", "--out", "o"},
                  {},
                  Cli{RollbackPlanArgs{"f", "t", "eid", EnvironmentType::Staging, "why", "me", "o"}}},
        ParseCase{"RollbackApprove",
                  {"rollback", "approve", "--input", "i", "--policy-input", "pi", "--policy-ruleset", "pr",
                   "--trust-store", "ts", "--policy-service-url", "url", "--policy-service-scope", "scope",
                   "--policy-service-token", "token", "--approval", "ap", "--out", "o"},
                  {},
                  Cli{RollbackApproveArgs{"i", "pi", {"pr", "ts", "url", "scope", "token"}, "ap", "o"}}},
        ParseCase{"RollbackExecute",
                  {"rollback", "execute", "--input", "i", "--to", "t", "--created-by", "me", "--seed", "s",
                   "--target", "tg", "--root-dir", "r", "--artifacts", "a", "--out-plan", "op", "--out-run", "or",
                   "--out-rollback", "ob"},
                  {},
                  Cli{RollbackExecuteArgs{"i", "t", "me", "s", "tg", "r", "a", "op", "or", "ob"}}},
        ParseCase{"DriftCheck",
                  {"drift", "check", "--desired", "d", "--observed", "o", "--environment-id", "e", "--target-id",
                   "t"},
                  {},
                  Cli{DriftCheckArgs{"d", "o", "e", "t"}}},
        ParseCase{"TargetVerifyArtifact",
                  {"target", "verify-artifact", "--root-dir", "r", "--artifacts", "a", "--artifact-id", "id"},
                  {},
                  Cli{TargetVerifyArtifactArgs{"r", "a", "id"}}},
        // --hosts stands in for --root-dir.
        ParseCase{"RunStartOnHosts",
                  {"run", "start", "--plan", "p", "--seed", "s", "--target", "t", "--artifacts", "a", "--hosts", "h"},
                  {},
                  Cli{RunStartArgs{.plan = "p", .seed = "s", .target = "t", .root_dir = {}, .artifacts = "a", .hosts = "h"}}},
        ParseCase{"RollbackExecuteOnHosts",
                  {"rollback", "execute", "--input", "i", "--to", "t", "--created-by", "me", "--seed", "s",
                   "--target", "tg", "--hosts=h", "--artifacts", "a"},
                  {},
                  Cli{RollbackExecuteArgs{.input = "i", .to = "t", .created_by = "me", .seed = "s", .target = "tg", .root_dir = {},
                                          .artifacts = "a", .hosts = "h"}}},
        ParseCase{"TargetVerifyArtifactOnHosts",
                  {"target", "verify-artifact", "--hosts", "h", "--artifacts", "a", "--artifact-id", "id"},
                  {},
                  Cli{TargetVerifyArtifactArgs{.root_dir = {}, .artifacts = "a", .artifact_id = "id", .hosts = "h"}}},
        ParseCase{"RulesetKeygen",
                  {"ruleset", "keygen", "--out", "k", "--passphrase", "pw"},
                  {},
                  Cli{RulesetKeygenArgs{"k", "pw"}}},
        ParseCase{"RulesetSign",
                  {"ruleset", "sign", "--input", "i", "--signing-key", "k", "--passphrase", "pw", "--out", "o"},
                  {},
                  Cli{RulesetSignArgs{"i", "k", "pw", "o"}}},
        ParseCase{"TrustAdd",
                  {"trust", "add", "--store", "s", "--name", "n", "--pubkey", "pk"},
                  {},
                  Cli{TrustAddArgs{"s", "n", "pk"}}},
        ParseCase{"TrustList", {"trust", "list", "--store", "s"}, {}, Cli{TrustListArgs{"s"}}},
        ParseCase{"Doctor", {"doctor"}, {}, Cli{DoctorArgs{}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// A variable stands in for an absent flag and satisfies a required one; a
// flag on the command line wins.
INSTANTIATE_TEST_SUITE_P(
    Environment, ParsesInto,
    testing::Values(
        ParseCase{"PassphraseFromVariable",
                  {"ruleset", "keygen", "--out", "k"},
                  {{"VORELDEPLOY_RULESET_PASSPHRASE", "from-env"}},
                  Cli{RulesetKeygenArgs{"k", "from-env"}}},
        ParseCase{"PassphraseFlagWins",
                  {"ruleset", "sign", "--input", "i", "--signing-key", "k", "--passphrase", "from-flag", "--out",
                   "o"},
                  {{"VORELDEPLOY_RULESET_PASSPHRASE", "from-env"}},
                  Cli{RulesetSignArgs{"i", "k", "from-flag", "o"}}},
        ParseCase{"PolicyServiceFromVariables",
                  {"plan", "simulate", "--input", "p", "--manifest", "m", "--pubkey", "pk", "--policy-input", "pi"},
                  {{"VORELDEPLOY_POLICY_SERVICE_URL", "env-url"},
                   {"VORELDEPLOY_POLICY_SERVICE_SCOPE", "env-scope"},
                   {"VORELDEPLOY_POLICY_SERVICE_TOKEN", "env-token"}},
                  Cli{SimulateArgs{.input = "p",
                                   .manifest = "m",
                                   .pubkey = "pk",
                                   .policy_input = "pi",
                                   .source = {.service_url = "env-url",
                                              .service_scope = "env-scope",
                                              .service_token = "env-token"}}}},
        ParseCase{"PolicyServiceFlagWins",
                  {"rollback", "approve", "--input", "i", "--policy-input", "pi", "--out", "o",
                   "--policy-service-token", "flag-token"},
                  {{"VORELDEPLOY_POLICY_SERVICE_URL", "env-url"}, {"VORELDEPLOY_POLICY_SERVICE_TOKEN", "env-token"}},
                  Cli{RollbackApproveArgs{.input = "i",
                                          .policy_input = "pi",
                                          .source = {.service_url = "env-url", .service_token = "flag-token"},
                                          .out = "o"}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// `--flag=` is the empty value; the next argument keeps its own meaning, and
// only the first equals sign separates the flag from its value.
INSTANTIATE_TEST_SUITE_P(
    EmptyValues, ParsesInto,
    testing::Values(
        ParseCase{"NameThenFlag",
                  {"trust", "add", "--store=s.json", "--name=", "--pubkey=pk"},
                  {},
                  Cli{TrustAddArgs{"s.json", "", "pk"}}},
        ParseCase{"OutThenApproval",
                  {"plan", "simulate", "--input", "p", "--manifest", "m", "--pubkey", "pk", "--policy-input", "pi",
                   "--out=", "--approval=a.json"},
                  {},
                  Cli{SimulateArgs{.input = "p",
                                   .manifest = "m",
                                   .pubkey = "pk",
                                   .policy_input = "pi",
                                   .approval = "a.json",
                                   .out = ""}}},
        ParseCase{"LastArgument", {"plan", "parse", "--input="}, {}, Cli{PlanParseArgs{""}}},
        ParseCase{"DetachedEmptyValue", {"plan", "parse", "--input", ""}, {}, Cli{PlanParseArgs{""}}},
        ParseCase{"EmptyPassphraseWinsOverVariable",
                  {"ruleset", "keygen", "--passphrase=", "--out=k"},
                  {{"VORELDEPLOY_RULESET_PASSPHRASE", "from-env"}},
                  Cli{RulesetKeygenArgs{"k", ""}}},
        ParseCase{"ValueHoldingEqualsSigns",
                  {"rollback", "plan", "--from=f", "--to=t", "--environment-id=e", "--environment-type=staging",
                   "--reason==", "--created-by=--x=", "--out=a=b"},
                  {},
                  Cli{RollbackPlanArgs{"f", "t", "e", EnvironmentType::Staging, "=", "--x=", "a=b"}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The parser must not normalise paths. The doubled slash and the ".." must survive into the stored
// value.
TEST(ParseCommandLine, KeepsPathsExactlyAsTyped) {
    // An empty map clears all listed variables, so the shell cannot change what this case sees.
    const ScopedEnv env({});
    const Parsed parsed = parse({"plan", "parse", "--input", "./plans//../plan.json"});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed.result)) << parsed.err;
    // input is compared through .string(), which gives back the stored path text exactly as held.
    EXPECT_EQ(std::get<PlanParseArgs>(std::get<Cli>(parsed.result).command).input.string(), "./plans//../plan.json");
}

// Checks each accepted environment-type spelling against its enumerator. The refused forms, with
// an underscore or a capital letter, are covered in UsageErrors.
TEST(ParseCommandLine, MapsEachEnvironmentTypeSpelling) {
    const ScopedEnv env({});
    // These are the seven lower-case, hyphenated spellings. Their order matches the list the
    // parser prints when it rejects a spelling.
    const std::vector<std::pair<std::string, EnvironmentType>> spellings{
        {"development", EnvironmentType::Development},
        {"sandbox", EnvironmentType::Sandbox},
        {"staging", EnvironmentType::Staging},
        {"production", EnvironmentType::Production},
        {"recovery", EnvironmentType::Recovery},
        {"compliance-review", EnvironmentType::ComplianceReview},
        {"test-fixture", EnvironmentType::TestFixture},
    };
    // Each spelling is tried on an otherwise identical rollback plan line, so only the environment
    // type varies.
    for (const auto& [spelling, type] : spellings) {
        const Parsed parsed = parse({"rollback", "plan", "--from", "f", "--to", "t", "--environment-id", "e",
                                     "--environment-type", spelling, "--reason", "r", "--created-by", "c", "--out",
                                     "o"});
        // ASSERT ends the loop at the first spelling that fails to parse, and names that spelling
        // in the message.
        ASSERT_TRUE(std::holds_alternative<Cli>(parsed.result)) << spelling << ": " << parsed.err;
        EXPECT_EQ(std::get<RollbackPlanArgs>(std::get<Cli>(parsed.result).command).environment_type, type)
            << spelling;
    }
}

// Neither a variable's value nor a value typed before --help is echoed by the help.
TEST(ParseCommandLine, HelpNeverShowsSecretValues) {
    // Each secret ends in its own four digits, so the check below can look for a short,
    // unmistakable piece of each value.
    const ScopedEnv env({{"VORELDEPLOY_RULESET_PASSPHRASE", "env-passphrase-1234"},
                         {"VORELDEPLOY_POLICY_SERVICE_TOKEN", "env-token-5678"}});
    // The four lines cover these cases: a secret coming only from a variable, a secret flag value
    // typed before --help, a token flag value before --help, and the `help <command>` form.
    const std::vector<std::vector<std::string>> lines{
        {"ruleset", "keygen", "--help"},
        {"ruleset", "sign", "--passphrase", "flag-passphrase-9012", "--help"},
        {"plan", "simulate", "--policy-service-token", "flag-token-3456", "--help"},
        {"help", "rollback", "approve"},
    };
    for (const auto& line : lines) {
        const Parsed parsed = parse(line);
        // Help ends parsing with a status rather than a Cli, and that status is 0.
        ASSERT_TRUE(std::holds_alternative<int>(parsed.result));
        EXPECT_EQ(std::get<int>(parsed.result), 0);
        // The help does name the variables, marked "(Env:VORELDEPLOY_", so the test proves that
        // names are shown while values are not.
        EXPECT_THAT(parsed.out, HasSubstr("(Env:VORELDEPLOY_"));
        // Every line is checked against all four secrets, so a value leaking into an unrelated
        // command's help is also caught.
        for (const char* secret : {"1234", "5678", "9012", "3456"}) EXPECT_THAT(parsed.out, Not(HasSubstr(secret)));
    }
}

// ---------------------------------------------------------------------------
// End to end: the built program's exit status and streams

// Help with its line breaks taken out: every break and the indentation after
// it become one space again, so a help text shows whole, byte for byte, as
// it was before it was laid out in lines.
std::string flowed(const std::string& help) {
    // Worked example: "a  \n    b" becomes "a b". "a" and both spaces are appended, the break pops
    // the spaces, the indentation is skipped, and one space is added before "b". A blank line
    // collapses to a single space as well. A final newline leaves one trailing space.
    std::string out;
    for (std::size_t i = 0; i < help.size(); ++i) {
        if (help[i] != '\n') {
            out += help[i];
            continue;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        while (i + 1 < help.size() && help[i + 1] == ' ') ++i;
        out += ' ';
    }
    return out;
}

// Names which standard stream a UsageCase expects the program to use.
enum class Stream { Out, Err };

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    // The exit status expected from the built program. In these cases 0 means help or version, 2 a
    // usage error and 1 a dispatch error.
    int status;
    Stream stream;                      // where the output goes; the other stream stays empty
    // Each piece must appear in the chosen stream, either as written or after flowed() joins the
    // wrapped lines.
    std::vector<std::string> contains;  // in that stream
    // Passed to run_cli along with the arguments. The default lets most cases leave it out.
    std::map<std::string, std::optional<std::string>> env = {};
};
// Prints only the case name in gtest's failure output.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// The program description that both the top-level help and the no-arguments usage error are
// expected to start with.
const std::string kAbout = "VorelDeploy — declarative, typed deployment orchestration. No shell steps, ever.";

// Runs the built program once per UsageCase, in contrast to ParsesInto, which calls the parser in
// process.
class Program : public testing::TestWithParam<UsageCase> {};

TEST_P(Program, AnswersWithStatusAndStream) {
    const UsageCase& c = GetParam();
    // The program runs as a separate process, so these cases check the real exit status and the
    // real stream contents.
    const auto result = vorel_test::run_cli(c.args, c.env);
    // A wrong status prints both streams to show what the program said instead.
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string& used = c.stream == Stream::Out ? result.out : result.err;
    const std::string& other = c.stream == Stream::Out ? result.err : result.out;
    // The other stream must be completely empty. For example, a usage error writes nothing to
    // standard output.
    EXPECT_EQ(other, "");
    // Required even when contains is empty, so silence on both streams still fails.
    EXPECT_FALSE(used.empty());
    for (const auto& piece : c.contains) {
        // The raw search finds pieces that end in "\n", such as the version line, because flowed()
        // removes every newline. The flowed search finds sentences that help wrapping split across
        // lines.
        EXPECT_TRUE(used.find(piece) != std::string::npos || flowed(used).find(piece) != std::string::npos)
            << "no \"" << piece << "\" in:\n" << used;
    }
}

// The four required plan simulate flags. Cases append one extra flag to this line so that only the
// extra flag decides the outcome.
const std::vector<std::string> kSimulateRequired{"plan",     "simulate", "--input", "p", "--manifest",
                                                 "m",        "--pubkey", "pk",      "--policy-input", "pi"};

// Takes a by value, so appending leaves the shared constants such as kSimulateRequired unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A rollback plan line with every required flag except --environment-type, which each case appends
// so one spelling can be tried at a time. "bad release" passes as a single argument containing a
// space.
const std::vector<std::string> kRollbackPlan{"rollback", "plan",         "--from", "a.json",       "--to",
                                             "b.json",   "--environment-id", "prod-eu", "--reason", "bad release",
                                             "--created-by", "ops",  "--out",  "rb.json"};

// Help and version answers go to standard output with status 0. A bare command line, a group with
// no command, and help for an unknown command are usage errors on standard error with status 2.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, Program,
    testing::Values(
        UsageCase{"NoArguments", {}, 2, Stream::Err, {kAbout, "Usage: razavovivodidi <COMMAND>", "doctor"}},
        UsageCase{"Version", {"--version"}, 0, Stream::Out, {"razavovivodidi 0.1.0\n"}},
        UsageCase{"VersionShort", {"-V"}, 0, Stream::Out, {"razavovivodidi 0.1.0\n"}},
        UsageCase{"Help", {"--help"}, 0, Stream::Out, {kAbout, "Usage: razavovivodidi <COMMAND>", "--version"}},
        UsageCase{"HelpShort", {"-h"}, 0, Stream::Out, {kAbout, "Usage: razavovivodidi <COMMAND>"}},
        UsageCase{"GroupHelp",
                  {"plan", "--help"},
                  0,
                  Stream::Out,
                  {"Validate and simulate deployment plans", "Usage: razavovivodidi plan <COMMAND>", "parse",
                   "simulate"}},
        UsageCase{"LeafHelp",
                  {"plan", "parse", "-h"},
                  0,
                  Stream::Out,
                  {"Parse a plan document and print it back. The refusal demonstration: a step naming a disallowed "
                   "operation fails here, before any other command ever sees it",
                   "Usage: razavovivodidi plan parse --input <INPUT>"}},
        UsageCase{"HelpCommand",
                  {"help", "plan", "simulate"},
                  0,
                  Stream::Out,
                  {"Usage: razavovivodidi plan simulate --input <INPUT>", "Verify the manifest, validate the plan's"}},
        UsageCase{"HelpCommandInGroup",
                  {"rollback", "help", "plan"},
                  0,
                  Stream::Out,
                  {"Usage: razavovivodidi rollback plan", "--environment-type <ENVIRONMENT_TYPE>"}},
        UsageCase{"HelpStatesTheFlagRule",
                  {"trust", "add", "--help"},
                  0,
                  Stream::Out,
                  {"--flag= (nothing after '=') is the empty value; a flag given twice is a usage error."}},
        UsageCase{"KeygenHelpSaysItNeverReplaces",
                  {"help", "ruleset", "keygen"},
                  0,
                  Stream::Out,
                  {"--flag=VALUE", "Nothing already at --out is replaced"}},
        UsageCase{"HelpOfUnknownCommand", {"help", "frobnicate"}, 2, Stream::Err, {"frobnicate", "Usage:"}},
        // After a command and its flags, help is still the whole command's help.
        UsageCase{"HelpAfterFlags",
                  {"plan", "parse", "--input", "p.json", "--help"},
                  0,
                  Stream::Out,
                  {"Usage: razavovivodidi plan parse --input <INPUT>"}},
        UsageCase{"GroupWithoutCommand",
                  {"rollback"},
                  2,
                  Stream::Err,
                  {"Usage: razavovivodidi rollback <COMMAND>", "execute"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Every case here exits with status 2 and writes only to standard error. Most pieces quote the
// offending argument in single quotes, as the parser prints it.
INSTANTIATE_TEST_SUITE_P(
    UsageErrors, Program,
    testing::Values(
        UsageCase{"UnknownCommand", {"frobnicate"}, 2, Stream::Err, {"'frobnicate'", "Usage: razavovivodidi"}},
        UsageCase{"UnknownFlag",
                  {"plan", "parse", "--input", "p.json", "--bogus", "x"},
                  2,
                  Stream::Err,
                  {"'--bogus'", "Usage: razavovivodidi plan parse"}},
        UsageCase{"UnknownFlagBeforeMissingOne", {"plan", "parse", "--bogus"}, 2, Stream::Err, {"'--bogus'"}},
        UsageCase{"MissingRequiredFlag",
                  {"plan", "parse"},
                  2,
                  Stream::Err,
                  {"--input", "Usage: razavovivodidi plan parse --input <INPUT>"}},
        UsageCase{"FlagWithoutValueAtEnd", {"plan", "parse", "--input"}, 2, Stream::Err, {"--input", "Usage:"}},
        // The next flag is not taken for the missing value.
        UsageCase{"FlagWithoutValueBeforeFlag",
                  kSimulateRequired + std::vector<std::string>{"--approval", "--out", "o"},
                  2,
                  Stream::Err,
                  {"'--approval'"}},
        UsageCase{"RepeatedFlag", {"plan", "parse", "--input", "a", "--input", "b"}, 2, Stream::Err, {"--input"}},
        UsageCase{"RepeatedAfterEmptyValue",
                  {"trust", "add", "--store=s.json", "--pubkey=pk", "--name=", "--store=other.json"},
                  2,
                  Stream::Err,
                  {"--store"}},
        UsageCase{"UnknownFlagWithEmptyValue", {"plan", "parse", "--input=p", "--bogus="}, 2, Stream::Err,
                  {"'--bogus'"}},
        UsageCase{"Positional", {"plan", "parse", "--input", "a", "stray"}, 2, Stream::Err, {"'stray'"}},
        UsageCase{"SecondCommand", {"keygen", "doctor"}, 2, Stream::Err, {"'doctor'"}},
        // A complete command line followed by the name of another command, of
        // a sibling or of `help` is still refused, whichever part of the
        // command tree the parser had built.
        UsageCase{"CommandAfterFlags",
                  {"plan", "parse", "--input", "a", "keygen"},
                  2,
                  Stream::Err,
                  {"unexpected argument 'keygen'", "Usage: razavovivodidi plan parse --input <INPUT>"}},
        UsageCase{"SiblingAfterFlags", {"plan", "parse", "--input", "a", "simulate"}, 2, Stream::Err,
                  {"unexpected argument 'simulate'"}},
        UsageCase{"HelpWordAfterFlags", {"manifest", "verify", "--input", "a", "--pubkey", "k", "help"}, 2,
                  Stream::Err, {"unexpected argument 'help'", "Usage: razavovivodidi manifest verify"}},
        UsageCase{"FlagOfAnotherCommand", {"plan", "parse", "--input", "a", "--pubkey", "k"}, 2, Stream::Err,
                  {"unexpected argument '--pubkey'"}},
        UsageCase{"ShortFlagsDoNotExist", {"plan", "parse", "-i", "a"}, 2, Stream::Err, {"'-i'"}},
        UsageCase{"VersionOnlyAtTopLevel", {"plan", "-V"}, 2, Stream::Err, {"'-V'"}},
        UsageCase{"EnvironmentTypeWithUnderscore",
                  kRollbackPlan + std::vector<std::string>{"--environment-type", "compliance_review"},
                  2,
                  Stream::Err,
                  {"compliance_review",
                   "development, sandbox, staging, production, recovery, compliance-review, test-fixture"}},
        UsageCase{"EnvironmentTypeIsCaseSensitive",
                  kRollbackPlan + std::vector<std::string>{"--environment-type=Production"},
                  2,
                  Stream::Err,
                  {"Production"}},
        UsageCase{"PassphraseMissingWithoutVariable",
                  {"ruleset", "keygen", "--out", "k"},
                  2,
                  Stream::Err,
                  {"--passphrase"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Command lines the parser accepts reach the dispatcher, whose error is one
// "error: " line on standard error and status 1.
INSTANTIATE_TEST_SUITE_P(
    Dispatched, Program,
    testing::Values(
        UsageCase{"EqualsForm",
                  {"manifest", "sign", "--input=m.json", "--seed=abc", "--out=s.json"},
                  1,
                  Stream::Err,
                  {"error: reading m.json: No such file or directory (os error 2)\n"}},
        UsageCase{"EnvironmentTypeWithHyphen",
                  kRollbackPlan + std::vector<std::string>{"--environment-type", "compliance-review"},
                  1,
                  Stream::Err,
                  {"error: reading a.json: No such file or directory (os error 2)\n"}},
        UsageCase{"PassphraseFromVariable",
                  {"ruleset", "sign", "--input", "missing.json", "--signing-key", "k", "--out", "s"},
                  1,
                  Stream::Err,
                  {"error: reading missing.json: No such file or directory (os error 2)\n"},
                  {{"VORELDEPLOY_RULESET_PASSPHRASE", "pw"}}},
        UsageCase{"PolicyFlagsAreNotCheckedByTheParser",
                  kSimulateRequired + std::vector<std::string>{"--policy-service-url", "http://127.0.0.1:8090"},
                  1,
                  Stream::Err,
                  {"error: reading p: No such file or directory (os error 2)\n"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Compares standard error exactly, so any extra line, prefix or missing newline around the one
// error line fails the test.
TEST(ProgramOutput, DispatchErrorIsTheOnlyLineOnStandardError) {
    // The path lies under /nonexistent, so reading it fails and the parser's accepted command
    // reaches the dispatcher's error path.
    const auto result = vorel_test::run_cli({"plan", "parse", "--input", "/nonexistent/plan.json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: reading /nonexistent/plan.json: No such file or directory (os error 2)\n");
}

// The flag help texts are long enough to wrap, so they are searched in the flowed form, where each
// appears whole.
TEST(ProgramOutput, SimulateHelpCarriesTheFlagHelpTexts) {
    const auto result = vorel_test::run_cli({"plan", "simulate", "--help"});
    // ASSERT stops the test before the text checks if help did not exit 0.
    ASSERT_EQ(result.status, 0);
    const std::string help = flowed(result.out);
    // Each const char* literal converts to a std::string per iteration, and the literals
    // concatenate into one string per help text.
    for (const std::string text : {
             "Caller-supplied request fields (tenant/workspace/resource/actor/facts/context) — deliberately NOT the "
             "whole `PolicyInput`. `action` is filled in from `voreldeploy_contracts::promote_deployment_action()`, "
             "never read from this file",
             "The trust store of ruleset-signing public keys `--policy-ruleset` must verify against. See "
             "`razavovivodidi trust add`. Required whenever `--policy-ruleset` is given",
             "Fetch trust keys + ruleset from a running VorelPolicy service instead of "
             "`--policy-ruleset`/`--trust-store` — e.g. `http://127.0.0.1:8090`. Takes priority when given. The "
             "bundle is still verified LOCALLY against the fetched trust keys (`vorelpolicy_bundle::verify_bundle`) "
             "before it is trusted for anything — see `policy_service`. Requires `--policy-service-scope` and "
             "`--policy-service-token`",
             "A capability bearer token minted out of band for this deployment (never minted by this CLI) — a "
             "`service:<name>`-subject token scoped to read VorelPolicy's trust keys and assigned ruleset, nothing "
             "more. Never logged",
             "--policy-service-scope <POLICY_SERVICE_SCOPE>",
             "VORELDEPLOY_POLICY_SERVICE_SCOPE",
             "--out <OUT>",
         }) {
        // Each text is checked on its own, so a failure names exactly the missing text.
        EXPECT_THAT(help, HasSubstr(text));
    }
    // --out is optional here (but required for rollback approve).
    EXPECT_THAT(help, Not(HasSubstr("--out <OUT> REQUIRED")));
}

// Checks that the eleven top-level commands are listed in the order given here, each on its own
// indented line.
TEST(ProgramOutput, TopLevelHelpListsTheCommandsInOrder) {
    const auto result = vorel_test::run_cli({"--help"});
    ASSERT_EQ(result.status, 0);
    // Holds the offset of the previous command found. The first command only has to appear after
    // offset 0.
    std::size_t previous = 0;
    for (const std::string command : {"keygen", "demo-fixtures", "manifest", "plan", "run", "rollback", "drift",
                                      "target", "ruleset", "trust", "doctor"}) {
        // The newline, two-space indent and trailing space match only a command's own listing
        // line. This keeps "run" from matching inside another word and keeps a mention in prose
        // from counting.
        const auto at = result.out.find("\n  " + command + " ");
        ASSERT_NE(at, std::string::npos) << command;
        // Strictly increasing offsets prove the order. A command listed earlier than expected
        // fails on its own name.
        EXPECT_GT(at, previous) << command;
        previous = at;
    }
    // The keygen description wraps in the listing, so it is searched after flowed() rejoins the
    // lines.
    EXPECT_THAT(flowed(result.out),
                HasSubstr("Generate a fresh Ed25519 signing keypair. Test/demo use only — a real deployment key lives "
                          "in VorelCore key management, never printed to a terminal"));
}

}  // namespace
