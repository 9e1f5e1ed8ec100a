/*
 * Tests SignedEnvelope<Release> in three areas: signing over a canonical body, the order of checks
 * in open, and the JSON form. The signed body holds every member except the signature. open checks
 * format version, then associated-data context, then signature, then expiry, and yields a Verified
 * payload. The JSON form omits absent members, reads signatures in either hex case, ignores
 * undeclared members and names missing ones. Each test starts from make(), which signs one fixed
 * payload under a fixed seed. Cases then edit public members and either keep the stale signature
 * or call resign, so a later check can be reached without tripping an earlier one.
 */
#include "vorelcore_crypto/envelope.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_json/codec.hpp"
#include "../support/envelopes.hpp"

namespace {

// A small document to carry; `note` is omitted from its JSON when absent.
struct Release {
    std::string name;
    std::uint32_t replicas = 0;
    // An absent note is left out of the payload JSON, so the hand-written body in body_text
    // carries only name and replicas; setting it changes the signed bytes.
    std::optional<std::string> note;
    // Defaulted equality lets the tests compare an opened payload, or one read back through
    // payload_as_written, with a freshly built Release.
    friend bool operator==(const Release&, const Release&) = default;
};

// The same document as another signer knows it, with one member more.
struct ReleaseWithOwner {
    std::string name;
    std::uint32_t replicas = 0;
    // Release has no counterpart for owner, so an envelope signed over this type carries a payload
    // member that a Release reader does not declare.
    std::string owner;
};

}  // namespace

// Registers Release with the JSON codec under these keys; they are the names that appear inside
// the payload of the body written by body_text.
template <>
struct vorelcore_json::Fields<Release> {
    static constexpr std::string_view name = "Release";
    static constexpr auto list = std::make_tuple(field("name", &Release::name), field("replicas", &Release::replicas),
                                                 field("note", &Release::note));
};
// Same keys as Release plus owner, used only by the last test to produce a payload wider than the
// reader's type.
template <>
struct vorelcore_json::Fields<ReleaseWithOwner> {
    static constexpr std::string_view name = "ReleaseWithOwner";
    static constexpr auto list =
        std::make_tuple(field("name", &ReleaseWithOwner::name), field("replicas", &ReleaseWithOwner::replicas),
                        field("owner", &ReleaseWithOwner::owner));
};

namespace {

using vorelcore_contracts::ids::EnvelopeId;
using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::Bytes;
using vorelcore_crypto::envelope::SignedEnvelope;
using vorelcore_crypto::hash::ContentHash;
using vorelcore_crypto::keys::SigningKey;
using vorelcore_crypto::keys::VerifyingKey;
using vorelcore_crypto::sign::Signature;
using vorelcore_error::CoreError;
using Envelope = SignedEnvelope<Release>;
using vorelcore_crypto::envelope::Verified;
using vorel_test::payload_as_written;
using vorel_test::with_payload_changed;

// The payload is not a member anyone can read, and only `open` makes a
// Verified payload.
template <class E>
concept PayloadInReach = requires(E e) { e.payload; } || requires(E e) { e.payload_; };
// Each requires-clause compiles only if that member expression is accessible from here, so a
// reachable payload or payload_ would make the concept true and stop the build.
static_assert(!PayloadInReach<Envelope>);
// No Release, moved or copied, can be turned into a Verified<Release> by construction, so a
// payload cannot be labelled verified without going through open.
static_assert(!std::is_constructible_v<Verified<Release>, Release>);
// The const-reference form is checked as well, since refusing only the rvalue form would still let
// a copy in.
static_assert(!std::is_constructible_v<Verified<Release>, const Release&>);

// The context make() signs by default and most cases expect; the cases below show its entries are
// compared in order and with exact case.
const std::vector<std::string> kContext{"voreldeploy", "release-manifest"};
// The same full message covers every context mismatch: reordered, edited, extended or emptied
// lists, and a caller expecting a different list.
const std::string kContextMessage = "validation failed: envelope associated data does not match the expected context";
// A well-formed content hash, the prefix and 64 hex digits, usable as previous_hash without
// hashing anything.
const std::string kHashText = "blake3:" + std::string(64, 'c');

// Fixture times are all well formed, so the parse result is unwrapped directly.
Timestamp at(std::string_view text) { return Timestamp::parse(text).value(); }

// Fixed seed bytes 0xa0 + i for i in 0..31, that is 0xa0 through 0xbf, so every call gives the
// same key and the tests can re-sign or sign hand-built bodies that match make()'s signatures.
SigningKey signer() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xa0 + i);
    return SigningKey::from_bytes(seed);
}

// Byte-for-byte copy of the text, the form sign_bytes and verify_bytes take for a hand-built body.
Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Creation time of every envelope from make(); tests that pass it as now to open leave expiry out
// of play unless they set one.
const Timestamp kCreated = at("2024-05-01T12:00:00Z");

// Signs the fixed payload {web, 3, no note} under a fresh KeyId, so two calls share key and
// payload but differ in ids. The default copies kContext; passing {} gives an envelope with empty
// associated data.
Envelope make(std::vector<std::string> context = kContext) {
    return Envelope::sign(Release{"web", 3, std::nullopt}, KeyId::generate(), kCreated, signer(), std::move(context))
        .value();
}

// Signs the envelope as it now stands, as a signer elsewhere would have.
void resign(Envelope& e, const SigningKey& key) { e.signature = key.sign_bytes(e.signing_bytes().value()); }

// XORs 0x10 into byte 17 of the 64-byte signature, a single-bit change that verification must
// refuse.
Signature flipped(const Signature& s) {
    auto bytes = s.bytes();
    bytes[17] ^= 0x10;
    return Signature(bytes);
}

// ------------------------------------------------------- the signed bytes

// The signing body written out by hand: every member but the signature,
// keys sorted, absent members null, the payload in its own JSON form.
std::string body_text(const Envelope& e, std::string_view associated, std::string_view expires,
                      std::string_view previous) {
    // Keys appear alphabetically: associated_data, created_at, envelope_id, expires_at,
    // format_version, key_id, payload, previous_hash. The associated, expires and previous
    // arguments are spliced in verbatim, so callers pass them as JSON text: an array, a quoted
    // string or null. The payload is fixed, so this only describes envelopes built from make().
    return std::string(R"({"associated_data":)") + std::string(associated) + R"(,"created_at":")" +
           e.created_at.to_string() + R"(","envelope_id":")" + e.envelope_id.to_string() + R"(","expires_at":)" +
           std::string(expires) + R"(,"format_version":1,"key_id":")" + e.key_id.to_string() +
           R"(","payload":{"name":"web","replicas":3},"previous_hash":)" + std::string(previous) + "}";
}

// The signature must be exactly Ed25519 over the hand-written text. Because Ed25519 signing is
// deterministic, re-signing that text must reproduce it, which pins the byte layout rather than
// mere verifiability.
TEST(SignedEnvelopeSign, SignsTheCanonicalBodyWithNulls) {
    const SigningKey key = signer();
    const Envelope e = make();
    EXPECT_EQ(e.format_version, 1);
    EXPECT_EQ(e.created_at, kCreated);
    EXPECT_EQ(e.associated_data, kContext);
    EXPECT_FALSE(e.expires_at.has_value());
    EXPECT_FALSE(e.previous_hash.has_value());

    // With no expiry or previous hash both members still appear in the signed body, as null, even
    // though the JSON output omits them.
    const std::string text = body_text(e, R"(["voreldeploy","release-manifest"])", "null", "null");
    EXPECT_TRUE(key.verifying_key().verify_bytes(to_bytes(text), e.signature).has_value()) << text;
    EXPECT_EQ(e.signature, key.sign_bytes(to_bytes(text)));
}

// Two envelopes from the same signer and payload get different envelope ids, so their bodies and
// signatures differ, and neither id is the default-constructed value.
TEST(SignedEnvelopeSign, EachEnvelopeGetsItsOwnId) {
    const Envelope a = make();
    const Envelope b = make();
    EXPECT_NE(a.envelope_id, b.envelope_id);
    EXPECT_NE(a.envelope_id, EnvelopeId());
    EXPECT_NE(a.signature, b.signature);
}

// An envelope made elsewhere, with every member present and an empty
// context, verifies when signed over the hand-written body.
TEST(SignedEnvelopeVerify, CoversExpiryPreviousHashAndEmptyContext) {
    const SigningKey key = signer();
    Envelope e = make({});
    // Once these are set, make()'s signature no longer matches; it is replaced below by one over
    // the hand-written body.
    e.expires_at = at("2024-06-01T00:00:00Z");
    e.previous_hash = ContentHash::parse(kHashText).value();
    const std::string text = body_text(e, "[]", R"("2024-06-01T00:00:00Z")", "\"" + kHashText + "\"");
    e.signature = key.sign_bytes(to_bytes(text));
    // An empty expected context accepts an envelope whose associated_data is empty, and now equal
    // to creation is well before the June expiry.
    EXPECT_TRUE(e.open(key.verifying_key(), kCreated, {}).has_value()) << text;
}

// ------------------------------------------------------- the check order

TEST(SignedEnvelopeVerify, ChecksVersionContextSignatureExpiryInOrder) {
    const SigningKey key = signer();
    const VerifyingKey verifying = key.verifying_key();
    const VerifyingKey stranger = SigningKey::generate().verifying_key();
    // One hour after creation, 13:00:00Z on the creation day; one second earlier is the 12:59:59Z
    // expected in the expiry message.
    const Timestamp now = kCreated.saturating_add_seconds(3600);
    const std::string signature_failed = "signature verification failed";

    struct Case {
        const char* what;
        std::function<void(Envelope&)> change;
        std::optional<std::string> error;  // empty: verifies
        // Null selects the signer's own verifying key.
        const VerifyingKey* key = nullptr;
        // What the caller passes to open; defaults to the context make() signed.
        std::vector<std::string> expected_context = kContext;
    };
    const Case cases[] = {
        {"untouched", [](Envelope&) {}, std::nullopt},
        {"payload rewritten unchanged", [](Envelope& e) { e = with_payload_changed(e, [](Release&) {}); },
         std::nullopt},
        {"payload member changed",
         [](Envelope& e) { e = with_payload_changed(e, [](Release& p) { p.name = "api"; }); }, signature_failed},
        {"payload number changed",
         [](Envelope& e) { e = with_payload_changed(e, [](Release& p) { p.replicas = 4; }); }, signature_failed},
        {"payload optional added",
         [](Envelope& e) { e = with_payload_changed(e, [](Release& p) { p.note = "hotfix"; }); }, signature_failed},
        {"created_at changed", [](Envelope& e) { e.created_at = e.created_at.saturating_add_seconds(1); },
         signature_failed},
        {"key_id changed", [](Envelope& e) { e.key_id = KeyId::generate(); }, signature_failed},
        {"envelope_id changed", [](Envelope& e) { e.envelope_id = EnvelopeId::generate(); }, signature_failed},
        {"expiry added", [](Envelope& e) { e.expires_at = at("2999-01-01T00:00:00Z"); }, signature_failed},
        {"previous hash added", [](Envelope& e) { e.previous_hash = ContentHash::parse(kHashText).value(); },
         signature_failed},
        {"signature changed", [](Envelope& e) { e.signature = flipped(e.signature); }, signature_failed},
        {"signature all zero", [](Envelope& e) { e.signature = Signature(); }, signature_failed},
        {"another key", [](Envelope&) {}, signature_failed, &stranger},
        {"context reordered",
         [](Envelope& e) { std::swap(e.associated_data[0], e.associated_data[1]); }, kContextMessage},
        {"context entry changed", [](Envelope& e) { e.associated_data[1] = "policy-ruleset"; }, kContextMessage},
        {"context entry differs in case", [](Envelope& e) { e.associated_data[0] = "Voreldeploy"; }, kContextMessage},
        {"context entry added", [](Envelope& e) { e.associated_data.push_back("extra"); }, kContextMessage},
        {"context emptied", [](Envelope& e) { e.associated_data.clear(); }, kContextMessage},
        {"caller expects another context", [](Envelope&) {}, kContextMessage, nullptr,
         {"product:voreldeploy", "purpose:policy-ruleset"}},
        {"wrong context and bad signature",
         [](Envelope& e) {
             // Both context and signature are wrong and the context message is reported, so
             // context is checked before the signature.
             e.associated_data[1] = "other";
             e.signature = flipped(e.signature);
         },
         kContextMessage},
        {"format version 2 with a valid signature",
         [&](Envelope& e) {
             e.format_version = 2;
             // Re-signing makes the signature valid for version 2, so the refusal can only come
             // from the version check.
             resign(e, key);
         },
         "unsupported contract version: 2 (supported 1..=1)"},
        {"format version 0", [](Envelope& e) { e.format_version = 0; },
         "unsupported contract version: 0 (supported 1..=1)"},
        {"format version 2 and wrong context",
         [](Envelope& e) {
             // No re-signing and an emptied context, yet the version message is reported: version
             // is checked first of all.
             e.format_version = 2;
             e.associated_data.clear();
         },
         "unsupported contract version: 2 (supported 1..=1)"},
        {"expired one second ago",
         [&](Envelope& e) {
             // now minus one second is 12:59:59Z, which appears verbatim in the message.
             e.expires_at = now.saturating_add_seconds(-1);
             resign(e, key);
         },
         "envelope expired at 2024-05-01T12:59:59Z"},
        {"expires exactly now",
         [&](Envelope& e) {
             // An expiry equal to now is accepted; an envelope counts as expired only when now is
             // strictly later.
             e.expires_at = now;
             resign(e, key);
         },
         std::nullopt},
        {"expires later",
         [&](Envelope& e) {
             e.expires_at = now.saturating_add_seconds(1);
             resign(e, key);
         },
         std::nullopt},
        {"expired with a fractional time",
         [&](Envelope& e) {
             // Half a second before now is already expired, and the message keeps the fractional
             // part.
             e.expires_at = at("2024-05-01T12:59:59.5Z");
             resign(e, key);
         },
         "envelope expired at 2024-05-01T12:59:59.5Z"},
        {"expired and bad signature",
         [](Envelope& e) {
             // Expired with a broken signature, the signature message is reported, so expiry is
             // checked after the signature.
             e.expires_at = at("2000-01-01T00:00:00Z");
             e.signature = flipped(e.signature);
         },
         signature_failed},
        {"expired and wrong context",
         [&](Envelope& e) {
             e.expires_at = at("2000-01-01T00:00:00Z");
             // Dropping one entry and re-signing keeps the signature valid; the context refusal is
             // still reported ahead of expiry.
             e.associated_data.pop_back();
             resign(e, key);
         },
         kContextMessage},
        {"created in the future", [&](Envelope& e) {
             // A creation time one day after now is not refused; open sets no lower bound on
             // created_at against now.
             e.created_at = now.saturating_add_seconds(86400);
             resign(e, key);
         },
         std::nullopt},
        {"with a previous hash",
         [&](Envelope& e) {
             // A re-signed previous hash does not by itself cause a refusal.
             e.previous_hash = ContentHash::parse(kHashText).value();
             resign(e, key);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Envelope e = make();
        c.change(e);
        // A null key pointer falls back to the signer's key.
        auto result = e.open(c.key ? *c.key : verifying, now, c.expected_context);
        if (!c.error) {
            // The streamed message is evaluated only when the expectation fails, so error() is
            // read only from a failed result.
            EXPECT_TRUE(result.has_value()) << result.error().message();
            if (result) {
                // result holds a Verified<Release>; the second dereference reaches the Release
                // inside it.
                EXPECT_EQ(**result, (Release{"web", 3, std::nullopt}));  // the payload, once verified
            }
        } else {
            // ASSERT leaves the whole test when a case that should fail succeeds, so error() is
            // never taken from a success.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), *c.error);
        }
    }
}

// Each refusal also carries a kind and structured fields: the version error gives requested,
// minimum and maximum as strings, and the expiry error gives the instant as text.
TEST(SignedEnvelopeVerify, ErrorKindsAndFields) {
    const SigningKey key = signer();
    // now equals creation here, so the expired envelope's instant is 11:59:59Z.
    const Timestamp now = kCreated;

    Envelope version = make();
    version.format_version = 2;
    const auto v = version.open(key.verifying_key(), now, kContext).error();
    EXPECT_EQ(v.kind(), CoreError::Kind::UnsupportedVersion);
    EXPECT_EQ(v.requested_version(), "2");
    EXPECT_EQ(v.min_version(), "1");
    EXPECT_EQ(v.max_version(), "1");

    Envelope context = make();
    // A one-entry expected context against the two-entry signed context is a Validation error.
    EXPECT_EQ(context.open(key.verifying_key(), now, {"voreldeploy"}).error().kind(),
              CoreError::Kind::Validation);

    Envelope expired = make();
    expired.expires_at = now.saturating_add_seconds(-1);
    resign(expired, key);
    const auto x = expired.open(key.verifying_key(), now, kContext).error();
    EXPECT_EQ(x.kind(), CoreError::Kind::Expired);
    EXPECT_EQ(x.expired_at(), "2024-05-01T11:59:59Z");

    const Envelope forged = with_payload_changed(make(), [](Release& p) { p.replicas = 300; });
    // The whole error value is compared with signature_invalid(), however large the payload
    // change.
    EXPECT_EQ(forged.open(key.verifying_key(), now, kContext).error(), CoreError::signature_invalid());
}

// ------------------------------------------------------------ JSON form

std::vector<std::string> member_names(const std::string& json) {
    // Lists top-level keys in written order, which tests use to pin member order; the text must be
    // a JSON object for value() and as_object() to apply.
    const auto value = vorelcore_json::parse(json).value();
    std::vector<std::string> names;
    for (const auto& member : *value.as_object()) names.push_back(member.key);
    return names;
}

// A fresh envelope has no expiry and no previous hash, and both are left out of the JSON; an empty
// associated_data is left out too. The envelope read back equals the original, keeps its context
// and still opens.
TEST(SignedEnvelopeJson, FreshEnvelopeOmitsAbsentMembers) {
    struct Case {
        const char* what;
        std::vector<std::string> context;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"with context", kContext,
         {"format_version", "envelope_id", "key_id", "created_at", "associated_data", "payload", "signature"}},
        {"without context", {}, {"format_version", "envelope_id", "key_id", "created_at", "payload", "signature"}},
    };
    const SigningKey key = signer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Envelope e = make(c.context);
        const std::string json = vorelcore_json::to_pretty(e);
        EXPECT_EQ(member_names(json), c.members) << json;

        const auto read = vorelcore_json::from_text<Envelope>(json);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, e);
        EXPECT_EQ(read->associated_data, c.context);
        EXPECT_TRUE(read->open(key.verifying_key(), kCreated, c.context).has_value());
    }
}

// With every optional member set, the JSON holds nine members in a fixed order that, unlike the
// signing body, is not alphabetical; positions 4, 7 and 8 are also checked by value.
TEST(SignedEnvelopeJson, AllNineMembersInOrderWhenPresent) {
    const SigningKey key = signer();
    Envelope e = make();
    e.expires_at = at("2030-01-01T00:00:00Z");
    e.previous_hash = ContentHash::parse(kHashText).value();
    resign(e, key);
    const std::string json = vorelcore_json::to_pretty(e);
    EXPECT_EQ(member_names(json),
              (std::vector<std::string>{"format_version", "envelope_id", "key_id", "created_at", "expires_at",
                                        "associated_data", "payload", "previous_hash", "signature"}));
    const auto value = vorelcore_json::parse(json).value();
    const auto& members = *value.as_object();
    EXPECT_EQ(members[4].value, vorelcore_json::Value("2030-01-01T00:00:00Z"));
    EXPECT_EQ(members[7].value, vorelcore_json::Value(kHashText));
    // The signature is written as the lower-case hex from to_hex.
    EXPECT_EQ(members[8].value, vorelcore_json::Value(e.signature.to_hex()));

    const auto read = vorelcore_json::from_text<Envelope>(json);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, e);
    EXPECT_TRUE(read->open(key.verifying_key(), kCreated, kContext).has_value());
}

// Replaces only the first occurrence. A missing substring is recorded as a test failure and the
// text comes back unchanged, so a changed output layout shows up here instead of as a puzzling
// later result.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Upper-cases only a through f, which is all a hex string can contain.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

TEST(SignedEnvelopeJson, UpperCaseSignatureReads) {
    const SigningKey key = signer();
    const Envelope e = make();
    const std::string hex = e.signature.to_hex();
    // Guards against a signature whose hex has no letters, where upper would change nothing and
    // the test would prove nothing.
    ASSERT_NE(hex, upper(hex));
    const std::string json = replace(vorelcore_json::to_pretty(e), hex, upper(hex));
    const auto read = vorelcore_json::from_text<Envelope>(json);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->signature, e.signature);
    EXPECT_TRUE(read->open(key.verifying_key(), kCreated, kContext).has_value());
}

// Each case edits the pretty JSON, and only the message prefix is checked because the codec
// appends a position after "at line".
TEST(SignedEnvelopeJson, ReadFailures) {
    const Envelope e = make();
    const std::string json = vorelcore_json::to_pretty(e);
    const std::string hex = e.signature.to_hex();
    struct Case {
        const char* what;
        std::string text;
        std::string message_prefix;
    };
    const Case cases[] = {
        {"signature one digit short", replace(json, hex, hex.substr(1)),
         "validation failed: ed25519 signature must be 128 hex characters, got 127 at line "},
        {"signature not hex", replace(json, hex, "zz" + hex.substr(2)),
         "validation failed: invalid hex in signature: \"zz\" at line "},
        {"no signature", replace(json, ",\n  \"signature\": \"" + hex + "\"", ""), "missing field `signature` at line "},
        {"no payload", replace(json, ",\n  \"payload\": {\n    \"name\": \"web\",\n    \"replicas\": 3\n  }", ""),
         "missing field `payload` at line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = vorelcore_json::from_text<Envelope>(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().rfind(c.message_prefix, 0), 0u) << read.error();
    }
}

// A member outside the declared set is dropped on read, so the envelope still equals the original
// and opens with the same signature.
TEST(SignedEnvelopeJson, UndeclaredMembersAreIgnored) {
    const SigningKey key = signer();
    const Envelope e = make();
    const std::string json = replace(vorelcore_json::to_pretty(e), "\"format_version\": 1,",
                                     "\"format_version\": 1, \"comment\": \"added in transit\",");
    const auto read = vorelcore_json::from_text<Envelope>(json);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, e);
    EXPECT_TRUE(read->open(key.verifying_key(), kCreated, kContext).has_value());
}

// A signer that put a member into the payload which this payload type does
// not know: reading drops it, so the body rebuilt here no longer matches.
TEST(SignedEnvelopeJson, PayloadMemberUnknownToTheReaderBreaksTheSignature) {
    const SigningKey key = signer();
    const auto wide = SignedEnvelope<ReleaseWithOwner>::sign(ReleaseWithOwner{"web", 3, "team-a"}, KeyId::generate(),
                                                             kCreated, key, kContext)
                          .value();
    // The wide envelope opens under its own type, so the later refusal comes only from reading it
    // as Release.
    ASSERT_TRUE(wide.open(key.verifying_key(), kCreated, kContext).has_value());

    const auto read = vorelcore_json::from_text<Envelope>(vorelcore_json::to_pretty(wide));
    ASSERT_TRUE(read.has_value()) << read.error();
    // owner was dropped on reading while name and replicas came through intact.
    EXPECT_EQ(payload_as_written(*read), (Release{"web", 3, std::nullopt}));
    const auto result = read->open(key.verifying_key(), kCreated, kContext);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CoreError::signature_invalid());
}

}  // namespace
