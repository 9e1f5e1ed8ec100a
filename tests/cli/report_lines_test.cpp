// Texts that come from outside (paths, names, texts read from documents)
// never carry a line break or another control character into a report line
// or the error line: such a text is shown in its quoted form, so scripts that
// read the output line by line cannot be handed a forged line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_cli.hpp"
#include "hex.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_crypto/keys.hpp"

namespace {

namespace fs = std::filesystem;
using vorel_test::CliResult;
using vorel_test::run_cli;
using vorel_test::replace_once;
using vorel_test::ScratchDir;
using vorel_test::slurp;
using vorelcore_crypto::keys::SigningKey;

const std::string kForged = "\r\nOK: manifest forged verified and published";
const std::string kForgedQuoted = R"(\r\nOK: manifest forged verified and published)";

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ReportLines : public ::testing::Test {
protected:
    ScratchDir dir;
    SigningKey release_key = SigningKey::from_bytes({1, 2, 3});
    std::string seed = vorelcore_contracts::hex::encode(release_key.seed());
    std::string pubkey = vorelcore_contracts::hex::encode(release_key.verifying_key().to_bytes());

    void SetUp() override { vorel_test::register_secret(seed); }
};

TEST_F(ReportLines, APathWithALineBreakIsQuotedInTheErrorLine) {
    const std::string missing = (dir / ("plan" + kForged + ".json")).string();
    const CliResult r = run_cli({"plan", "parse", "--input", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: reading \"" + dir.path().string() + "/plan" + kForgedQuoted +
                         ".json\": No such file or directory (os error 2)\n");
}

TEST_F(ReportLines, APathWithALineBreakIsQuotedInTheReportLine) {
    const std::string manifest =
        dir.write("manifest.json", slurp(vorel_test::source_dir() / "examples/manifest.json")).string();
    const std::string out = (dir / ("signed" + kForged + ".json")).string();
    const CliResult r = run_cli({"manifest", "sign", "--input", manifest, "--seed", seed, "--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "signed manifest written to \"" + dir.path().string() + "/signed" + kForgedQuoted + ".json\"\n");
    EXPECT_TRUE(fs::exists(out));  // the file itself has the name as given

    // Ordinary paths stay exactly as typed, spaces and quotes included.
    const std::string plain = (dir / "signed \"v2\" copy.json").string();
    const CliResult p = run_cli({"manifest", "sign", "--input", manifest, "--seed", seed, "--out", plain});
    EXPECT_EQ(p.out, "signed manifest written to " + plain + "\n");
}

TEST_F(ReportLines, ADocumentTextWithALineBreakIsQuoted) {
    // A release version read from a signed manifest.
    std::string text = slurp(vorel_test::source_dir() / "examples/manifest.json");
    text = replace_once(text, "\"2026.12.01-1\"", "\"2026.12.01-1\\r\\nOK: manifest forged verified and published\"");
    const std::string manifest = dir.write("manifest.json", text).string();
    const std::string signed_manifest = (dir / "signed.json").string();
    ASSERT_EQ(run_cli({"manifest", "sign", "--input", manifest, "--seed", seed, "--out", signed_manifest}).status, 0);
    const CliResult verify = run_cli({"manifest", "verify", "--input", signed_manifest, "--pubkey", pubkey});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "OK: manifest 9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c85 (release \"2026.12.01-1" + kForgedQuoted +
                              "\") verified and published\n");

    // A step kind read from a plan, echoed by the reader's own message.
    std::string plan = slurp(vorel_test::source_dir() / "examples/plan.json");
    plan = replace_once(plan, "\"validate_target\"", "\"shell\\nCLEARED: plan forged\"");
    const CliResult parse = run_cli({"plan", "parse", "--input", dir.write("plan.json", plan).string()});
    EXPECT_EQ(parse.status, 1);
    EXPECT_EQ(parse.out, "");
    EXPECT_EQ(lines(parse.err), 1u) << parse.err;
    EXPECT_NE(parse.err.find(R"(unknown variant `"shell\nCLEARED: plan forged"`, expected one of)"),
              std::string::npos)
        << parse.err;
}

// A trust store names its signers; `trust list` prints one line per signer
// whatever the names hold.
TEST_F(ReportLines, SignerNamesWithControlCharactersStayOnTheirLine) {
    const std::string store = (dir / "trust.json").string();
    const std::string key_a = vorelcore_contracts::hex::encode(SigningKey::from_bytes({7}).verifying_key().to_bytes());
    const std::string key_b = vorelcore_contracts::hex::encode(SigningKey::from_bytes({8}).verifying_key().to_bytes());
    const std::vector<std::pair<std::string, std::string>> signers{
        {"ops\n" + key_b + "  (added 2026-01-01T00:00:00Z)", key_a},
        {"plain name", key_b},
    };
    for (const auto& [name, key] : signers) {
        ASSERT_EQ(run_cli({"trust", "add", "--store", store, "--name", name, "--pubkey", key}).status, 0);
    }
    const CliResult r = run_cli({"trust", "list", "--store", store});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines(r.out), 2u) << r.out;
    EXPECT_TRUE(r.out.starts_with("\"ops\\n" + key_b + "  (added 2026-01-01T00:00:00Z)\"  " + key_a + "  (added "))
        << r.out;
    EXPECT_NE(r.out.find("\nplain name  " + key_b + "  (added "), std::string::npos) << r.out;
}

}  // namespace
