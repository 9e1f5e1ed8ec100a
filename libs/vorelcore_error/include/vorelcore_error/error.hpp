#pragma once
// The error of the core libraries: identifiers, canonical JSON, signatures,
// envelopes and policy input checks. A plain value that owns its texts; the
// version and time fields arrive already formatted so the error depends on
// no other type.
#include <ostream>
#include <string>
#include <string_view>

namespace vorelcore_error {

class CoreError {
public:
    enum class Kind {
        InvalidIdentifier,
        UnsupportedVersion,
        CanonicalSerialization,
        SignatureInvalid,
        UnknownAlgorithm,
        Expired,
        NotYetValid,
        EncryptionFailed,
        DecryptionFailed,
        Validation,
        UnknownProduct,
    };

    [[nodiscard]] static CoreError invalid_identifier(std::string_view kind, std::string reason);
    [[nodiscard]] static CoreError unsupported_version(std::string requested, std::string min, std::string max);
    [[nodiscard]] static CoreError canonical_serialization(std::string detail);
    [[nodiscard]] static CoreError signature_invalid();
    [[nodiscard]] static CoreError unknown_algorithm(std::string detail);
    [[nodiscard]] static CoreError expired(std::string expired_at);
    [[nodiscard]] static CoreError not_yet_valid(std::string not_before);
    [[nodiscard]] static CoreError encryption_failed();
    [[nodiscard]] static CoreError decryption_failed();
    [[nodiscard]] static CoreError validation(std::string detail);
    [[nodiscard]] static CoreError unknown_product(std::string detail);

    Kind kind() const { return kind_; }

    // The fields of the kind held; each is empty for every other kind.
    // InvalidIdentifier: which identifier, and why it was refused.
    const std::string& identifier_kind() const { return field_of(Kind::InvalidIdentifier, first_); }
    const std::string& reason() const { return field_of(Kind::InvalidIdentifier, second_); }
    // UnsupportedVersion: the version met and the supported range.
    const std::string& requested_version() const { return field_of(Kind::UnsupportedVersion, first_); }
    const std::string& min_version() const { return field_of(Kind::UnsupportedVersion, second_); }
    const std::string& max_version() const { return field_of(Kind::UnsupportedVersion, third_); }
    // Expired / NotYetValid: the instant, as written.
    const std::string& expired_at() const { return field_of(Kind::Expired, first_); }
    const std::string& not_before() const { return field_of(Kind::NotYetValid, first_); }
    // CanonicalSerialization, UnknownAlgorithm, Validation, UnknownProduct.
    const std::string& detail() const;

    // The fixed display text.
    std::string message() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    CoreError(Kind kind, std::string first = {}, std::string second = {}, std::string third = {})
        : kind_(kind), first_(std::move(first)), second_(std::move(second)), third_(std::move(third)) {}

    const std::string& field_of(Kind kind, const std::string& field) const;

    Kind kind_;
    std::string first_;
    std::string second_;
    std::string third_;
};

std::ostream& operator<<(std::ostream& out, const CoreError& error);

}  // namespace vorelcore_error
