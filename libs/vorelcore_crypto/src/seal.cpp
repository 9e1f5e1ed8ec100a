#include "vorelcore_crypto/seal.hpp"

#include <algorithm>
#include <utility>

#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_json/codec.hpp"

namespace vorelcore_crypto::seal {

using vorelcore_json::Member;
using vorelcore_json::Object;
using vorelcore_json::Value;

std::string SealError::message() const {
    struct Render {
        std::string operator()(const NotAnObject& e) const { return e.document + " is not a JSON object"; }
        std::string operator()(const AlreadySealed& e) const {
            return e.document + " already carries a " + e.seal + " (`" + e.member + "` member)";
        }
        std::string operator()(const SealMissing& e) const {
            return e.document + " carries no " + e.seal + " (no `" + e.member + "` member)";
        }
        std::string operator()(const SealMalformed& e) const {
            return e.document + " " + e.seal + " is malformed: " + e.reason;
        }
        std::string operator()(const SignerNotExpected& e) const {
            return e.document + " " + e.seal + " was made by key " + e.signer + ", not by the expected key " +
                   e.expected;
        }
        std::string operator()(const SignerNotTrusted& e) const {
            return e.document + " " + e.seal + " was made by key " + e.signer + ", which is not trusted";
        }
        std::string operator()(const SignatureMismatch& e) const {
            return e.document + " " + e.seal + " does not verify: the " + e.document +
                   " was changed after it was sealed, or sealed for another purpose";
        }
        std::string operator()(const NotCanonical& e) const {
            return e.document + " cannot be canonicalised: " + e.reason;
        }
    };
    return std::visit(Render{}, variant());
}

Object without_member(const Object& document, std::string_view member) {
    Object out;
    out.reserve(document.size());
    for (const Member& m : document) {
        if (m.key != member) out.push_back(m);
    }
    return out;
}

std::expected<Bytes, vorelcore_error::CoreError> signed_message(const Object& document_without_seal,
                                                                const std::vector<std::string>& context,
                                                                const Value& statement) {
    vorelcore_json::Array context_value;
    context_value.reserve(context.size());
    for (const std::string& entry : context) context_value.emplace_back(entry);
    Object message;
    vorelcore_json::push_member(message, "context", Value(std::move(context_value)));
    vorelcore_json::push_member(message, "document", Value(document_without_seal));
    vorelcore_json::push_member(message, std::string(kStatementKey), statement);
    return canonical::canonical_value_bytes(Value(std::move(message)));
}

namespace {

std::string key_hex(const keys::VerifyingKey& key) { return vorelcore_contracts::hex::encode(key.to_bytes()); }

std::size_t count_member(const Object& object, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(object.begin(), object.end(), [&](const Member& m) { return m.key == key; }));
}

// The parts of a seal member, read strictly: exactly the three keys, each at
// most once, the statement an object.
struct Parts {
    std::optional<Value> statement;
    keys::VerifyingKey signer;
    sign::Signature signature;
};

std::expected<Parts, std::string> read_parts(const Value& member) {
    const Object* object = member.as_object();
    if (object == nullptr) return std::unexpected(vorelcore_json::describe_found(member) + " where an object was expected");
    const Value* statement = nullptr;
    const Value* signer = nullptr;
    const Value* signature = nullptr;
    for (const Member& m : *object) {
        const Value** slot = m.key == kStatementKey ? &statement
                             : m.key == kSignerKey  ? &signer
                             : m.key == kSignatureKey ? &signature
                                                      : nullptr;
        if (slot == nullptr) return std::unexpected("unknown field `" + m.key + "`");
        if (*slot != nullptr) return std::unexpected("duplicate field `" + m.key + "`");
        *slot = &m.value;
    }
    if (signer == nullptr) return std::unexpected(std::string("missing field `signer`"));
    if (signature == nullptr) return std::unexpected(std::string("missing field `signature`"));
    const std::string* signer_text = signer->as_string();
    if (signer_text == nullptr) return std::unexpected("signer is " + vorelcore_json::describe_found(*signer) + ", expected a string");
    auto signer_bytes = vorelcore_contracts::hex::decode_array<keys::VerifyingKey::kSize>(*signer_text);
    if (!signer_bytes) return std::unexpected(std::string("signer must be 64 hexadecimal digits"));
    auto signer_key = keys::VerifyingKey::from_bytes(*signer_bytes);
    if (!signer_key) return std::unexpected("signer: " + signer_key.error().message());
    const std::string* signature_text = signature->as_string();
    if (signature_text == nullptr) {
        return std::unexpected("signature is " + vorelcore_json::describe_found(*signature) + ", expected a string");
    }
    auto parsed_signature = sign::Signature::from_hex(*signature_text);
    if (!parsed_signature) return std::unexpected("signature: " + parsed_signature.error().message());
    Parts parts{std::nullopt, *signer_key, *parsed_signature};
    if (statement != nullptr && !statement->is_null()) {
        if (statement->as_object() == nullptr) {
            return std::unexpected("statement is " + vorelcore_json::describe_found(*statement) + ", expected a map");
        }
        parts.statement = *statement;
    }
    return parts;
}

}  // namespace

struct detail::Opener {
    static std::expected<Opened, SealError> open(const Value& document, const SealKind& kind,
                                                 std::span<const keys::VerifyingKey> keys, bool single) {
        const std::string doc(kind.document);
        const std::string name(kind.seal);
        const Object* object = document.as_object();
        if (object == nullptr) return std::unexpected(NotAnObject{doc});
        const std::size_t found = count_member(*object, kind.member);
        if (found == 0) return std::unexpected(SealMissing{doc, name, std::string(kind.member)});
        if (found > 1) {
            return std::unexpected(SealMalformed{doc, name, "duplicate field `" + std::string(kind.member) + "`"});
        }
        const auto seal_member = std::find_if(object->begin(), object->end(),
                                              [&](const Member& m) { return m.key == kind.member; });
        auto parts = read_parts(seal_member->value);
        if (!parts) return std::unexpected(SealMalformed{doc, name, std::move(parts.error())});

        const auto trusted = std::find(keys.begin(), keys.end(), parts->signer);
        if (trusted == keys.end()) {
            if (single && keys.size() == 1) {
                return std::unexpected(SignerNotExpected{doc, name, key_hex(parts->signer), key_hex(keys.front())});
            }
            return std::unexpected(SignerNotTrusted{doc, name, key_hex(parts->signer)});
        }

        const Value statement = parts->statement ? *parts->statement : Value(vorelcore_json::Null{});
        auto message = signed_message(without_member(*object, kind.member), kind.context, statement);
        if (!message) return std::unexpected(NotCanonical{doc, message.error().message()});
        if (!parts->signer.verify_bytes(*message, parts->signature)) {
            return std::unexpected(SignatureMismatch{doc, name});
        }
        return Opened(parts->signer, static_cast<std::size_t>(trusted - keys.begin()), std::move(parts->statement),
                      parts->signature);
    }
};

std::expected<Value, SealError> seal(Value document, const SealKind& kind, const keys::SigningKey& key,
                                     std::optional<Value> statement) {
    const std::string doc(kind.document);
    Object* object = document.as_object();
    if (object == nullptr) return std::unexpected(NotAnObject{doc});
    if (count_member(*object, kind.member) != 0) {
        return std::unexpected(AlreadySealed{doc, std::string(kind.seal), std::string(kind.member)});
    }
    if (statement && statement->as_object() == nullptr) {
        return std::unexpected(SealMalformed{doc, std::string(kind.seal),
                                             "statement is " + vorelcore_json::describe_found(*statement) +
                                                 ", expected a map"});
    }
    const Value signed_statement = statement ? *statement : Value(vorelcore_json::Null{});
    auto message = signed_message(*object, kind.context, signed_statement);
    if (!message) return std::unexpected(NotCanonical{doc, message.error().message()});

    Object member;
    if (statement) vorelcore_json::push_member(member, std::string(kStatementKey), std::move(*statement));
    vorelcore_json::push_member(member, std::string(kSignerKey), Value(key_hex(key.verifying_key())));
    vorelcore_json::push_member(member, std::string(kSignatureKey), Value(key.sign_bytes(*message).to_hex()));
    vorelcore_json::push_member(*object, std::string(kind.member), Value(std::move(member)));
    return document;
}

std::expected<Opened, SealError> open(const Value& document, const SealKind& kind,
                                      const keys::VerifyingKey& expected) {
    return detail::Opener::open(document, kind, std::span<const keys::VerifyingKey>(&expected, 1), true);
}

std::expected<Opened, SealError> open_trusted(const Value& document, const SealKind& kind,
                                              std::span<const keys::VerifyingKey> trusted) {
    return detail::Opener::open(document, kind, trusted, false);
}

}  // namespace vorelcore_crypto::seal
