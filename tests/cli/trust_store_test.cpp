// The trust store in-process: the public-key parser, adding signers, loading
// the file, and accepting signed rulesets under the stored keys.
#include "trust_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/envelopes.hpp"
#include "../support/run_cli.hpp"
#include "hex.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelcore_policy/action.hpp"
#include "vorelcore_policy/decision.hpp"
#include "vorelcore_policy/eval.hpp"

namespace razavovivodidi::trust_store {
namespace {

namespace fs = std::filesystem;
using vorel_test::ScratchDir;
using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::ids::PolicyId;
using vorelcore_contracts::ids::ProductId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using vorelcore_crypto::keys::VerifyingKey;
using vorelcore_policy::decision::Decision;
using vorelcore_policy::eval::PolicyRule;
using vorelcore_policy::eval::PolicyRuleset;
using vorelcore_policy::eval::SignedPolicyRuleset;

// Expected when the text is 64 valid hex digits, so length and hex checks pass, but the 32 decoded
// bytes are refused as an Ed25519 point; the tests produce it with 64 'f' characters.
const std::string kNotAPoint = "validation failed: invalid ed25519 public key: point encoding is not canonical";
// One message covers every envelope that fails under the stored keys: tampered, wrong context,
// untrusted signer, expired or another format version all get it, so the refusal does not say
// which check failed.
const std::string kEveryKey =
    "ruleset failed signature verification against every key in the trust store \u2014 refusing to evaluate an "
    "unverifiable ruleset (unsigned, tampered, expired, or signed by a key nobody deliberately trusted)";
// Kept apart from kEveryKey: an empty store refuses before any signature is tried, and
// verify_ruleset_file gives this too when the store file is missing.
const std::string kNoKeys =
    "trust store has no trusted ruleset-signing keys \u2014 refusing every ruleset until one is established with "
    "`razavovivodidi trust add`";

// A key built from a seed of 32 equal bytes is reproducible, so each distinct fill gives a
// distinct, stable signer; the tests use a different fill wherever two keys must differ.
SigningKey signing_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return SigningKey::from_bytes(seed);
}

// add stores keys lower-cased and the add tests compare the stored text to this string, so they
// rely on this encoding coming out lower-case.
std::string pubkey_hex(const SigningKey& key) { return vorelcore_contracts::hex::encode(key.verifying_key().to_bytes()); }

// Changes only the bytes 'a' to 'z', so every byte of a multi-byte UTF-8 character (0x80 and
// above) passes through untouched.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Dereferences without a check, so callers must pass seconds that Timestamp accepts; every value
// used here is a plain non-negative Unix time.
Timestamp at(std::int64_t seconds) { return *Timestamp::from_unix(seconds, 0); }

// ------------------------------------------------------------ parse_public_key

TEST(ParsePublicKey, RefusalsNameTheirCause) {
    const std::string good = pubkey_hex(signing_key(1));
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"one short", good.substr(1), "expected a 64-character hex Ed25519 public key, got 63 characters"},
        {"one long", good + "0", "expected a 64-character hex Ed25519 public key, got 65 characters"},
        {"empty", "", "expected a 64-character hex Ed25519 public key, got 0 characters"},
        {"length counts bytes, not characters", "\u00e9" + good.substr(1),
         "expected a 64-character hex Ed25519 public key, got 65 characters"},
        {"not hex", good.substr(0, 10) + "zz" + good.substr(12), "invalid hex in public key: \"zz\""},
        {"only the second digit is bad", good.substr(0, 62) + "0g", "invalid hex in public key: \"0g\""},
        {"the pair is shown quoted with escapes", "\"" + good.substr(1),
         "invalid hex in public key: \"\\\"" + good.substr(1, 1) + "\""},
        {"nothing is trimmed", good.substr(0, 63) + "\n",
         "invalid hex in public key: \"" + good.substr(62, 1) + "\\n\""},
        {"a whole two-byte character in one pair", good.substr(0, 62) + "\u00e9", "invalid hex in public key: \"\u00e9\""},
        {"a character split across two pairs", "0\u00e9" + good.substr(3), "public key is not ASCII hex"},
        {"bytes that are not UTF-8 at all", good.substr(0, 62) + "\xff\xfe", "public key is not ASCII hex"},
        {"32 bytes that are not a point", std::string(64, 'f'), kNotAPoint},
    };
    // ASSERT_FALSE comes before error() because reading error() from a successful std::expected is
    // not allowed; the assert stops that case first.
    for (const auto& c : cases) {
        const auto key = parse_public_key(c.text);
        ASSERT_FALSE(key) << c.what;
        EXPECT_EQ(key.error(), c.error) << c.what;
    }
}

TEST(ParsePublicKey, EitherCaseNamesTheSameKey) {
    const SigningKey signer = signing_key(2);
    const std::string hex = pubkey_hex(signer);
    // The same key in lower-case and upper-case hex must parse to one verifying key, so hex case
    // never decides which key is meant.
    for (const std::string& text : {hex, upper(hex)}) {
        const auto key = parse_public_key(text);
        ASSERT_TRUE(key) << text << ": " << key.error();
        EXPECT_EQ(*key, signer.verifying_key());
    }
}

// ------------------------------------------------------------------------ add

TEST(TrustStoreAdd, KeyTextIsTrimmedOfWhiteSpaceAndLowerCased) {
    const std::string key = pubkey_hex(signing_key(3));
    // Trimming follows Unicode white space, not only ASCII: U+3000, U+0085, U+00A0 and the U+2000
    // range are removed at both ends. Upper-case input is stored lower-cased, so every case stores
    // the same text.
    const std::string cases[] = {
        upper(key),
        "  " + key + "  ",
        key + "\n",
        "\u3000" + key + "\u3000",
        "\t\v\f\r\n" + upper(key) + "\r\n",
        "\u0085\u00a0\u1680" + key + "\u2000\u200a\u2028\u2029\u202f\u205f",
    };
    for (const auto& text : cases) {
        TrustStore store;
        // The timestamp passed in becomes added_at as given, which the equality on the next lines
        // checks along with the name and the normalized key.
        const auto added = store.add("ops", text, at(1'700'000'000));
        ASSERT_TRUE(added) << vorelcore_error::debug_quoted(text) << ": " << added.error();
        ASSERT_EQ(store.signers.size(), 1u);
        EXPECT_EQ(store.signers[0], (TrustedSigner{"ops", key, at(1'700'000'000)}));
    }
}

TEST(TrustStoreAdd, OnlyWhiteSpaceIsTrimmedAndOnlyAtTheEnds) {
    const std::string key = pubkey_hex(signing_key(4));
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // U+200B and U+FEFF are three bytes each and are not trimmed, so 64 + 3 = 67. A trailing "
    // \x80" is kept whole because trimming stops at the byte that does not decode, giving 64 + 2 =
    // 66. 'É' is two bytes, so the length of 64 passes and the hex check quotes it.
    const Case cases[] = {
        {"zero-width space is not white space", "\u200b" + key,
         "expected a 64-character hex Ed25519 public key, got 67 characters"},
        {"byte order mark is not white space", key + "\ufeff",
         "expected a 64-character hex Ed25519 public key, got 67 characters"},
        {"inner space stays", key.substr(0, 32) + " " + key.substr(32),
         "expected a 64-character hex Ed25519 public key, got 65 characters"},
        {"length is judged after trimming", "  " + key.substr(1) + "\n",
         "expected a 64-character hex Ed25519 public key, got 63 characters"},
        {"a lone continuation byte stops the trimming", key + " \x80",
         "expected a 64-character hex Ed25519 public key, got 66 characters"},
        {"only ASCII letters are lower-cased", key.substr(0, 62) + "\u00c9",
         "invalid hex in public key: \"\u00c9\""},
    };
    for (const auto& c : cases) {
        TrustStore store;
        const auto added = store.add("ops", c.text, at(0));
        ASSERT_FALSE(added) << c.what;
        EXPECT_EQ(added.error(), c.error) << c.what;
        // A failed add must not append anything, even when the same text with only ASCII would
        // have been accepted.
        EXPECT_TRUE(store.signers.empty()) << c.what;
    }
}

TEST(TrustStoreAdd, RefusalsLeaveTheStoreAsItWas) {
    const std::string key_a = pubkey_hex(signing_key(5));
    const std::string key_b = pubkey_hex(signing_key(6));
    TrustStore store;
    // With "ops" already holding key_a, each refusal below can be checked against a store that is
    // not empty.
    ASSERT_TRUE(store.add("ops", key_a, at(100)));

    struct Case {
        const char* what;
        std::string name;
        std::string key;
        std::string error;
    };
    const std::string different_name = "this public key is already trusted, under a different name";
    // The order of checks follows from these cases: the key is parsed before any name check, the
    // name clash is reported before the duplicate-key clash, and the duplicate-key check uses the
    // normalized form, so upper-case or padded copies of key_a are caught.
    const Case cases[] = {
        {"same name, another key", "ops", key_b, "a trusted signer named \"ops\" already exists in this trust store"},
        {"same name and same key: the name is reported", "ops", key_a,
         "a trusted signer named \"ops\" already exists in this trust store"},
        {"same key in upper case under another name", "backup", upper(key_a), different_name},
        {"same key with white space under another name", "backup", " " + key_a + "\n", different_name},
        {"the key is checked before the name", "ops", "zz" + key_b.substr(2), "invalid hex in public key: \"zz\""},
        {"a bad key under a new name", "backup", std::string(64, 'f'), kNotAPoint},
    };
    for (const auto& c : cases) {
        // A full copy taken before each attempt; comparing the whole store afterwards shows a
        // refusal makes no partial change, not just that nothing was appended.
        const TrustStore before = store;
        const auto added = store.add(c.name, c.key, at(200));
        ASSERT_FALSE(added) << c.what;
        EXPECT_EQ(added.error(), c.error) << c.what;
        EXPECT_EQ(store, before) << c.what;
    }
}

TEST(TrustStoreAdd, NamesAreComparedByteForByteAndQuotedInMessages) {
    const std::string key_a = pubkey_hex(signing_key(7));
    const std::string key_b = pubkey_hex(signing_key(8));
    const std::string key_c = pubkey_hex(signing_key(9));
    const std::string name = "team \"blue\"\n";
    TrustStore store;
    ASSERT_TRUE(store.add(name, key_a, at(1)));
    // Names are compared byte for byte, so a name that differs only by one capital letter counts
    // as new.
    ASSERT_TRUE(store.add("Team \"blue\"\n", key_b, at(2))) << "names differ in case only";
    // Unlike key text, names keep their white space, so a leading space makes a third, distinct
    // name.
    ASSERT_TRUE(store.add(" " + name, key_c, at(3))) << "names are not trimmed";
    ASSERT_EQ(store.signers.size(), 3u);
    EXPECT_EQ(store.signers[2].name, " " + name) << "appended at the end";

    const auto again = store.add(name, pubkey_hex(signing_key(10)), at(4));
    ASSERT_FALSE(again);
    // The name in the message is debug-quoted: its quotes become \" and its newline becomes \n, so
    // a name with control characters cannot break the message across lines.
    EXPECT_EQ(again.error(), "a trusted signer named \"team \\\"blue\\\"\\n\" already exists in this trust store");
}

// ---------------------------------------------------------------------- load

TEST(LoadTrustStore, AMissingStoreIsEmpty) {
    ScratchDir dir;
    const fs::path file = dir.write("file", "{\"signers\": []}");
    // A missing file, missing parent directories and a path under a regular file (which cannot be
    // a directory) are all read as "no store yet" and give an empty store, not an error.
    for (const fs::path& path : {dir / "missing.json", dir / "no/such/dir/store.json", file / "store.json"}) {
        const auto store = load_trust_store(path);
        ASSERT_TRUE(store) << path << ": " << store.error();
        EXPECT_TRUE(store->signers.empty());
    }
}

// Only the not-found cases above become empty; any other failure to read must surface, or a broken
// store would look like a store with no trusted keys.
TEST(LoadTrustStore, AStoreThatCannotBeReadIsAnErrorNotAnEmptyStore) {
    ScratchDir dir;
    fs::create_directories(dir / "a-directory");
    // Two symlinks that point at each other, so opening either one fails with a symbolic-link
    // loop.
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    // 300 bytes is longer than a single file name may be on common Linux file systems, so opening
    // fails with "File name too long".
    const std::string long_name(300, 'n');
    struct Case {
        fs::path path;
        std::string error;
    };
    // The expected texts carry Linux errno numbers, so these cases assume that platform.
    const Case cases[] = {
        {dir / "a-directory", "Is a directory (os error 21)"},
        {dir / "loop-a", "Too many levels of symbolic links (os error 40)"},
        {dir / long_name, "File name too long (os error 36)"},
        {dir.write("latin1.json", "{\"signers\": [], \"note\": \"caf\xe9\"}"), "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        const auto store = load_trust_store(c.path);
        ASSERT_FALSE(store) << c.path;
        // Read failures are prefixed with "reading" and the path, while JSON failures below use
        // "parsing", the path and the type name, so the two kinds can be told apart.
        EXPECT_EQ(store.error(), "reading " + c.path.string() + ": " + c.error);
    }
}

TEST(LoadTrustStore, ReadsTheFileAndRefusesMalformedOnes) {
    ScratchDir dir;
    const std::string label = "razavovivodidi::trust_store::TrustStore";
    // Unknown fields ("comment", "extra") are ignored, the key is kept as written, and the +01:00
    // time is normalized to UTC: 03:04:05+01:00 becomes 02:04:05Z.
    const fs::path good = dir.write("good.json",
                                    "{\"signers\": [{\"name\": \"ops\", \"pubkey_hex\": \"not even hex\", "
                                    "\"added_at\": \"2026-01-02T03:04:05+01:00\", \"comment\": 1}], \"extra\": true}");
    const auto store = load_trust_store(good);
    ASSERT_TRUE(store) << store.error();
    ASSERT_EQ(store->signers.size(), 1u);
    EXPECT_EQ(store->signers[0].name, "ops");
    EXPECT_EQ(store->signers[0].pubkey_hex, "not even hex") << "stored keys are not validated on load";
    EXPECT_EQ(store->signers[0].added_at.to_rfc3339(), "2026-01-02T02:04:05Z");

    struct Case {
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"{\"keys\": []}", "missing field `signers` at line 1 column 12"},
        {"{\"signers\": [{\"name\": \"ops\", \"pubkey_hex\": \"ab\"}]}", "missing field `added_at` at line 1 column 48"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so the expected message can use one path for every
        // case.
        const fs::path path = dir.write("bad.json", c.content);
        const auto bad = load_trust_store(path);
        ASSERT_FALSE(bad) << c.content;
        EXPECT_EQ(bad.error(), "parsing " + path.string() + " as " + label + ": " + c.error);
    }
}

// ------------------------------------------------------------ verification

PolicyRuleset ruleset_with(Decision effect) {
    // The first rule takes the effect being tested; the "default-deny" rule after it gives the
    // ruleset a deny for the same action.
    PolicyRule rule;
    rule.rule_id = "production-needs-approval";
    rule.action = vorelcore_policy::action::PolicyActionId::deployment_promote();
    rule.effect = effect;
    PolicyRule fallback;
    fallback.rule_id = "default-deny";
    fallback.action = vorelcore_policy::action::PolicyActionId::deployment_promote();
    fallback.effect = Decision::Deny;
    PolicyRuleset ruleset;
    ruleset.ruleset_id = PolicyId::generate();
    ruleset.product_id = *ProductId::parse("voreldeploy");
    ruleset.version = 7;
    ruleset.rules = {rule, fallback};
    return ruleset;
}

// The default context is the one verify passes, so a signature matches only if the caller keeps
// it; passing another context gives an envelope that fails under that check. The signing time,
// 1'800'000'000, is before the fixture's now.
SignedPolicyRuleset sign(const PolicyRuleset& ruleset, const SigningKey& key,
                         std::vector<std::string> context = vorelcore_policy::eval::ruleset_envelope_context()) {
    auto envelope = SignedPolicyRuleset::sign(ruleset, KeyId::generate(), at(1'800'000'000), key, std::move(context));
    EXPECT_TRUE(envelope);
    return *envelope;
}

// Signers are named signer-0, signer-1 and so on in the order given, so a key's index in the
// vector is its index in store.signers.
TrustStore store_of(const std::vector<const SigningKey*>& keys) {
    TrustStore store;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(store.add("signer-" + std::to_string(i), pubkey_hex(*keys[i]), at(1)));
    }
    return store;
}

class VerifySignedRuleset : public ::testing::Test {
protected:
    SigningKey first = signing_key(21);
    SigningKey second = signing_key(22);
    SigningKey third = signing_key(23);
    SigningKey stranger = signing_key(24);
    TrustStore three = store_of({&first, &second, &third});
    // 100 seconds after the signing time used by sign, so fresh envelopes are valid and an expiry
    // set at the signing time has already passed.
    Timestamp now = at(1'800'000'100);
    PolicyRuleset ruleset = ruleset_with(Decision::RequireApproval);

    // Every check in this fixture verifies under the default ruleset context, so only the envelope
    // and the store change between cases.
    std::expected<vorelcore_policy::eval::VerifiedRuleset, std::string> verify(const SignedPolicyRuleset& envelope,
                                                                                const TrustStore& store) {
        return verify_signed_ruleset(envelope, store, now, vorelcore_policy::eval::ruleset_envelope_context());
    }
};

TEST_F(VerifySignedRuleset, AnyTrustedKeyInTheStoreIsAccepted) {
    // Each of the three keys alone is enough; a match on any stored key accepts, and the ruleset
    // comes back exactly as it was signed.
    for (const SigningKey* key : {&first, &second, &third}) {
        const auto verified = verify(sign(ruleset, *key), three);
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(verified->ruleset(), ruleset);
    }
    // Stored keys are parsed as written; an upper-case hand edit still works.
    TrustStore edited = three;
    edited.signers[1].pubkey_hex = upper(edited.signers[1].pubkey_hex);
    EXPECT_TRUE(verify(sign(ruleset, second), edited));
}

TEST_F(VerifySignedRuleset, EveryUnverifiableEnvelopeGetsTheSameRefusal) {
    // The payload is changed after signing, so the stored signature no longer covers the bytes
    // being checked.
    const SignedPolicyRuleset tampered = vorel_test::with_payload_changed(
        sign(ruleset, second), [](PolicyRuleset& r) { r.rules[0].effect = Decision::Allow; });
    // expires_at is set after signing, so the signature does not cover it; expired_and_resigned
    // signs again over it, leaving expiry as the only check that can refuse that one.
    SignedPolicyRuleset expired = sign(ruleset, second);
    expired.expires_at = at(1'800'000'000);
    const SignedPolicyRuleset expired_and_resigned = [&] {
        SignedPolicyRuleset envelope = expired;
        envelope.signature = second.sign_bytes(*envelope.signing_bytes());
        return envelope;
    }();
    SignedPolicyRuleset wrong_version = sign(ruleset, second);
    // The format version is changed after signing, so this envelope also no longer matches its
    // signature.
    wrong_version.format_version = 2;

    struct Case {
        const char* what;
        SignedPolicyRuleset envelope;
    };
    const Case cases[] = {
        {"tampered after signing", tampered},
        {"signed under the policy-bundle context",
         sign(ruleset, second, {"product:voreldeploy", "purpose:policy-bundle"})},
        {"signed by a key nobody trusted", sign(ruleset, stranger)},
        {"expired (and signed over its expiry)", expired_and_resigned},
        {"expiry added after signing", expired},
        {"another format version", wrong_version},
    };
    for (const auto& c : cases) {
        const auto verified = verify(c.envelope, three);
        ASSERT_FALSE(verified) << c.what;
        EXPECT_EQ(verified.error(), kEveryKey) << c.what;
    }
    // Still valid at exactly its expiry instant.
    now = at(1'800'000'000);
    EXPECT_TRUE(verify(expired_and_resigned, three));
}

TEST_F(VerifySignedRuleset, ASignedButStructurallyInvalidRulesetNamesTheRulesetError) {
    // Warn is refused only after the signature verifies: a trusted signature opens the ruleset to
    // structural checks, whose error is reported in full.
    const PolicyRuleset warn = ruleset_with(Decision::Warn);
    const std::string expected =
        "ruleset is signed by a trusted key but fails its own structural validation: rule "
        "\"production-needs-approval\" declares effect Warn, which permits the action without reading as a grant "
        "\u2014 a rule that grants must use `allow`, so a ruleset cannot express permission in a form a reviewer "
        "would read as a warning";
    const auto verified = verify(sign(warn, third), three);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), expected);

    // The same ruleset signed by nobody trusted never reaches validation.
    const auto unsigned_one = verify(sign(warn, stranger), three);
    ASSERT_FALSE(unsigned_one);
    EXPECT_EQ(unsigned_one.error(), kEveryKey);
}

TEST_F(VerifySignedRuleset, AnEmptyStoreRefusesEvenAValidSignature) {
    // A signature that would verify is still refused, because an empty store fails before any key
    // is tried.
    const auto verified = verify(sign(ruleset, first), TrustStore{});
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), kNoKeys);
}

TEST_F(VerifySignedRuleset, OneCorruptStoredKeyBlocksEveryRuleset) {
    struct Case {
        std::string stored;
        std::string error;
    };
    const std::string good = three.signers[2].pubkey_hex;
    // Stored keys are parsed as written, with no trimming: a leading space is kept and becomes
    // half of the first hex pair, unlike text given to add.
    const Case cases[] = {
        {good.substr(0, 62), "expected a 64-character hex Ed25519 public key, got 62 characters"},
        {" " + good.substr(1), "invalid hex in public key: \" " + good.substr(1, 1) + "\""},
        {std::string(64, 'f'), kNotAPoint},
    };
    for (const auto& c : cases) {
        TrustStore store = three;
        store.signers[2].pubkey_hex = c.stored;  // the last entry: the signing key comes earlier
        // first matches entry 0, yet the corrupt entry 2 still makes verification fail with that
        // entry's parse error, so every stored key is parsed and a bad one cannot be hidden behind
        // a good match.
        const auto verified = verify(sign(ruleset, first), store);
        ASSERT_FALSE(verified) << c.stored;
        EXPECT_EQ(verified.error(), c.error);
    }
}

// ----------------------------------------------------------- from the files

TEST(VerifyRulesetFile, ReadsTheRulesetFirstThenTheStore) {
    ScratchDir dir;
    const SigningKey key = signing_key(31);
    const PolicyRuleset ruleset = ruleset_with(Decision::Deny);
    const Timestamp now = at(1'800'000'100);
    const fs::path signed_path = dir.write("signed.json", vorelcore_json::to_pretty(sign(ruleset, key)));
    const std::string bare = vorelcore_json::to_pretty(ruleset);
    const fs::path bare_path = dir.write("bare.json", bare);
    const auto bare_lines = std::count(bare.begin(), bare.end(), '\n') + 1;
    // The store file is the JSON of a store built in memory, so loading it reads back the same
    // signer.
    const fs::path store_path = dir.write("store.json", vorelcore_json::to_pretty(store_of({&key})));
    const fs::path missing = dir / "missing.json";
    fs::create_directories(dir / "a-directory");

    const auto accepted = verify_ruleset_file(signed_path, store_path, now);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->ruleset(), ruleset);

    struct Case {
        const char* what;
        fs::path ruleset;
        fs::path store;
        std::string error;
    };
    // The ruleset is read before the store: with both paths bad, only the ruleset error appears. A
    // missing store becomes an empty one and gives kNoKeys, while a store that cannot be read
    // gives its read error.
    const Case cases[] = {
        {"a bad ruleset path is reported before a bad store", missing, dir / "a-directory",
         "reading " + missing.string() + ": No such file or directory (os error 2)"},
        {"an unsigned ruleset", bare_path, store_path,
         "parsing " + bare_path.string() +
             " as vorelcore_crypto::envelope::SignedEnvelope<vorelcore_policy::eval::PolicyRuleset>: "
             "missing field `format_version` at line " + std::to_string(bare_lines) + " column 1"},
        {"a missing store is an empty store", signed_path, missing, kNoKeys},
        {"a store that cannot be read", signed_path, dir / "a-directory",
         "reading " + (dir / "a-directory").string() + ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        const auto verified = verify_ruleset_file(c.ruleset, c.store, now);
        ASSERT_FALSE(verified) << c.what;
        EXPECT_EQ(verified.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace razavovivodidi::trust_store
