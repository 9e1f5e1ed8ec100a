#pragma once
// The signed envelope: any document that carries authority travels inside
// one. The signature covers every member but itself, always all eight of
// them (absent ones as null, an empty context as []), in canonical form.
//
// The payload is reached only by opening the envelope, which checks it
// first (in the spirit of libsodium's `_open`): `open` hands out a
// Verified<T> or an error, never the payload of an envelope that failed.
// Reading and writing the document (the JSON codec, through its Fields
// declaration) and `sign` are the only other ways the payload is touched.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_crypto/hash.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_crypto/sign.hpp"
#include "vorelcore_error/error.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/codec.hpp"

namespace vorelcore_crypto::envelope {

// The only envelope format there is.
inline constexpr std::uint16_t kFormatVersion = 1;

template <class T>
class SignedEnvelope;

// A payload whose envelope opened: right version and context, a good
// signature under the caller's key, not expired. Only SignedEnvelope<T>::open
// makes one. Read it like a full std::optional.
template <class T>
class Verified {
public:
    const T& operator*() const& { return payload_; }
    T&& operator*() && { return std::move(payload_); }
    const T* operator->() const { return &payload_; }

private:
    friend class SignedEnvelope<T>;
    explicit Verified(T payload) : payload_(std::move(payload)) {}

    T payload_;
};

template <class T>
class SignedEnvelope {
public:
    std::uint16_t format_version = kFormatVersion;
    vorelcore_contracts::ids::EnvelopeId envelope_id;
    vorelcore_contracts::ids::KeyId key_id;  // covered by the signature, never read by open
    vorelcore_contracts::time::Timestamp created_at;
    std::optional<vorelcore_contracts::time::Timestamp> expires_at;
    std::vector<std::string> associated_data;  // the context, compared exactly
    std::optional<hash::ContentHash> previous_hash;
    sign::Signature signature;

    // A fresh envelope id, no expiry, no previous hash; fails only when the
    // signing body cannot be canonicalised.
    [[nodiscard]] static std::expected<SignedEnvelope, vorelcore_error::CoreError> sign(
        T payload, vorelcore_contracts::ids::KeyId key_id, vorelcore_contracts::time::Timestamp created_at,
        const keys::SigningKey& key, std::vector<std::string> context);

    // Checks, in this order, stopping at the first failure: format version,
    // context, signature, expiry (still valid at exactly expires_at). The
    // creation time is not checked. Only when all pass is the payload handed
    // out (a copy).
    [[nodiscard]] std::expected<Verified<T>, vorelcore_error::CoreError> open(
        const keys::VerifyingKey& key, const vorelcore_contracts::time::Timestamp& now,
        const std::vector<std::string>& expected_context) const;

    // The canonical bytes the signature covers.
    [[nodiscard]] std::expected<Bytes, vorelcore_error::CoreError> signing_bytes() const;

    friend bool operator==(const SignedEnvelope&, const SignedEnvelope&) = default;

private:
    // The document's reader and writer.
    friend struct vorelcore_json::Fields<SignedEnvelope>;

    T payload_;
};

}  // namespace vorelcore_crypto::envelope

// Member order of the document; the signing body follows the same list.
template <class T>
struct vorelcore_json::Fields<vorelcore_crypto::envelope::SignedEnvelope<T>> {
    using E = vorelcore_crypto::envelope::SignedEnvelope<T>;
    static constexpr std::string_view name = "SignedEnvelope";
    static std::string label() {
        return "vorelcore_crypto::envelope::SignedEnvelope<" + vorelcore_json::document_label<T>() + ">";
    }
    static constexpr auto list = std::make_tuple(
        field("format_version", &E::format_version), field("envelope_id", &E::envelope_id),
        field("key_id", &E::key_id), field("created_at", &E::created_at), field("expires_at", &E::expires_at),
        field_omit_empty("associated_data", &E::associated_data), field("payload", &E::payload_),
        field("previous_hash", &E::previous_hash), field("signature", &E::signature));
};

namespace vorelcore_crypto::envelope {

namespace detail {

inline constexpr std::string_view kSignatureMember = "signature";

// Every member of the document but the signature, none omitted: an absent
// optional is null, an empty list [].
template <class T>
vorelcore_json::Value signing_body(const SignedEnvelope<T>& envelope) {
    vorelcore_json::Object body;
    vorelcore_json::write_fields(envelope, body, vorelcore_json::WriteMode::EveryMember);
    std::erase_if(body, [](const vorelcore_json::Member& m) { return m.key == kSignatureMember; });
    return vorelcore_json::Value(std::move(body));
}

}  // namespace detail

template <class T>
std::expected<Bytes, vorelcore_error::CoreError> SignedEnvelope<T>::signing_bytes() const {
    return canonical::canonical_value_bytes(detail::signing_body(*this));
}

template <class T>
std::expected<SignedEnvelope<T>, vorelcore_error::CoreError> SignedEnvelope<T>::sign(
    T payload, vorelcore_contracts::ids::KeyId key_id, vorelcore_contracts::time::Timestamp created_at,
    const keys::SigningKey& key, std::vector<std::string> context) {
    SignedEnvelope envelope;
    envelope.format_version = kFormatVersion;
    envelope.envelope_id = vorelcore_contracts::ids::EnvelopeId::generate();
    envelope.key_id = key_id;
    envelope.created_at = created_at;
    envelope.expires_at = std::nullopt;
    envelope.associated_data = std::move(context);
    envelope.payload_ = std::move(payload);
    envelope.previous_hash = std::nullopt;
    VOREL_ASSIGN_OR_RETURN(const Bytes bytes, envelope.signing_bytes());
    envelope.signature = key.sign_bytes(bytes);
    return envelope;
}

template <class T>
std::expected<Verified<T>, vorelcore_error::CoreError> SignedEnvelope<T>::open(
    const keys::VerifyingKey& key, const vorelcore_contracts::time::Timestamp& now,
    const std::vector<std::string>& expected_context) const {
    using vorelcore_error::CoreError;
    if (format_version != kFormatVersion) {
        const std::string supported = std::to_string(kFormatVersion);
        return std::unexpected(CoreError::unsupported_version(std::to_string(format_version), supported, supported));
    }
    if (associated_data != expected_context) {
        return std::unexpected(CoreError::validation("envelope associated data does not match the expected context"));
    }
    VOREL_ASSIGN_OR_RETURN(const Bytes bytes, signing_bytes());
    VOREL_TRY(key.verify_bytes(bytes, signature));
    if (expires_at && now.is_after(*expires_at)) {
        return std::unexpected(CoreError::expired(expires_at->to_string()));
    }
    return Verified<T>(payload_);
}

}  // namespace vorelcore_crypto::envelope
