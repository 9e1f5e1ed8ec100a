#pragma once
// A seal over a JSON document as it is written: one member, appended after
// all others, that holds the signer's public key and an Ed25519 signature
// over the canonical bytes of
//
//   {"context": [...], "document": <the document without the seal member>,
//    "statement": <the seal's statement, or null>}
//
// The context names what the document is for, so a document sealed for one
// purpose never passes for another. The statement is an optional object the
// sealer vouches for alongside the document (what a promotion was cleared
// on, which attestation a run ran under). The seal member reads
//
//   {"statement": {...}, "signer": <64 hex>, "signature": <128 hex>}
//
// with "statement" left out when there is none. Sealing and opening work on
// the JSON value as written, not on a typed document written out again, so a
// member this version does not know is covered as well.
//
// Opening hands out the statement and the signer only after every check
// passed (in the spirit of libsodium's `_open`). The checks, in order, each
// with its own text: the document is an object; it carries the member; the
// member has its shape; the signer is the expected key (or one of the
// trusted keys); the signature verifies under the context.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_crypto/sign.hpp"
#include "vorelcore_error/error.hpp"
#include "vorelcore_error/variant_error.hpp"
#include "vorelcore_json/value.hpp"

namespace vorelcore_crypto::seal {

// What a kind of sealed document is called and where its seal sits.
struct SealKind {
    std::string_view member;    // the seal member's key, e.g. "seal"
    std::string_view document;  // the document in messages, e.g. "run"
    std::string_view seal;      // the seal in messages, e.g. "seal", "promotion attestation"
    std::vector<std::string> context;
};

// The member's three keys.
inline constexpr std::string_view kStatementKey = "statement";
inline constexpr std::string_view kSignerKey = "signer";
inline constexpr std::string_view kSignatureKey = "signature";

// Each failure names the document and the seal as its kind calls them.
struct NotAnObject {  // "{document} is not a JSON object"
    std::string document;
    friend bool operator==(const NotAnObject&, const NotAnObject&) = default;
};
struct AlreadySealed {  // "{document} already carries a {seal} (`{member}` member)"
    std::string document, seal, member;
    friend bool operator==(const AlreadySealed&, const AlreadySealed&) = default;
};
struct SealMissing {  // "{document} carries no {seal} (no `{member}` member)"
    std::string document, seal, member;
    friend bool operator==(const SealMissing&, const SealMissing&) = default;
};
struct SealMalformed {  // "{document} {seal} is malformed: {reason}"
    std::string document, seal, reason;
    friend bool operator==(const SealMalformed&, const SealMalformed&) = default;
};
struct SignerNotExpected {  // "{document} {seal} was made by key {signer}, not by the expected key {expected}"
    std::string document, seal, signer, expected;
    friend bool operator==(const SignerNotExpected&, const SignerNotExpected&) = default;
};
struct SignerNotTrusted {  // "{document} {seal} was made by key {signer}, which is not trusted"
    std::string document, seal, signer;
    friend bool operator==(const SignerNotTrusted&, const SignerNotTrusted&) = default;
};
struct SignatureMismatch {  // "{document} {seal} does not verify: the {document} was changed after it was sealed, or sealed for another purpose"
    std::string document, seal;
    friend bool operator==(const SignatureMismatch&, const SignatureMismatch&) = default;
};
struct NotCanonical {  // "{document} cannot be canonicalised: {reason}"
    std::string document, reason;
    friend bool operator==(const NotCanonical&, const NotCanonical&) = default;
};

class SealError
    : public vorelcore_error::VariantError<SealError, NotAnObject, AlreadySealed, SealMissing, SealMalformed,
                                           SignerNotExpected, SignerNotTrusted, SignatureMismatch, NotCanonical> {
public:
    using VariantError::VariantError;
    std::string message() const;
    friend bool operator==(const SealError&, const SealError&) = default;
};

// The bytes the signature covers: the canonical form of the three-member
// object above. `statement` null means none.
[[nodiscard]] std::expected<Bytes, vorelcore_error::CoreError> signed_message(
    const vorelcore_json::Object& document_without_seal, const std::vector<std::string>& context,
    const vorelcore_json::Value& statement);

// Appends the seal member after every member of `document`. A document that
// already has the member is refused; so is a statement that is not an object.
[[nodiscard]] std::expected<vorelcore_json::Value, SealError> seal(
    vorelcore_json::Value document, const SealKind& kind, const keys::SigningKey& key,
    std::optional<vorelcore_json::Value> statement = std::nullopt);

namespace detail {
struct Opener;
}  // namespace detail

// A seal that opened. Only `open` and `open_trusted` make one.
class Opened {
public:
    const keys::VerifyingKey& signer() const { return signer_; }
    // Which of the trusted keys signed (0 when one key was expected).
    std::size_t trusted_index() const { return trusted_index_; }
    // The statement the signer vouched for, when the seal has one.
    const std::optional<vorelcore_json::Value>& statement() const { return statement_; }
    const sign::Signature& signature() const { return signature_; }

private:
    friend struct detail::Opener;
    Opened(keys::VerifyingKey signer, std::size_t index, std::optional<vorelcore_json::Value> statement,
           sign::Signature signature)
        : signer_(signer), trusted_index_(index), statement_(std::move(statement)), signature_(signature) {}

    keys::VerifyingKey signer_;
    std::size_t trusted_index_;
    std::optional<vorelcore_json::Value> statement_;
    sign::Signature signature_;
};

// Opens a seal that must have been made by `expected`.
[[nodiscard]] std::expected<Opened, SealError> open(const vorelcore_json::Value& document, const SealKind& kind,
                                                    const keys::VerifyingKey& expected);

// Opens a seal that must have been made by one of `trusted`.
[[nodiscard]] std::expected<Opened, SealError> open_trusted(const vorelcore_json::Value& document,
                                                            const SealKind& kind,
                                                            std::span<const keys::VerifyingKey> trusted);

// The document without its seal member (every occurrence), as the signature
// covers it.
vorelcore_json::Object without_member(const vorelcore_json::Object& document, std::string_view member);

}  // namespace vorelcore_crypto::seal
