// Sealed runs end to end: the runs `run start` writes verify with `run
// verify` and with stock tools, every tamper is refused with its own
// message, and seeds come from files nobody else can read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "../support/run_cli.hpp"
#include "../support/run_shell.hpp"
#include "deploy_fixtures.hpp"
#include "hex.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_crypto/seal.hpp"
#include "vorelcore_json/parse.hpp"
#include "vorelcore_json/write.hpp"
#include "voreldeploy_engine/run.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vorel_test::run_cli;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_crypto::keys::SigningKey;
using namespace voreldeploy_contracts;

// RFC 8032's first and second test vectors: seed, public key.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kPubkey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// A second seed and its public key, used to reseal runs with a key other than the one the runs are
// sealed with.
const std::string kOtherSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const std::string kOtherPubkey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Builds a signing key from a hex seed with the program's own parser. It is used to reseal
// documents and to derive the public key keygen should print.
SigningKey key_of(const std::string& seed_hex) {
    auto key = razavovivodidi::signing_key_from_hex(seed_hex);
    EXPECT_TRUE(key);
    return std::move(*key);
}

// Fixture: a bundle holding one artifact whose bytes match app, a local_filesystem target and a
// seed file holding kSeed. Every run the tests start uses these.
class SealedRun : public ::testing::Test {
protected:
    ScratchDir dir;
    artifact::ReleaseArtifact app = vorel_test::make_artifact("the release bytes\n");
    std::string bundle, target, seed_file;

    void SetUp() override {
        dir.write("bundle/app.bin", "the release bytes\n");
        bundle = vorel_test::write_bundle(dir, {{app, "app.bin"}}, "bundle/bundle.json");
        target = vorel_test::write_target(dir, "local_filesystem");
        // Written with write_seed_file's default mode, which the "a good file" case in the
        // seed-file test shows the program accepts.
        seed_file = dir.write_seed_file("run.seed", kSeed).string();
    }

    // A run of a fresh approved plan, written to `name`; a payload that does
    // not match its digest makes it a failed run.
    std::string run(const std::string& name, bool fail = false) {
        // Overwriting app.bin makes its bytes differ from app's digest, so applying the artifact
        // fails. run start still exits 0 and writes a failed run.
        if (fail) dir.write("bundle/app.bin", "other bytes");
        const std::string plan = vorel_test::write_approved_plan(
            dir, {plan::ValidateTarget{}, plan::ApplyArtifact{app.id}, plan::HealthCheck{30}}, name + ".plan.json");
        const std::string out = (dir / name).string();
        const auto r = run_cli({"run", "start", "--plan", plan, "--seed-file", seed_file, "--target", target,
                                "--root-dir", (dir / "root").string(), "--artifacts", bundle, "--out", out});
        EXPECT_EQ(r.status, 0) << r.err;
        // Restores the original bytes, so later runs in the same test succeed again.
        if (fail) dir.write("bundle/app.bin", "the release bytes\n");
        return out;
    }

    // kPubkey is the default because the fixture's seed file holds kSeed.
    vorel_test::CliResult verify(const std::string& run_path, const std::string& pubkey = kPubkey) {
        return run_cli({"run", "verify", "--input", run_path, "--pubkey", pubkey});
    }

    // `jq FILTER run` written to `name`.
    std::string jq(const std::string& run_path, const std::string& filter, const std::string& name,
                   std::vector<std::string> extra = {}) {
        // Extra arguments such as --slurpfile go before the filter and the file, where jq expects
        // its options.
        std::vector<std::string> argv{"/usr/bin/jq"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {filter, run_path});
        const auto r = vorel_test::run_shell(argv);
        EXPECT_EQ(r.status, 0) << r.output;
        return dir.write(name, r.output).string();
    }

    // The document at `path` sealed again, without its old seal, by `seed_hex`:
    // what the holder of a key could make.
    void reseal(const std::string& path, const std::string& seed_hex) {
        // Parses the whole document, drops only the seal member and seals the rest. The edits made
        // before the reseal are kept and signed.
        auto value = vorelcore_json::parse(slurp(path));
        ASSERT_TRUE(value);
        auto& members = *value->as_object();
        std::erase_if(members, [](const auto& m) { return m.key == "seal"; });
        auto sealed = vorelcore_crypto::seal::seal(std::move(*value), voreldeploy_engine::run::run_seal_kind(),
                                                   key_of(seed_hex));
        ASSERT_TRUE(sealed) << sealed.error().message();
        // Only the filename is used, so the path must lie directly in the scratch directory, where
        // the document is overwritten in place.
        dir.write(fs::path(path).filename().string(), vorelcore_json::write_pretty(*sealed));
    }
};

TEST_F(SealedRun, SucceededAndFailedRunsVerifyWithRunVerifyAndWithStockTools) {
    // Each tuple gives the file name, whether the run should fail, the status word verify prints
    // and the expected number of step results.
    for (const auto& [name, fail, status, results] :
         {std::tuple{"succeeded.json", false, "Succeeded", 3}, std::tuple{"failed.json", true, "Failed", 2}}) {
        SCOPED_TRACE(name);
        const std::string path = run(name, fail);
        const std::string text = slurp(path);
        // The specified members keep their order; the seal comes last.
        EXPECT_LT(text.find("\"transitions\""), text.find("\"seal\""));
        // The seal names its signer in hex, and that must be kPubkey, the key derived from the
        // fixture's seed.
        EXPECT_NE(text.find("\"signer\": \"" + kPubkey + "\""), std::string::npos);

        const auto ok = verify(path);
        EXPECT_EQ(ok.status, 0) << ok.err;
        EXPECT_EQ(ok.err, "");
        // The run id is matched as any 36 characters of lowercase hex and dashes. Both runs have
        // exactly two transitions.
        EXPECT_TRUE(std::regex_match(ok.out, std::regex("OK: run [0-9a-f-]{36} verified \u2014 " + std::string(status) +
                                                        ", 2 transition\\(s\\), " + std::to_string(results) +
                                                        " step result\\(s\\), sealed by " + kPubkey + "\n")))
            << ok.out;
        // The same key given through --pubkey-file, with a trailing newline, must produce the same
        // report.
        dir.write("run.pub", kPubkey + "\n");
        const auto from_file = run_cli({"run", "verify", "--input", path, "--pubkey-file", (dir / "run.pub").string()});
        EXPECT_EQ(from_file.out, ok.out) << from_file.err;

        // The recipe an auditor follows with jq, coreutils and openssl.
        const std::string recipe = R"sh(set -e
cd "$1"
jq -cjS --argjson ctx '["product:voreldeploy","purpose:deployment-run"]' \
  '{context: $ctx, document: del(.seal), statement: .seal.statement}' "$2" >message
test "$(jq -r .seal.signer "$2")" = "$3"
jq -r .seal.signature "$2" | tr a-f A-F | basenc --base16 -d >seal.sig
(printf 302A300506032B6570032100; printf %s "$3" | tr a-f A-F) | basenc --base16 -d >signer.der
openssl pkeyutl -verify -pubin -inkey signer.der -keyform DER -rawin -in message -sigfile seal.sig
)sh";
        // bash gets "recipe" as $0, then the directory, the run path and the public key as $1 to
        // $3. The recipe rebuilds the signed message as compact sorted JSON of the context, the
        // document without its seal and the seal's statement. It then checks the signer, decodes
        // the signature and wraps the public key's bytes in a fixed DER header so openssl can
        // verify.
        const auto stock = vorel_test::run_shell({"/bin/bash", "-c", recipe, "recipe", dir.path().string(), path, kPubkey});
        EXPECT_EQ(stock.status, 0) << stock.output;
        EXPECT_EQ(stock.output, "Signature Verified Successfully\n");
        // The same recipe refuses a run changed by one character.
        const std::string edited = jq(path, ".current_step += 1", "edited-" + std::string(name));
        const auto refused = vorel_test::run_shell({"/bin/bash", "-c", recipe, "recipe", dir.path().string(), edited, kPubkey});
        EXPECT_NE(refused.status, 0) << refused.output;
    }
}

TEST_F(SealedRun, EveryTamperIsRefusedWithItsOwnMessage) {
    const std::string succeeded = run("succeeded.json");
    const std::string failed = run("failed.json", true);
    // A third, independent run, used only as the source of spliced-in transitions.
    const std::string other = run("other.json");
    const std::string changed =
        "error: run seal does not verify: the run was changed after it was sealed, or sealed for another purpose\n";

    // Each case gives the jq filter applied to base, any extra jq arguments, the exact error for
    // the edited file and a substring expected after resealing. An empty resealed skips the reseal
    // step.
    struct Case {
        std::string name, base, filter;
        std::vector<std::string> jq_args;
        // Refused as the edit left it; and once the holder of the run's key sealed it again.
        std::string as_edited, resealed;
    };
    const std::vector<Case> cases{
        {"failed run relabelled Succeeded, results, plan and environment edited", failed,
         ".status = \"succeeded\" | .step_results[-1].outcome = {\"outcome\": \"applied\"} | .current_step = 3 | "
         ".plan_id = \"5f0c6f3e-8a4b-4e0a-9d1c-2b7e4f6a9c01\" | .environment_id = \"5f0c6f3e-8a4b-4e0a-9d1c-2b7e4f6a9c02\"",
         {}, changed,
         "error: run is inconsistent: it is Succeeded but its terminal transition is deploy.run.failed, expected "
         "deploy.run.completed\n"},
        {"transitions spliced in from another run", succeeded, ".transitions = $other[0].transitions",
         {"--slurpfile", "other", other}, changed, "error: run is inconsistent: transition 1 targets deployment_run "},
        {"terminal record dropped", succeeded, ".transitions |= .[:1]", {}, changed,
         "error: run is inconsistent: it is Succeeded but has no terminal transition deploy.run.completed\n"},
        {"every record renumbered", succeeded, ".transitions |= map(.sequence += 10)", {}, changed,
         "error: run is inconsistent: its first transition has sequence 11, expected 1\n"},
        {"no transitions", succeeded, "del(.transitions)", {}, changed,
         "error: run is inconsistent: it has no transitions\n"},
        {"transitions reordered", succeeded, ".transitions |= reverse", {}, changed,
         "error: transition chain integrity check failed: "},
        {"seal removed", succeeded, "del(.seal)", {}, "error: run carries no seal (no `seal` member)\n", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each tampered copy gets its own file, numbered by its index in cases.
        const std::string path = jq(c.base, c.filter, "tampered-" + std::to_string(i) + ".json", c.jq_args);
        const auto edited = verify(path);
        EXPECT_EQ(edited.status, 1);
        EXPECT_EQ(edited.out, "");
        EXPECT_EQ(edited.err, c.as_edited);
        // Only the removed-seal case has no reseal step.
        if (c.resealed.empty()) continue;
        // Resealing with the run's own key makes the seal itself valid, so the refusal must come
        // from the checks on the run's contents.
        reseal(path, kSeed);
        const auto resealed = verify(path);
        EXPECT_EQ(resealed.status, 1);
        EXPECT_EQ(resealed.out, "");
        // Some expected messages are prefixes, because the program adds details after them.
        EXPECT_THAT(resealed.err, HasSubstr(c.resealed));
        // The first newline must be the last character, so the whole refusal is a single line.
        EXPECT_EQ(resealed.err.find('\n'), resealed.err.size() - 1) << "one error line";
    }

    // Another key's perfectly valid seal, and another key expected.
    const std::string swapped = jq(succeeded, ".", "swapped.json");
    reseal(swapped, kOtherSeed);
    const std::string made_by_other =
        "error: run seal was made by key " + kOtherPubkey + ", not by the expected key " + kPubkey + "\n";
    EXPECT_EQ(verify(swapped).err, made_by_other);
    // Expecting the other key lets the seal pass, but verification still fails, as the message
    // says, because the chain is signed by the run's own key.
    EXPECT_EQ(verify(swapped, kOtherPubkey).status, 1) << "the chain is still signed by the run's own key";
    EXPECT_EQ(verify(succeeded, kOtherPubkey).err,
              "error: run seal was made by key " + kPubkey + ", not by the expected key " + kOtherPubkey + "\n");
    // Not a run at all, and a key that is not one.
    EXPECT_EQ(verify(target).err, "error: run carries no seal (no `seal` member)\n");
    // "xyz" has 3 characters, so the key is refused by its length before any file is read.
    EXPECT_EQ(verify(succeeded, "xyz").err, "error: expected 64 hex characters, got 3\n");
}

TEST_F(SealedRun, SeedFilesAreTheOnlyPlaceTheSeedIsAndOnlyTheirOwnerMayReadThem) {
    const std::string manifest = dir.write("manifest.json", slurp(vorel_test::source_dir() / "examples/manifest.json")).string();
    const std::string out = (dir / "signed.json").string();
    // Signs the manifest with the given seed arguments. The --seed options come after the required
    // flags.
    const auto sign = [&](std::vector<std::string> seed_args) {
        std::vector<std::string> args{"manifest", "sign", "--input", manifest, "--out", out};
        args.insert(args.end(), seed_args.begin(), seed_args.end());
        return run_cli(args);
    };
    // Modes 0640 and 0604. Each grants one read bit beyond the owner, and both are refused.
    const std::string group_readable =
        dir.write_seed_file("group.seed", kSeed, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            .string();
    const std::string other_readable =
        dir.write_seed_file("other.seed", kSeed, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read)
            .string();
    // 62 hex digits. The error reports 63 bytes, so the file holds one byte beyond the digits.
    const std::string short_seed = dir.write_seed_file("short.seed", kSeed.substr(0, 62)).string();
    // The usage text follows errors in the arguments themselves, which exit with status 2 instead
    // of 1.
    const std::string usage = "\n\nUsage: razavovivodidi manifest sign --input <INPUT> --out <OUT> [OPTIONS]\n\n"
                              "For more information, try '--help'.\n";
    struct Case {
        std::string name;
        std::vector<std::string> seed_args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases{
        {"a good file", {"--seed-file", seed_file}, 0, ""},
        {"group may read it", {"--seed-file", group_readable}, 1,
         "error: seed file " + group_readable + " may be read or written by group or others (mode 0640); it must be 0600\n"},
        {"others may read it", {"--seed-file", other_readable}, 1,
         "error: seed file " + other_readable + " may be read or written by group or others (mode 0604); it must be 0600\n"},
        {"missing", {"--seed-file", (dir / "nowhere.seed").string()}, 1,
         "error: reading " + (dir / "nowhere.seed").string() + ": No such file or directory (os error 2)\n"},
        {"wrong length", {"--seed-file", short_seed}, 1,
         "error: reading " + short_seed +
             ": seed file must hold 64 hexadecimal digits and at most one trailing newline, found 63 bytes\n"},
        {"both flags", {"--seed", kSeed, "--seed-file", seed_file}, 2, "error: --seed excludes --seed-file" + usage},
        {"neither", {}, 2, "error: --seed or --seed-file is required" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's output, so the existence check reflects only this case.
        fs::remove(out);
        const auto r = sign(c.seed_args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(out), c.status == 0);
        if (c.status == 0) {
            // All accepted seed files hold kSeed, so the signed manifest must verify under
            // kPubkey.
            const auto verified = run_cli({"manifest", "verify", "--input", out, "--pubkey", kPubkey});
            EXPECT_EQ(verified.status, 0) << verified.err;
        }
    }

    // A link in the seed file's place is refused, even to a good seed file.
    fs::create_symlink(seed_file, dir / "link.seed");
    // The link points at the good seed file, yet it is refused because of the link itself.
    EXPECT_EQ(sign({"--seed-file", (dir / "link.seed").string()}).err,
              "error: reading " + (dir / "link.seed").string() + ": a seed file must not be a symbolic link\n");
}

TEST_F(SealedRun, KeygenWritesANewOwnerOnlySeedFileAndPrintsOnlyThePublicKey) {
    const fs::path made = dir / "keys/new.seed";
    const auto r = run_cli({"keygen", "--seed-file", made.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    dir.holds_secret(made);
    const std::string seed = slurp(made);
    // 65 bytes: 64 hex digits and one trailing newline.
    ASSERT_EQ(seed.size(), 65u);
    EXPECT_EQ(seed.back(), '\n');
    // Only the hex digits are registered, since that is the form in which the seed would leak.
    vorel_test::register_secret(seed.substr(0, 64));
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string pubkey = vorelcore_contracts::hex::encode(key_of(seed.substr(0, 64)).verifying_key().to_bytes());
    EXPECT_EQ(r.out, "seed written to " + made.string() + " (mode 0600; never printed)\npubkey: " + pubkey + "\n");

    // The key signs a run that verifies under the printed public key.
    seed_file = made.string();
    const auto ok = verify(run("run.json"), pubkey);
    EXPECT_EQ(ok.status, 0) << ok.err;

    // An existing file is never replaced.
    const auto again = run_cli({"keygen", "--seed-file", made.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "error: refusing to replace existing file " + made.string() +
                             ": it may hold the only copy of a signing key \u2014 move it away first\n");
    // The refused second keygen left the seed file byte for byte as it was.
    EXPECT_EQ(slurp(made), seed);
}

}  // namespace
