// `--flag=` with nothing after the equals sign, end to end: it is the empty
// value, and the argument after it is never taken in its place. Each command
// runs in its own scratch directory, so a value that went to the wrong flag
// would show up there as a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "hex.hpp"
#include "policy_fixtures.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/keys.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::CliResult;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_crypto::keys::SigningKey;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kPlanId = "5f0c6f3e-8a4b-4e0a-9d1c-2b7e4f6a9c01";
const std::string kEnvPassphrase = "passphrase-from-the-environment";

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

class EmptyFlagValues : public ::testing::Test {
protected:
    ScratchDir dir;
    SigningKey release_key = SigningKey::from_bytes({1, 2, 3});
    SigningKey policy_key = SigningKey::from_bytes({4, 5, 6});
    std::string seed = vorelcore_contracts::hex::encode(release_key.seed());
    std::string pubkey = vorelcore_contracts::hex::encode(release_key.verifying_key().to_bytes());
    std::string signer_key = vorelcore_contracts::hex::encode(policy_key.verifying_key().to_bytes());

    void SetUp() override {
        vorel_test::register_secret(seed);
        vorel_test::register_secret(kEnvPassphrase);
    }

    // The program with the scratch directory as its working directory, so
    // relative paths on the command line land there.
    CliResult run(const std::vector<std::string>& args, const Env& env = {}) const {
        return vorel_test::CliProcess(args, env, {"/usr/bin/env", "-C", dir.path().string()}).wait();
    }
};

// The two reproductions: before, the empty `--name=` took
// `--store=other.json` as the signer's name, and the empty `--out=` took
// `--approval=a.json` as the output file, so the approval was never read.
TEST_F(EmptyFlagValues, TheArgumentAfterAnEmptyValueKeepsItsOwnMeaning) {
    const std::set<std::string> before = entries(dir.path());
    const CliResult trust = run({"trust", "add", "--store=s.json", "--pubkey=" + signer_key, "--name=",
                                 "--store=other.json"});
    EXPECT_EQ(trust.status, 2) << trust.out << trust.err;
    EXPECT_EQ(trust.out, "");
    EXPECT_NE(trust.err.find("--store"), std::string::npos) << trust.err;
    EXPECT_EQ(entries(dir.path()), before);

    std::string plan = slurp(vorel_test::source_dir() / "examples/plan.json");
    plan.replace(plan.find("\"staging\""), 9, "\"production\"");
    dir.write("plan.json", plan);
    const std::string manifest = vorel_test::write_signed_manifest(dir, release_key);
    vorel_test::write_request_fields(dir);
    vorel_test::write_signed_ruleset(dir, "ruleset.json", vorel_test::ruleset_json("allow"), policy_key);
    vorel_test::write_trust_store(dir, "trust.json", policy_key);
    fs::copy_file(vorel_test::write_approval(dir, "approved"), dir / "a.json");
    const std::set<std::string> fixtures = entries(dir.path());

    const CliResult simulate = run({"plan", "simulate", "--input", "plan.json", "--manifest", manifest, "--pubkey",
                                    pubkey, "--policy-input", "request.json", "--policy-ruleset", "ruleset.json",
                                    "--trust-store", "trust.json", "--out=", "--approval=a.json"});
    // Production clears only with the approval: it was read.
    EXPECT_EQ(simulate.out, "policy ruleset source: local file ruleset.json (trust store trust.json)\n"
                            "CLEARED: plan " + kPlanId + " for Production may run\n");
    EXPECT_EQ(simulate.err, "error: writing : No such file or directory (os error 2)\n");
    EXPECT_EQ(simulate.status, 1);
    EXPECT_EQ(entries(dir.path()), fixtures);  // no "--approval=a.json", no temporary file
}

struct Row {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // all of standard error
    Env env = {};
};

TEST_F(EmptyFlagValues, AnEmptyValueIsTakenAsEmptyByEveryKindOfFlag) {
    dir.write("m.json", slurp(vorel_test::source_dir() / "examples/manifest.json"));
    const std::vector<Row> rows{
        // A text flag: the empty name is a name like any other.
        {"empty name", {"trust", "add", "--store=s.json", "--name=", "--pubkey=" + signer_key}, 0,
         "trusted signer \"\" added to s.json (1 signer(s) now trusted)\n", ""},
        // Path flags: the empty path is unreadable, or unwritable, like any other bad path.
        {"empty input", {"plan", "parse", "--input="}, 1, "",
         "error: reading : No such file or directory (os error 2)\n"},
        {"empty out", {"manifest", "sign", "--input=m.json", "--seed=" + seed, "--out="}, 1, "",
         "error: writing : No such file or directory (os error 2)\n"},
        {"empty key file", {"ruleset", "keygen", "--out=", "--passphrase=" + kEnvPassphrase}, 1, "",
         "error: writing : No such file or directory (os error 2)\n"},
        // A value that holds an equals sign is not empty.
        {"value of one equals sign", {"plan", "parse", "--input=="}, 1, "",
         "error: reading =: No such file or directory (os error 2)\n"},
        // The empty value still counts as given: a second one is a repetition.
        {"empty then repeated", {"plan", "parse", "--input=", "--input=m.json"}, 2, "", ""},
        {"empty twice", {"plan", "parse", "--input=", "--input="}, 2, "", ""},
        // An empty flag on the command line wins over its variable.
        {"empty flag over variable", {"ruleset", "keygen", "--out=", "--passphrase="}, 1, "",
         "error: writing : No such file or directory (os error 2)\n", {{"VORELDEPLOY_RULESET_PASSPHRASE", "x"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult r = run(row.args, row.env);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with(row.out)) << r.out;
        if (row.status == 2) {
            EXPECT_NE(r.err.find("--input"), std::string::npos) << r.err;  // the parser's own words
        } else {
            EXPECT_EQ(r.err, row.err);
        }
    }
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"m.json", "s.json"}));
    EXPECT_NE(slurp(dir / "s.json").find("\"name\": \"\""), std::string::npos);
}

// `--passphrase=` is the empty passphrase, even when the variable holds
// another: a key sealed under it is unsealed by it, and not by the variable's.
TEST_F(EmptyFlagValues, AnEmptyPassphraseSealsAndUnseals) {
    dir.write("ruleset.json", vorel_test::ruleset_json("allow"));
    const Env env{{"VORELDEPLOY_RULESET_PASSPHRASE", kEnvPassphrase}};
    const CliResult keygen = run({"ruleset", "keygen", "--out=key.json", "--passphrase="}, env);
    ASSERT_EQ(keygen.status, 0) << keygen.err;

    const CliResult sign = run({"ruleset", "sign", "--input=ruleset.json", "--signing-key=key.json",
                                "--passphrase=", "--out=signed.json"}, env);
    EXPECT_EQ(sign.status, 0) << sign.err;
    EXPECT_TRUE(fs::exists(dir / "signed.json"));

    const CliResult with_variable = run({"ruleset", "sign", "--input=ruleset.json", "--signing-key=key.json",
                                         "--out=other.json"}, env);
    EXPECT_EQ(with_variable.status, 1);
    EXPECT_EQ(with_variable.err, "error: could not unlock the ruleset-signing key \u2014 wrong passphrase, or a "
                                 "corrupted/tampered key file\n");
    EXPECT_FALSE(fs::exists(dir / "other.json"));
}

}  // namespace
