// `keygen`, `manifest sign` and `manifest verify` end to end.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "../support/run_cli.hpp"

namespace {

using vorel_test::run_cli;
using vorel_test::replace_once;
using vorel_test::ScratchDir;
using vorel_test::slurp;

// Both members hold 64 lower-case hex characters captured from keygen's output.
struct KeyPair {
    std::string seed;
    std::string pubkey;
};

KeyPair keygen() {
    const auto r = run_cli({"keygen"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // regex_match needs the whole output to fit: exactly these three lines, seed first, then
    // pubkey, then the demo-key notice.
    const std::regex shape(
        "seed:   ([0-9a-f]{64})\npubkey: ([0-9a-f]{64})\n"
        "\\(test/demo key \u2014 never used to protect a real production release\\)\n");
    EXPECT_TRUE(std::regex_match(r.out, m, shape)) << r.out;
    // Printed once, here, by design; from now on it must show up nowhere.
    vorel_test::register_secret(m[1]);
    return {m[1], m[2]};
}

class ManifestCommands : public ::testing::Test {
protected:
    ScratchDir dir;
    // Example manifest from the source tree; kOk names its manifest id and release version, so the
    // expected text depends on that file.
    std::string manifest = (vorel_test::source_dir() / "examples/manifest.json").string();
    const std::string kOk = "OK: manifest 9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c85 (release 2026.12.01-1) verified and published\n";

    // Signs into the scratch directory and returns the output path; name may include
    // subdirectories, which the command creates, as the nested path in SignThenVerify shows.
    std::string sign(const std::string& input, const std::string& seed, const std::string& name) {
        const std::string out = (dir / name).string();
        const auto r = run_cli({"manifest", "sign", "--input", input, "--seed", seed, "--out", out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "signed manifest written to " + out + "\n");
        return out;
    }
};

// keygen itself asserts the output shape and registers the seed, so this test only compares the
// two pairs.
TEST_F(ManifestCommands, KeygenPrintsAFreshPairEachTime) {
    const KeyPair a = keygen();
    const KeyPair b = keygen();
    EXPECT_NE(a.seed, b.seed);
    EXPECT_NE(a.pubkey, b.pubkey);
}

TEST_F(ManifestCommands, SignThenVerify) {
    const KeyPair key = keygen();
    const std::string signed_path = sign(manifest, key.seed, "nested/dir/signed.json");
    const std::string text = slurp(signed_path);
    // The signed file has no trailing newline, starts with format_version then envelope_id, and
    // carries the voreldeploy/release-manifest context before the payload. It omits unset members
    // such as expires_at and previous_hash.
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("{\n  \"format_version\": 1,\n  \"envelope_id\": ")) << text;
    EXPECT_NE(text.find("  \"associated_data\": [\n    \"voreldeploy\",\n    \"release-manifest\"\n  ],\n  \"payload\": {"),
              std::string::npos);
    EXPECT_EQ(text.find("expires_at"), std::string::npos);
    EXPECT_EQ(text.find("previous_hash"), std::string::npos);

    // Verification succeeds with an empty standard error and exactly the kOk line.
    const auto r = run_cli({"manifest", "verify", "--input", signed_path, "--pubkey", key.pubkey});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.err, "");
}

TEST_F(ManifestCommands, SameSeedTwiceGivesDistinctEnvelopesAndUpperCaseSeedsSignAlike) {
    const KeyPair key = keygen();
    std::string upper = key.seed;
    // The seed is upper-cased character by character; sign must accept it as the same key.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string first = slurp(sign(manifest, key.seed, "a.json"));
    const std::string second = slurp(sign(manifest, upper, "b.json"));
    const auto member = [](const std::string& text, const std::string& key) {
        const auto at = text.find("\"" + key + "\": \"");
        // 60 characters from the quoted member name take in its value, enough to tell two ids
        // apart.
        return text.substr(at, 60);
    };
    EXPECT_NE(member(first, "envelope_id"), member(second, "envelope_id"));
    EXPECT_NE(member(first, "key_id"), member(second, "key_id"));
    for (const char* path : {"a.json", "b.json"}) {
        // Both files, signed from the lower- and upper-case seed, must verify against the one
        // public key.
        const auto r = run_cli({"manifest", "verify", "--input", (dir / path).string(), "--pubkey", key.pubkey});
        EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    }
}

TEST_F(ManifestCommands, RefusalsExitOneWithTheEngineText) {
    const KeyPair key = keygen();
    const KeyPair other = keygen();
    const std::string good = slurp(sign(manifest, key.seed, "good.json"));
    const std::string draft_manifest =
        dir.write("draft.json", replace_once(slurp(manifest), "\"status\": \"published\"", "\"status\": \"draft\"")).string();
    const std::string draft = slurp(sign(draft_manifest, key.seed, "draft-signed.json"));
    const std::string failed = "error: release manifest signature verification failed\n";

    struct Case {
        const char* name;
        std::string envelope;
        std::string pubkey;
        std::string err;
    };
    // Signature failures share one message and the draft case reports the status instead; an empty
    // err marks the one case expected to pass.
    const Case cases[] = {
        {"payload edited after signing",
         replace_once(good, "\"release_version\": \"2026.12.01-1\"", "\"release_version\": \"2026.12.01-2\""),
         key.pubkey, failed},
        {"another key", good, other.pubkey, failed},
        {"wrong context", replace_once(good, "\"release-manifest\"", "\"policy-ruleset\""), key.pubkey, failed},
        {"draft manifest", draft, key.pubkey, "error: release manifest is not published: Draft\n"},
        {"member added to the payload is dropped, so the signature no longer covers it",
         replace_once(good, "\"payload\": {", "\"payload\": {\"note\": \"x\","), key.pubkey, ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("case.json", c.envelope).string();
        const auto r = run_cli({"manifest", "verify", "--input", path, "--pubkey", c.pubkey});
        if (c.err.empty()) {
            // An unknown payload member is ignored on read and was never signed.
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
            continue;
        }
        // Refusals exit with status 1, print nothing on standard output and give exactly the
        // engine's text on standard error.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST_F(ManifestCommands, BadKeysAndPaths) {
    const KeyPair key = keygen();
    const std::string out = (dir / "never.json").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string missing = (dir / "missing.json").string();
    // Seed errors are parse_hex32's own messages with an error: prefix.
    const Case cases[] = {
        {{"manifest", "sign", "--input", manifest, "--seed", key.seed.substr(1), "--out", out},
         "error: expected 64 hex characters, got 63\n"},
        {{"manifest", "sign", "--input", manifest, "--seed", key.seed + "0", "--out", out},
         "error: expected 64 hex characters, got 65\n"},
        {{"manifest", "sign", "--input", manifest, "--seed", "g" + key.seed.substr(1), "--out", out},
         "error: invalid digit found in string\n"},
        // The manifest is read first: a bad path wins over a bad seed.
        {{"manifest", "sign", "--input", missing, "--seed", "x", "--out", out},
         "error: reading " + missing + ": No such file or directory (os error 2)\n"},
        {{"manifest", "verify", "--input", missing, "--pubkey", "x"},
         "error: reading " + missing + ": No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_cli(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // None of the failed sign commands may leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(out));

    // 32 bytes that are not a usable public key.
    const std::string signed_path = sign(manifest, key.seed, "s.json");
    // 01 followed by 62 zeros is 64 hex characters, so 32 bytes that decode fine but fail
    // public-key validation; only the message prefix is pinned.
    const auto small_order = run_cli({"manifest", "verify", "--input", signed_path, "--pubkey", "01" + std::string(62, '0')});
    EXPECT_EQ(small_order.status, 1);
    EXPECT_TRUE(small_order.err.starts_with("error: validation failed: invalid ed25519 public key: ")) << small_order.err;
}

}  // namespace
