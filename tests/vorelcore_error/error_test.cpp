/*
 * Checks CoreError, an error value built through one factory per Kind. Each kind renders a fixed
 * text, and message() and operator<< must give the same string. The named accessors return their
 * stored arguments only for the kind that owns them and empty strings otherwise. Equality compares
 * the kind together with the stored fields. Table rows pair each factory call with its expected
 * kind, text or fields, so a new kind needs a new row in each table.
 */
#include "vorelcore_error/error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using vorelcore_error::CoreError;
using Kind = CoreError::Kind;

// unsupported_version takes the requested, minimum and maximum versions in that order, and its
// text shows them as an inclusive range, so ("3", "1", "2") reads "3 (supported 1..=2)". The
// validation row shows that quotes and multi-byte UTF-8 in the detail pass through unescaped.
TEST(CoreError, EveryVariantHasItsFixedDisplayText) {
    struct Case {
        CoreError error;
        Kind kind;
        std::string_view display;
    };
    const Case cases[] = {
        {CoreError::invalid_identifier("TenantId", "invalid length"), Kind::InvalidIdentifier,
         "invalid TenantId identifier: invalid length"},
        {CoreError::unsupported_version("3", "1", "2"), Kind::UnsupportedVersion,
         "unsupported contract version: 3 (supported 1..=2)"},
        {CoreError::canonical_serialization("non-finite number"), Kind::CanonicalSerialization,
         "canonical serialization failed: non-finite number"},
        {CoreError::signature_invalid(), Kind::SignatureInvalid, "signature verification failed"},
        {CoreError::unknown_algorithm("rsa"), Kind::UnknownAlgorithm, "unknown or rejected algorithm: rsa"},
        {CoreError::expired("2024-01-01T00:00:00Z"), Kind::Expired, "envelope expired at 2024-01-01T00:00:00Z"},
        {CoreError::not_yet_valid("2030-01-01T00:00:00Z"), Kind::NotYetValid,
         "envelope is not yet valid until 2030-01-01T00:00:00Z"},
        {CoreError::encryption_failed(), Kind::EncryptionFailed, "encryption failed"},
        {CoreError::decryption_failed(), Kind::DecryptionFailed, "decryption failed"},
        {CoreError::validation("field \"x\" \xe2\x80\x94 bad"), Kind::Validation,
         "validation failed: field \"x\" \xe2\x80\x94 bad"},
        {CoreError::unknown_product("vorelother"), Kind::UnknownProduct, "unknown product: vorelother"},
    };
    // Streaming must produce exactly the text that message() returns, so logged errors and
    // returned messages read the same.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.display);
        std::ostringstream streamed;
        streamed << c.error;
        EXPECT_EQ(streamed.str(), c.display);
    }
}

// The version fields come back in the argument order requested, min, max.
TEST(CoreError, FieldsAreKeptInOrderAndTakePartInEquality) {
    const CoreError version = CoreError::unsupported_version("9", "1", "2");
    EXPECT_EQ(version.requested_version(), "9");
    EXPECT_EQ(version.min_version(), "1");
    EXPECT_EQ(version.max_version(), "2");

    const CoreError id = CoreError::invalid_identifier("Slug", "must not be empty");
    EXPECT_EQ(id.identifier_kind(), "Slug");
    EXPECT_EQ(id.reason(), "must not be empty");

    // Equal arguments compare equal, and changing either the identifier kind or the reason breaks
    // equality, so every stored field takes part in the comparison.
    EXPECT_EQ(id, CoreError::invalid_identifier("Slug", "must not be empty"));
    EXPECT_NE(id, CoreError::invalid_identifier("TenantId", "must not be empty"));
    EXPECT_NE(id, CoreError::invalid_identifier("Slug", "must not start or end with a hyphen"));
    // Same text, different variant.
    EXPECT_NE(CoreError::expired("x"), CoreError::not_yet_valid("x"));
    // Kinds without fields differ by kind alone.
    EXPECT_NE(CoreError::encryption_failed(), CoreError::decryption_failed());
}

// Each named field answers only for its own kind, so a caller that asks the
// wrong kind gets nothing rather than another kind's text.
TEST(CoreError, NamedFieldsBelongToTheirKind) {
    // One struct holds all eight accessor results, so each row states the complete expected set. A
    // row of {} expects every accessor to be empty.
    struct Fields {
        std::string identifier_kind, reason, requested, min, max, expired_at, not_before, detail;
    };
    const auto fields_of = [](const CoreError& e) {
        return Fields{e.identifier_kind(), e.reason(),     e.requested_version(), e.min_version(),
                      e.max_version(),     e.expired_at(), e.not_before(),        e.detail()};
    };
    struct Case {
        CoreError error;
        Fields fields;
    };
    // detail() is shared by canonical_serialization, unknown_algorithm, validation and
    // unknown_product, and each of them returns its single argument through it. expired and
    // not_yet_valid use their own accessors instead.
    const Case cases[] = {
        {CoreError::invalid_identifier("Slug", "too long"), {"Slug", "too long", "", "", "", "", "", ""}},
        {CoreError::unsupported_version("3", "1", "2"), {"", "", "3", "1", "2", "", "", ""}},
        {CoreError::expired("2024-01-01T00:00:00Z"), {"", "", "", "", "", "2024-01-01T00:00:00Z", "", ""}},
        {CoreError::not_yet_valid("2030-01-01T00:00:00Z"), {"", "", "", "", "", "", "2030-01-01T00:00:00Z", ""}},
        {CoreError::canonical_serialization("float at a"), {"", "", "", "", "", "", "", "float at a"}},
        {CoreError::unknown_algorithm("rsa"), {"", "", "", "", "", "", "", "rsa"}},
        {CoreError::validation("bad"), {"", "", "", "", "", "", "", "bad"}},
        {CoreError::unknown_product("other"), {"", "", "", "", "", "", "", "other"}},
        {CoreError::signature_invalid(), {}},
        {CoreError::decryption_failed(), {}},
    };
    // Fields are compared one by one rather than as a whole, so a failure names the accessor that
    // differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message());
        const Fields got = fields_of(c.error);
        EXPECT_EQ(got.identifier_kind, c.fields.identifier_kind);
        EXPECT_EQ(got.reason, c.fields.reason);
        EXPECT_EQ(got.requested, c.fields.requested);
        EXPECT_EQ(got.min, c.fields.min);
        EXPECT_EQ(got.max, c.fields.max);
        EXPECT_EQ(got.expired_at, c.fields.expired_at);
        EXPECT_EQ(got.not_before, c.fields.not_before);
        EXPECT_EQ(got.detail, c.fields.detail);
    }
}

}  // namespace
