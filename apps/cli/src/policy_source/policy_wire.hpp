#pragma once
// The policy service's wire protocol: the request URLs, the JSON shapes of
// its answers, and reading an answer into what the ruleset source verifies.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_json/codec.hpp"
#include "vorelpolicy_bundle/bundle.hpp"
#include "vorelpolicy_bundle/verify.hpp"

namespace razavovivodidi::policy_service {

// ------------------------------------------------------------ request URLs

// `url` without the user-info of its authority ("user:password@"), which
// may hold a credential and is never shown; everything else as given. A URL
// without "://" is taken to start with its authority.
std::string url_without_userinfo(std::string_view url);

// The base URL: `url` without its trailing slashes (however many).
std::string base_url(std::string_view url);

// `text` as one path segment: every byte outside A-Z a-z 0-9 - . _ ~ is
// percent-encoded (upper-case hex), and a segment of only dots ("." or "..")
// is encoded whole, so no scope can step out of its place in the path.
std::string path_segment(std::string_view text);

std::string trust_keys_url(std::string_view base);
std::string ruleset_url(std::string_view base, std::string_view scope);

// ----------------------------------------------------------- wire formats

// The outer object of every successful answer.
template <class T>
struct SuccessEnvelope {
    T data;
};

struct TrustKeyEntryWire {
    vorelcore_contracts::ids::KeyId key_id;
    std::string verifying_key_hex;  // 64 hex digits, surrounding white space allowed
    vorelcore_crypto::keys::KeyStatus status = vorelcore_crypto::keys::KeyStatus::Active;
};

struct RulesetResponseWire {
    std::string pack_name;  // read, not otherwise used
    std::uint64_t version = 0;  // read, not otherwise used
    vorelpolicy_bundle::bundle::SignedPolicyBundle bundle;
};

// ------------------------------------------------------- reading answers

// The body of a trust-keys answer as the keys to verify a bundle with. A
// body that does not read, or any entry whose key is not a usable Ed25519
// public key, refuses the whole answer.
[[nodiscard]] std::expected<vorelpolicy_bundle::verify::TrustStore, std::string> parse_trust_keys_response(std::string_view body);

// The signed bundle in the body of a ruleset answer, not yet verified.
[[nodiscard]] std::expected<vorelpolicy_bundle::bundle::SignedPolicyBundle, std::string> parse_ruleset_response(
    std::string_view body);

}  // namespace razavovivodidi::policy_service

template <class T>
struct vorelcore_json::Fields<razavovivodidi::policy_service::SuccessEnvelope<T>> {
    using E = razavovivodidi::policy_service::SuccessEnvelope<T>;
    static constexpr std::string_view name = "SuccessEnvelope";
    static constexpr auto list = std::make_tuple(field("data", &E::data));
};

template <>
struct vorelcore_json::Fields<razavovivodidi::policy_service::TrustKeyEntryWire> {
    using T = razavovivodidi::policy_service::TrustKeyEntryWire;
    static constexpr std::string_view name = "TrustKeyEntryWire";
    static constexpr auto list = std::make_tuple(field("key_id", &T::key_id),
                                                 field("verifying_key_hex", &T::verifying_key_hex),
                                                 field("status", &T::status));
};

template <>
struct vorelcore_json::Fields<razavovivodidi::policy_service::RulesetResponseWire> {
    using T = razavovivodidi::policy_service::RulesetResponseWire;
    static constexpr std::string_view name = "RulesetResponseWire";
    static constexpr auto list = std::make_tuple(field("pack_name", &T::pack_name), field("version", &T::version),
                                                 field("bundle", &T::bundle));
};
