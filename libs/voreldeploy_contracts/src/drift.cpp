/*
 * Reads and writes DriftFact as an adjacently tagged JSON object: a "fact" member names the
 * alternative by its position in kDriftFactNames, and a "value" member holds that alternative's
 * payload. Reading scans the members once, in order. It keeps the tag's index and a pointer to the
 * content, and it decodes the content as soon as both are known. Writing emits the tag first, then
 * the payload.
 */
#include "voreldeploy_contracts/drift.hpp"

#include <utility>

#include "vorelcore_error/try.hpp"

namespace vorelcore_json {

using voreldeploy_contracts::drift::DriftFact;
using voreldeploy_contracts::drift::kDriftFactNames;

namespace {

// Member keys; any other key in the object is skipped.
constexpr std::string_view kTag = "fact";
constexpr std::string_view kContent = "value";

// Reads `content` as the value of the kind at I.
template <std::size_t I>
[[nodiscard]] ReadResult<DriftFact> read_as(const Value& content) {
    using Alt = std::variant_alternative_t<I, DriftFact>;
    // Each alternative wraps a single member named value; that member's codec does the decoding,
    // and any error from it is returned as is.
    VOREL_ASSIGN_OR_RETURN(auto value, Codec<decltype(Alt::value)>::read(content));
    // Building by index keeps the chosen alternative at the same position as its name in
    // kDriftFactNames.
    return DriftFact(std::in_place_index<I>, Alt{std::move(value)});
}

// Reads `content` as the value of the kind at `index`.
[[nodiscard]] ReadResult<DriftFact> read_content(std::size_t index, const Value& content) {
    // Returned only if no alternative's position equals index.
    ReadResult<DriftFact> result = std::unexpected(ReadError{});
    // Runs the lambda once per alternative with a compile-time position, so read_as is
    // instantiated for each; only the one matching the runtime index decodes.
    for_each_index<std::variant_size_v<DriftFact>>([&](auto alternative) {
        constexpr std::size_t i = decltype(alternative)::value;
        if (i == index) result = read_as<i>(content);
    });
    return result;
}

}  // namespace

// Members are taken in document order, as a streaming reader would meet
// them: a value that precedes its tag is read as soon as the tag is known.
ReadResult<DriftFact> Codec<DriftFact>::read(const Value& value) {
    const Object* object = value.as_object();
    if (object == nullptr) return std::unexpected(invalid_type(value, "adjacently tagged enum DriftFact"));
    std::optional<std::size_t> kind;
    const Value* content = nullptr;
    std::optional<DriftFact> fact;
    for (const Member& member : *object) {
        if (member.key == kTag) {
            // A second tag is refused even if it repeats the same name.
            if (kind) return std::unexpected(duplicate_field(kTag, member.key_end));
            const std::string* name = member.value.as_string();
            if (name == nullptr) return std::unexpected(invalid_type(member.value, "variant identifier"));
            for (std::size_t i = 0; i < kDriftFactNames.size() && !kind; ++i) {
                if (kDriftFactNames[i] == *name) kind = i;
            }
            // The error lists the accepted names and points at the end of the offending value.
            if (!kind) return std::unexpected(unknown_variant(*name, kDriftFactNames, member.value.end()));
        } else if (member.key == kContent) {
            if (content != nullptr) return std::unexpected(duplicate_field(kContent, member.key_end));
            content = &member.value;
        } else {
            continue;
        }
        // Decoding happens when the second of the two members arrives. For {"value": {...},
        // "fact": "x"}, the content is stored first and decoded when the tag is read. !fact stops
        // a second decode.
        if (kind && content != nullptr && !fact) {
            // A content error returns at once, before any later member is looked at.
            VOREL_ASSIGN_OR_RETURN(fact, read_content(*kind, *content));
        }
    }
    // If both members were found, the decode at the second has already set fact, so the
    // dereference below always has a value.
    if (!kind) return std::unexpected(missing_field(kTag, value.end()));
    if (content == nullptr) return std::unexpected(missing_field(kContent, value.end()));
    return std::move(*fact);
}

Value Codec<DriftFact>::write(const DriftFact& fact) {
    Object out;
    // The tag is written before the content, although reading accepts either order.
    push_member(out, std::string(kTag), Value(std::string(kDriftFactNames[fact.index()])));
    std::visit(
        [&](const auto& alternative) {
            using Payload = decltype(alternative.value);
            push_member(out, std::string(kContent), Codec<Payload>::write(alternative.value));
        },
        fact);
    return Value(std::move(out));
}

}  // namespace vorelcore_json
