// `ruleset keygen` and `ruleset sign` end to end with the built program: the
// key file on disk, signing, `trust add` and `plan simulate` accepting the
// result, every refusal, and no secret ever in the program's output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/envelopes.hpp"
#include "../support/run_cli.hpp"
#include "document_io.hpp"
#include "hex.hpp"
#include "keystore.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_policy/eval.hpp"
#include "voreldeploy_engine/manifest.hpp"

namespace {

namespace fs = std::filesystem;
namespace keystore = razavovivodidi::keystore;
using vorel_test::CliResult;
using vorel_test::replace_once;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_contracts::ids::EnvelopeId;
using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using vorelcore_policy::eval::SignedPolicyRuleset;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kPassphrase = "Tr0ub4dor&3 plus a lantern";
const std::string kCouldNotUnlock =
    "error: could not unlock the ruleset-signing key \u2014 wrong passphrase, or a corrupted/tampered key file\n";
const std::string kPlanId = "5f0c6f3e-8a4b-4e0a-9d1c-2b7e4f6a9c01";

std::string ruleset_json(const std::string& effect, const std::string& extra = "") {
    return R"({"ruleset_id": "aa11bb22-cc33-4d44-8e55-ff6677889900", "product_id": "voreldeploy", "version": 3,)" +
           extra + R"(
  "rules": [{"rule_id": "deploys", "rule_name": "Deploys need a ticket", "action": "voreldeploy:deployment.promote",
             "facts": {"change_ticket": {"op": "present"}}, "effect": ")" +
           effect + R"("}]})";
}

class RulesetCommands : public ::testing::Test {
protected:
    ScratchDir dir;
    // Member initializers run in declaration order, so dir exists before this write. That is why
    // dir must stay declared above ruleset.
    std::string ruleset = dir.write("ruleset.json", ruleset_json("allow")).string();

    // The passphrase is registered before every test, so even a test that never calls keygen fails
    // if the passphrase shows up in any run's output.
    void SetUp() override { vorel_test::register_secret(kPassphrase); }

    // Each run's output is checked for the registered secrets by run_cli.
    CliResult run(const std::vector<std::string>& args, const Env& env = {}) { return vorel_test::run_cli(args, env); }

    // Runs keygen with the passphrase on the command line, then registers the new key's seed so
    // later runs are checked for it too. When the program refused to create the file,
    // remember_seed only registers the passphrase, so calling this for a refused keygen is
    // harmless.
    CliResult keygen(const std::string& out, const std::string& passphrase = kPassphrase) {
        CliResult result = run({"ruleset", "keygen", "--out", out, "--passphrase", passphrase});
        remember_seed(out, passphrase);
        return result;
    }

    // An empty input means the fixture's ruleset.json. Tests pass another path to sign a different
    // document with the same key and passphrase.
    CliResult sign(const std::string& key_file, const std::string& out, const std::string& passphrase = kPassphrase,
                   const std::string& input = "") {
        return run({"ruleset", "sign", "--input", input.empty() ? ruleset : input, "--signing-key", key_file,
                    "--passphrase", passphrase, "--out", out});
    }

    // On a parse failure this records a non-fatal failure and returns a default-constructed file,
    // so the caller can keep going and report more.
    keystore::SealedSigningKeyFile read_key_file(const std::string& path) {
        auto file = razavovivodidi::read_json<keystore::SealedSigningKeyFile>(path);
        EXPECT_TRUE(file) << file.error();
        return file ? *file : keystore::SealedSigningKeyFile{};
    }

    // Unseals in-process with the keystore library at the current time. On failure it marks the
    // test failed and falls back to SigningKey::from_bytes({}), so callers still get an object.
    SigningKey unseal(const std::string& path, const std::string& passphrase = kPassphrase) {
        auto key = keystore::unseal_signing_key(read_key_file(path), passphrase, Timestamp::now());
        EXPECT_TRUE(key) << key.error();
        return key ? std::move(*key) : SigningKey::from_bytes({});
    }

    // The seed sealed in a key file the program made: it must show up
    // nowhere, neither in output nor in any file (the key file included).
    void remember_seed(const std::string& path, const std::string& passphrase) {
        // There is nothing to unseal when the program refused to write the file, as in the racing
        // keygen's losing case.
        if (!fs::exists(path)) return;
        // If unsealing fails here, only the passphrase gets registered; the seed stays unchecked.
        auto key = keystore::unseal_signing_key(read_key_file(path), passphrase, Timestamp::now());
        // The seed is registered in hex, the form it would most likely take if it were ever
        // printed or written.
        if (key) vorel_test::register_secret(vorelcore_contracts::hex::encode(key->seed()));
        vorel_test::register_secret(passphrase);
    }
};

// ------------------------------------------------------------------ keygen

TEST_F(RulesetCommands, KeygenWritesAnOwnerOnlyKeyFileAndPrintsOnlyThePublicKey) {
    // The directories keys/deeper do not exist yet, so success also shows that keygen creates
    // missing parents.
    const std::string out = (dir / "keys/deeper/ruleset-key.json").string();
    const CliResult r = keygen(out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask 07777 keeps the permission bits plus setuid, setgid and sticky, so 0600 means owner
    // read/write and nothing else at all.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << out;

    const keystore::SealedSigningKeyFile file = read_key_file(out);
    // The public key is derived from the unsealed seed rather than read from the file, so the next
    // check compares the stored pubkey_hex against the real key.
    const std::string pubkey = vorelcore_contracts::hex::encode(unseal(out).verifying_key().to_bytes());
    EXPECT_EQ(file.pubkey_hex, pubkey);
    // The whole stdout is compared, so any extra line, such as one carrying the seed, fails the
    // test.
    EXPECT_EQ(r.out, "ruleset-signing key generated; private key sealed (never printed) at " + out +
                         "\npubkey: " + pubkey +
                         "\ntrust it wherever this key's rulesets must be accepted:\n"
                         "  razavovivodidi trust add --store <trust-store.json> --name <name> --pubkey " +
                         pubkey + "\n");
}

// Whatever already has the name — another key file, a link, a directory — is
// left exactly as it was: it may be the only copy of a signing key.
TEST_F(RulesetCommands, KeygenNeverReplacesWhatIsAlreadyThere) {
    const std::string old_key = dir.write("old-key.json", "the only copy of an old key").string();
    // A mode different from keygen's 0600, so the check after the loop notices if the file was
    // replaced or re-moded.
    ASSERT_EQ(::chmod(old_key.c_str(), 0644), 0);
    const std::string elsewhere = dir.write("elsewhere.txt", "not a key file").string();
    const fs::path link_to_file = dir / "link-to-file.json";
    const fs::path dangling = dir / "dangling.json";
    // link_to_file points at an existing file. dangling points at a path that is never created,
    // where a check that follows links would see nothing there.
    fs::create_symlink(elsewhere, link_to_file);
    fs::create_symlink(dir / "missing-target.json", dangling);
    fs::create_directory(dir / "a-directory");

    // The four names cover a regular file, a link to a file, a dangling link and a directory.
    for (const fs::path& out : {fs::path(old_key), link_to_file, dangling, dir / "a-directory"}) {
        SCOPED_TRACE(out);
        // symlink_status does not follow links, so a link replaced by a regular file, or the
        // reverse, changes the recorded type.
        const auto before = fs::symlink_status(out).type();
        const CliResult r = run({"ruleset", "keygen", "--out", out.string(), "--passphrase", kPassphrase});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: refusing to replace existing file " + out.string() +
                             ": it may hold the only copy of a signing key \u2014 move it away first\n");
        EXPECT_EQ(fs::symlink_status(out).type(), before);
    }
    struct stat st {};
    ASSERT_EQ(::stat(old_key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(old_key), "the only copy of an old key");
    EXPECT_EQ(slurp(elsewhere), "not a key file");
    // Writing through the dangling link would have created its target; it must still be absent.
    EXPECT_FALSE(fs::exists(dir / "missing-target.json"));
    // Nothing else was left behind (no temporary file).
    std::size_t entries = 0;
    // Counts only top-level entries. A temporary file left beside any of the targets would push
    // the count past six.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 6u);  // ruleset.json and the five made above
}

// Two keygens racing for one name: one key file is made, by exactly one of
// them, and the other is refused; the file is the winner's key.
TEST_F(RulesetCommands, ConcurrentKeygensNeverReplaceEachOther) {
    // Ten rounds, each with a fresh name, give the race several chances to show an overwrite.
    for (int round = 0; round < 10; ++round) {
        const std::string out = (dir / ("race-" + std::to_string(round) + ".json")).string();
        std::vector<std::unique_ptr<vorel_test::CliProcess>> racers;
        for (int i = 0; i < 2; ++i) {
            // Both processes are started before either is waited on, so their keygens run
            // concurrently.
            racers.push_back(std::make_unique<vorel_test::CliProcess>(
                std::vector<std::string>{"ruleset", "keygen", "--out", out, "--passphrase", kPassphrase}, Env{}));
        }
        std::vector<CliResult> results;
        for (auto& racer : racers) results.push_back(racer->wait());
        // Registers whichever key ended up in the file before any assertion can end the round, so
        // the seed is still checked in later output.
        remember_seed(out, kPassphrase);
        const auto won =
            std::count_if(results.begin(), results.end(), [](const CliResult& r) { return r.status == 0; });
        ASSERT_EQ(won, 1) << "round " << round;
        // Exactly one success was asserted just above, so picking the winner by index is
        // unambiguous.
        const CliResult& winner = results[0].status == 0 ? results[0] : results[1];
        const CliResult& loser = results[0].status == 0 ? results[1] : results[0];
        EXPECT_EQ(loser.status, 1);
        // Only the prefix is compared; the message goes on after the path.
        EXPECT_TRUE(loser.err.starts_with("error: refusing to replace existing file " + out)) << loser.err;
        const std::string pubkey = vorelcore_contracts::hex::encode(unseal(out).verifying_key().to_bytes());
        // The winner printed the key that is now in the file, which shows the loser did not
        // overwrite it after the winner wrote it.
        EXPECT_NE(winner.out.find("pubkey: " + pubkey + "\n"), std::string::npos);
    }
}

TEST_F(RulesetCommands, TwoKeygensWithOnePassphraseShareNothing) {
    const std::string a = (dir / "a.json").string(), b = (dir / "b.json").string();
    ASSERT_EQ(keygen(a).status, 0);
    ASSERT_EQ(keygen(b).status, 0);
    const auto file_a = read_key_file(a), file_b = read_key_file(b);
    // Same passphrase, yet different salt, ciphertext and public key: each keygen draws a fresh
    // salt and a fresh key, and derives nothing from the passphrase alone.
    EXPECT_NE(file_a.kdf_salt_hex, file_b.kdf_salt_hex);
    EXPECT_NE(file_a.sealed_key.ciphertext, file_b.sealed_key.ciphertext);
    EXPECT_NE(file_a.pubkey_hex, file_b.pubkey_hex);
}

// --------------------------------------------------- sign, trust, simulate

TEST_F(RulesetCommands, SignedRulesetIsAcceptedByPlanSimulateOnceItsKeyIsTrusted) {
    const std::string key_file = (dir / "ruleset-key.json").string();
    const CliResult made = keygen(key_file);
    ASSERT_EQ(made.status, 0) << made.err;
    // The operator copies the printed line.
    const std::string line = made.out.substr(made.out.find("  razavovivodidi trust add"));
    // The public key is the last space-separated word on the hint line. Taking 64 characters drops
    // the trailing newline.
    const std::string pubkey = line.substr(line.rfind(' ') + 1, 64);
    const std::string store = (dir / "trust.json").string();
    const CliResult trusted = run({"trust", "add", "--store", store, "--name", "policy-team", "--pubkey", pubkey});
    ASSERT_EQ(trusted.status, 0) << trusted.err;

    // The out directory does not exist yet, so success shows that sign creates it.
    const std::string signed_path = (dir / "out/signed-ruleset.json").string();
    const CliResult signed_run = sign(key_file, signed_path);
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    EXPECT_EQ(signed_run.err, "");
    EXPECT_EQ(signed_run.out, "signed policy ruleset written to " + signed_path + " (signer pubkey " + pubkey + ")\n");

    auto envelope = razavovivodidi::read_json<SignedPolicyRuleset>(signed_path);
    ASSERT_TRUE(envelope) << envelope.error();
    // The envelope is bound to the ruleset context, has no expiry and no previous hash.
    EXPECT_EQ(envelope->associated_data, vorelcore_policy::eval::ruleset_envelope_context());
    EXPECT_FALSE(envelope->expires_at);
    EXPECT_FALSE(envelope->previous_hash);
    // The envelope's key_id must differ from the key_id of the envelope sealing the private key.
    EXPECT_NE(envelope->key_id, read_key_file(key_file).sealed_key.key_id);
    auto input = razavovivodidi::read_json<vorelcore_policy::eval::PolicyRuleset>(ruleset);
    ASSERT_TRUE(input);
    // The signed payload, read back, equals the input ruleset as parsed.
    EXPECT_EQ(vorel_test::payload_as_written(*envelope), *input);

    // The promotion gate takes it.
    const SigningKey release_key = SigningKey::from_bytes({1, 2, 3});
    auto manifest_doc = razavovivodidi::read_json<voreldeploy_contracts::manifest::ReleaseManifest>(
        vorel_test::source_dir() / "examples/manifest.json");
    ASSERT_TRUE(manifest_doc) << manifest_doc.error();
    auto manifest_envelope = voreldeploy_engine::manifest::SignedManifest::sign(
        std::move(*manifest_doc), KeyId::generate(), Timestamp::now(), release_key,
        voreldeploy_engine::manifest::manifest_envelope_context());
    ASSERT_TRUE(manifest_envelope);
    const std::string manifest = (dir / "signed-manifest.json").string();
    ASSERT_TRUE(razavovivodidi::write_json(manifest, *manifest_envelope));
    // Only environment_type is rewritten to sandbox, which matches "for Sandbox" in the expected
    // final line. The plan id stays kPlanId.
    const std::string plan =
        dir.write("plan.json", replace_once(slurp(vorel_test::source_dir() / "examples/plan.json"),
                                            "\"environment_type\": \"staging\"", "\"environment_type\": \"sandbox\""))
            .string();
    // The request carries change_ticket, which satisfies the rule's "present" condition, so the
    // allow rule applies.
    const std::string request = dir.write("request.json", R"({
  "tenant_id": "0b8e2a34-6c1d-4f7e-a5b9-3d2c1e0f9a82", "workspace_id": "7d4a1c9e-2f3b-4a6d-8e5c-9b0a1f2e3d43",
  "resource_type": "service", "resource_id": "orders-api", "actor_type": "user", "actor_id": "alice",
  "facts": {"change_ticket": "CHG-1"}})")
                                    .string();
    const CliResult simulated =
        run({"plan", "simulate", "--input", plan, "--manifest", manifest, "--pubkey",
             vorelcore_contracts::hex::encode(release_key.verifying_key().to_bytes()), "--policy-input", request,
             "--policy-ruleset", signed_path, "--trust-store", store});
    EXPECT_EQ(simulated.status, 0) << simulated.err;
    // Only the last line is checked, since plan simulate prints other lines before its verdict.
    EXPECT_TRUE(simulated.out.ends_with("CLEARED: plan " + kPlanId + " for Sandbox may run\n")) << simulated.out;
}

// ----------------------------------------------------------------- refusals

TEST_F(RulesetCommands, EveryDamagedKeyFileOrWrongPassphraseIsRefusedAndNothingIsWritten) {
    const std::string key_file = (dir / "key.json").string();
    ASSERT_EQ(keygen(key_file).status, 0);
    const keystore::SealedSigningKeyFile good = read_key_file(key_file);
    using File = keystore::SealedSigningKeyFile;
    // One damage case: change edits a copy of the good file, passphrase is used for sign, and err
    // is the exact stderr expected.
    struct Case {
        const char* name;
        std::function<void(File&)> change;
        std::string passphrase;
        std::string err;
    };
    // The no-op change, used so that only the passphrase differs in the first case.
    const auto keep = [](File&) {};
    // The first six cases reach decryption and all give the same unlock message: a flipped
    // ciphertext or nonce bit, a new key_id or envelope_id, or another context. The three salt
    // cases fail earlier, with their own messages. Dropping one character leaves 31 hex digits, an
    // odd length. "zz" is not hex. resize(8) keeps 8 digits, which is 4 bytes, too short for key
    // derivation.
    const Case cases[] = {
        {"wrong passphrase", keep, kPassphrase + "!", kCouldNotUnlock},
        {"one ciphertext byte changed", [](File& f) { f.sealed_key.ciphertext[12] ^= 0x01; }, kPassphrase,
         kCouldNotUnlock},
        {"nonce changed", [](File& f) { f.sealed_key.nonce[23] ^= 0x80; }, kPassphrase, kCouldNotUnlock},
        {"key_id changed", [](File& f) { f.sealed_key.key_id = KeyId::generate(); }, kPassphrase, kCouldNotUnlock},
        {"envelope_id changed", [](File& f) { f.sealed_key.envelope_id = EnvelopeId::generate(); }, kPassphrase,
         kCouldNotUnlock},
        {"context changed",
         [](File& f) { f.sealed_key.associated_data = vorelcore_policy::eval::ruleset_envelope_context(); },
         kPassphrase, kCouldNotUnlock},
        {"salt of 31 characters", [](File& f) { f.kdf_salt_hex.pop_back(); }, kPassphrase,
         "error: invalid hex length: 31\n"},
        {"salt not hex", [](File& f) { f.kdf_salt_hex.replace(0, 2, "zz"); }, kPassphrase, "error: invalid hex\n"},
        {"salt of 4 bytes", [](File& f) { f.kdf_salt_hex.resize(8); }, kPassphrase,
         "error: passphrase key derivation failed: Salt is too short\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the good file, so changes never build on one
        // another.
        File file = good;
        c.change(file);
        const std::string damaged = (dir / "damaged.json").string();
        // The same damaged.json is overwritten each round, and sign reads it fresh each time.
        ASSERT_TRUE(razavovivodidi::write_json(damaged, file));
        const std::string out = (dir / "never.json").string();
        const CliResult r = sign(damaged, out, c.passphrase);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // No refusal may leave a signed file behind, not even a partial one.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // The untouched file still signs: each refusal above came from its change.
    EXPECT_EQ(sign(key_file, (dir / "signed.json").string()).status, 0);
}

// Every case passes a key file that does not exist. If the key file were read first, each error
// would name it instead of the ruleset's fault.
TEST_F(RulesetCommands, TheRulesetIsReadAndValidatedBeforeTheKeyFile) {
    const std::string no_key = (dir / "no-such-key.json").string();
    // A warn effect is refused at signing, because, as the expected error says, it permits the
    // action.
    const std::string warn = dir.write("warn.json", ruleset_json("warn")).string();
    const std::string zero_ttl =
        dir.write("zero-ttl.json", ruleset_json("allow", R"( "decision_ttl_seconds": 0,)")).string();
    // A lone "{" is truncated JSON, so the error comes from parsing.
    const std::string not_json = dir.write("not-json.json", "{").string();
    const std::string missing = (dir / "missing.json").string();
    // Parse errors name the type being read. The text after the label varies, so only the prefix
    // up to it is compared.
    const std::string label = " as vorelcore_policy::eval::PolicyRuleset: ";
    struct Case {
        const char* name;
        std::string input;
        std::string err_start;
    };
    const Case cases[] = {
        {"warn rule", warn, "error: rule \"deploys\" declares effect Warn, which permits the action"},
        {"zero decision TTL", zero_ttl, "error: ruleset sets decision_ttl_seconds to 0"},
        {"not JSON", not_json, "error: parsing " + not_json + label},
        {"missing input", missing, "error: reading " + missing + ": No such file or directory (os error 2)\n"},
        {"valid ruleset, missing key file", ruleset,
         "error: reading " + no_key + ": No such file or directory (os error 2)\n"},
    };
    for (const Case& c : cases) {
        const std::string out = (dir / "never.json").string();
        const CliResult r = sign(no_key, out, kPassphrase, c.input);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << "\n  got: " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }

    // A key file with only a salt fails at parsing. The position is column 22, the closing brace
    // and the last of the document's 22 characters, where the missing member is noticed.
    const std::string not_a_key = dir.write("not-a-key.json", R"({"kdf_salt_hex": "00"})").string();
    const CliResult r = sign(not_a_key, (dir / "never.json").string());
    EXPECT_EQ(r.err, "error: parsing " + not_a_key +
                         " as razavovivodidi::keystore::SealedSigningKeyFile: missing field `sealed_key` at line 1 "
                         "column 22\n");
}

// --------------------------------------------------------------- passphrase

TEST_F(RulesetCommands, PassphraseFromTheEnvironmentAndTheFlagWins) {
    const std::string env_pass = "from the environment, 42 lanterns";
    // Registered so that the variable's value is also checked against every run's output.
    vorel_test::register_secret(env_pass);
    const std::string key_file = (dir / "key.json").string();
    // With no --passphrase flag, keygen takes the passphrase from VORELDEPLOY_RULESET_PASSPHRASE.
    const CliResult made =
        run({"ruleset", "keygen", "--out", key_file}, {{"VORELDEPLOY_RULESET_PASSPHRASE", env_pass}});
    ASSERT_EQ(made.status, 0) << made.err;
    // The seed can only be unsealed with the passphrase that sealed it, which here is the
    // variable's value.
    remember_seed(key_file, env_pass);

    const std::string out = (dir / "signed.json").string();
    const std::vector<std::string> without_flag{"ruleset", "sign", "--input", ruleset, "--signing-key", key_file,
                                                "--out", out};
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> flag;
        int status;
    };
    // The last two cases show that the flag wins in both directions. A right flag with a wrong
    // variable succeeds, and a wrong flag with a right variable fails with the unlock error.
    const Case cases[] = {
        {"variable only", env_pass, std::nullopt, 0},
        {"flag only", std::nullopt, env_pass, 0},
        {"right flag beats wrong variable", "wrong", env_pass, 0},
        {"wrong flag beats right variable", env_pass, "wrong", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = without_flag;
        // The flag, when present, goes after --out. Its position among the arguments does not
        // matter to the result.
        if (c.flag) args.insert(args.end(), {"--passphrase", *c.flag});
        const CliResult r = run(args, {{"VORELDEPLOY_RULESET_PASSPHRASE", c.variable}});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err, kCouldNotUnlock) << c.name;
        }
    }
}

TEST_F(RulesetCommands, AnEmptyPassphraseSealsAndUnsealsLikeAnyOther) {
    const std::string key_file = (dir / "key.json").string();
    // As its own argument: the parser takes "--passphrase=" (and an empty
    // variable) as no value at all.
    const CliResult made = run({"ruleset", "keygen", "--out", key_file, "--passphrase", ""});
    ASSERT_EQ(made.status, 0) << made.err;
    remember_seed(key_file, "");
    EXPECT_EQ(sign(key_file, (dir / "signed.json").string(), "").status, 0);
    // A single space is a different passphrase from the empty one, so it is refused like any wrong
    // passphrase.
    const CliResult wrong = sign(key_file, (dir / "never.json").string(), " ");
    EXPECT_EQ(wrong.err, kCouldNotUnlock);
}

// "pubkey_hex" is information only: an edited one is printed as stored,
// while the envelope carries the real key's signature.
TEST_F(RulesetCommands, AnEditedPublicKeyIsShownButDoesNotChangeTheSigner) {
    const std::string key_file = (dir / "key.json").string();
    ASSERT_EQ(keygen(key_file).status, 0);
    keystore::SealedSigningKeyFile file = read_key_file(key_file);
    // A second key made in-process. Its public key replaces the stored pubkey_hex, while
    // sealed_key stays untouched.
    const SigningKey other = SigningKey::from_bytes({9, 9, 9});
    file.pubkey_hex = vorelcore_contracts::hex::encode(other.verifying_key().to_bytes());
    // The key file is rewritten in place, so sign reads the edited pubkey_hex next to the original
    // sealed key.
    ASSERT_TRUE(razavovivodidi::write_json(key_file, file));

    const std::string out = (dir / "signed.json").string();
    const CliResult r = sign(key_file, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "signed policy ruleset written to " + out + " (signer pubkey " + file.pubkey_hex + ")\n");
    auto envelope = razavovivodidi::read_json<SignedPolicyRuleset>(out);
    ASSERT_TRUE(envelope) << envelope.error();
    const auto context = vorelcore_policy::eval::ruleset_envelope_context();
    // The envelope opens under the key unsealed from the file and not under the key named in
    // pubkey_hex, so the signer comes from the sealed seed.
    EXPECT_TRUE(envelope->open(unseal(key_file).verifying_key(), Timestamp::now(), context));
    EXPECT_FALSE(envelope->open(other.verifying_key(), Timestamp::now(), context));
}

}  // namespace
