// A sealed run and an attested plan are checkable by someone who has none of
// this code: jq for the canonical bytes, basenc for the hex, openssl for the
// signature, b3sum for the attested manifest's digest. The commands are the
// README's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/run_shell.hpp"
#include "run_fixtures.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelcore_json/write.hpp"
#include "voreldeploy_engine/attestation.hpp"
#include "voreldeploy_engine/run.hpp"

namespace {

using namespace vorel_run_test;

// Runs `line` in bash, stopping at the first failing command.
vorel_test::ShellResult shell(const std::string& line) {
    return vorel_test::run_shell({"bash", "-c", "set -e; " + line});
}

// The README's recipe: the signed message, the signature and the signer's
// key in DER, then openssl. $1 the document, $2 the seal member, $3 the
// context as a jq array, $4 the expected signer.
const char* const kRecipe = R"sh(
verify_seal() {
  jq -cjS --argjson ctx "$3" --arg m "$2" '{context: $ctx, document: del(.[$m]), statement: .[$m].statement}' "$1" >message
  test "$(jq -r --arg m "$2" '.[$m].signer' "$1")" = "$4"
  jq -r --arg m "$2" '.[$m].signature' "$1" | tr a-f A-F | basenc --base16 -d >seal.sig
  (printf 302A300506032B6570032100; printf %s "$4" | tr a-f A-F) | basenc --base16 -d >signer.der
  openssl pkeyutl -verify -pubin -inkey signer.der -keyform DER -rawin -in message -sigfile seal.sig
}
)sh";

class SealWithStockTools : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"jq", "openssl", "basenc", "b3sum"}) {
            if (shell(std::string("command -v ") + tool).status != 0) {
                GTEST_SKIP() << tool << " is needed to check seals independently (scripts/install-deps test)";
            }
        }
    }
    vorel_test::ShellResult verify(const vorelcore_json::Value& document, const std::string& member, const std::string& context) {
        std::ofstream(dir / "doc.json") << vorelcore_json::write_pretty(document);
        return shell("cd '" + dir.path().string() + "'; " + kRecipe + " verify_seal doc.json " + member + " '" +
                     context + "' " + signer_hex);
    }
    vorel_test::ScratchDir dir;
    std::string signer_hex = vorelcore_contracts::hex::encode(signer().verifying_key().to_bytes());
};

TEST_F(SealWithStockTools, TheRunSealAndThePromotionAttestationVerifyWithOpenssl) {
    const auto plan = approved_plan(2);
    auto run = voreldeploy_engine::run::start(plan, signer(), tick(0)).value();
    ASSERT_TRUE(voreldeploy_engine::run::record_step_outcome(run, plan.steps, voreldeploy_contracts::run::Failed{"x"},
                                                             signer(), tick(1)));
    const voreldeploy_engine::attestation::AttestationReference reference{signer_hex,
                                                                          vorelcore_crypto::sign::Signature()};
    const std::string run_context = R"(["product:voreldeploy","purpose:deployment-run"])";
    for (const auto& ran_under : {std::optional<voreldeploy_engine::attestation::AttestationReference>{},
                                  std::optional{reference}}) {
        auto sealed = voreldeploy_engine::run::seal_run(run, signer(), ran_under).value();
        const vorel_test::ShellResult good = verify(sealed, "seal", run_context);
        EXPECT_EQ(good.status, 0) << good.output;
        EXPECT_NE(good.output.find("Signature Verified Successfully"), std::string::npos) << good.output;

        // The recipe is no rubber stamp: an edited run and another context fail.
        auto edited = sealed;
        (*edited.as_object())[6].value = vorelcore_json::Value("succeeded");
        EXPECT_NE(verify(edited, "seal", run_context).status, 0);
        EXPECT_NE(verify(sealed, "seal", R"(["product:voreldeploy","purpose:promotion-attestation"])").status, 0);
    }

    voreldeploy_contracts::manifest::ReleaseManifest manifest;
    manifest.id = plan.release_manifest_id;
    manifest.release_version = "2.0.0";
    voreldeploy_engine::attestation::PromotionStatement statement;
    statement.manifest_id = manifest.id;
    statement.manifest_digest = voreldeploy_engine::attestation::manifest_digest(manifest).value();
    statement.attested_at = tick(0);
    auto attested = voreldeploy_engine::attestation::attest(
                        vorelcore_json::to_value(plan), voreldeploy_engine::attestation::AttestedDocument::Plan,
                        statement, signer())
                        .value();
    const vorel_test::ShellResult good = verify(attested, "promotion_attestation",
                                R"(["product:voreldeploy","purpose:promotion-attestation"])");
    EXPECT_EQ(good.status, 0) << good.output;

    // The manifest digest: b3sum of the manifest's canonical bytes.
    std::ofstream(dir / "manifest.json") << vorelcore_json::to_pretty(manifest);
    const vorel_test::ShellResult digest = shell("cd '" + dir.path().string() + "'; jq -cjS . manifest.json | b3sum --no-names");
    EXPECT_EQ("blake3:" + digest.output.substr(0, 64), statement.manifest_digest.to_string()) << digest.output;
}

}  // namespace
