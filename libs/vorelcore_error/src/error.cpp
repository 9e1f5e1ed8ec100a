/*
 * Builds and renders CoreError, an error that is one kind plus up to three strings. Each named
 * constructor stores its kind followed by its arguments in order, and message() reads them back as
 * first_, second_ and third_ to fill in that kind's fixed text. detail() and field_of() return a
 * stored string only for kinds that carry one, and a shared empty string for every other kind. For
 * example, unsupported_version("3", "1", "2") reads "unsupported contract version: 3 (supported
 * 1..=2)".
 */
#include "vorelcore_error/error.hpp"

namespace vorelcore_error {

CoreError CoreError::invalid_identifier(std::string_view kind, std::string reason) {
    return {Kind::InvalidIdentifier, std::string(kind), std::move(reason)};
}
CoreError CoreError::unsupported_version(std::string requested, std::string min, std::string max) {
    return {Kind::UnsupportedVersion, std::move(requested), std::move(min), std::move(max)};
}
CoreError CoreError::canonical_serialization(std::string detail) {
    return {Kind::CanonicalSerialization, std::move(detail)};
}
CoreError CoreError::signature_invalid() { return {Kind::SignatureInvalid}; }
CoreError CoreError::unknown_algorithm(std::string detail) {
    return {Kind::UnknownAlgorithm, std::move(detail)};
}
CoreError CoreError::expired(std::string expired_at) { return {Kind::Expired, std::move(expired_at)}; }
CoreError CoreError::not_yet_valid(std::string not_before) {
    return {Kind::NotYetValid, std::move(not_before)};
}
CoreError CoreError::encryption_failed() { return {Kind::EncryptionFailed}; }
CoreError CoreError::decryption_failed() { return {Kind::DecryptionFailed}; }
CoreError CoreError::validation(std::string detail) { return {Kind::Validation, std::move(detail)}; }
CoreError CoreError::unknown_product(std::string detail) {
    return {Kind::UnknownProduct, std::move(detail)};
}

namespace {

// A function-local static, so the reference it returns stays valid for the rest of the program and
// can be returned as a const std::string& by the accessors below.
const std::string& nothing() {
    static const std::string kNothing;
    return kNothing;
}

}  // namespace

// Yields `field` only when this error is of `kind`; otherwise it yields the empty string, never
// another kind's data.
const std::string& CoreError::field_of(Kind kind, const std::string& field) const {
    return kind_ == kind ? field : nothing();
}

// Only these four kinds keep free-form text in first_. Expired also stores a string in first_, but
// it is a time, so detail() gives the empty string for it.
const std::string& CoreError::detail() const {
    switch (kind_) {
    case Kind::CanonicalSerialization:
    case Kind::UnknownAlgorithm:
    case Kind::Validation:
    case Kind::UnknownProduct:
        return first_;
    default:
        return nothing();
    }
}

std::string CoreError::message() const {
    switch (kind_) {
    case Kind::InvalidIdentifier: return "invalid " + first_ + " identifier: " + second_;
    case Kind::UnsupportedVersion:
        return "unsupported contract version: " + first_ + " (supported " + second_ + "..=" + third_ + ")";
    case Kind::CanonicalSerialization: return "canonical serialization failed: " + first_;
    case Kind::SignatureInvalid: return "signature verification failed";
    case Kind::UnknownAlgorithm: return "unknown or rejected algorithm: " + first_;
    case Kind::Expired: return "envelope expired at " + first_;
    case Kind::NotYetValid: return "envelope is not yet valid until " + first_;
    case Kind::EncryptionFailed: return "encryption failed";
    case Kind::DecryptionFailed: return "decryption failed";
    case Kind::Validation: return "validation failed: " + first_;
    case Kind::UnknownProduct: return "unknown product: " + first_;
    }
    // Reached only when kind_ holds a value that no case names; the result is then an empty
    // message.
    return {};
}

std::ostream& operator<<(std::ostream& out, const CoreError& error) { return out << error.message(); }

}  // namespace vorelcore_error
