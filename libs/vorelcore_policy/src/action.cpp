/*
 * Reads, builds and prints PolicyActionId values. parse splits the text at the first ':', parses
 * the product with ProductId::parse and each '.'-separated piece with Slug::parse, then hands the
 * parts to from_parts, which enforces the segment-count bounds. canonical joins the parts back
 * into the same text form. The two named actions are built by parsing fixed text, and the program
 * aborts if that fails.
 */
#include "vorelcore_policy/action.hpp"

#include <cstdlib>
#include <utility>

#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace vorelcore_policy::action {

using vorelcore_contracts::ids::ProductId;
using vorelcore_contracts::ids::Slug;
using vorelcore_error::CoreError;

std::expected<PolicyActionId, CoreError> PolicyActionId::parse(std::string_view text) {
    // Only the first colon separates the product; any later colon stays in the path and reaches
    // Slug::parse.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(CoreError::validation("policy action id " + vorelcore_error::debug_quoted(text) +
                                                     " must be \"<product>:<action.path>\""));
    }
    VOREL_ASSIGN_OR_RETURN(ProductId product, ProductId::parse(text.substr(0, colon)));

    std::vector<Slug> segments;
    std::string_view path = text.substr(colon + 1);
    // Each pass takes the text up to the next dot, so "a.b" yields "a" then "b". A trailing dot
    // leaves an empty final piece, and that piece still goes to Slug::parse.
    while (true) {
        const std::size_t dot = path.find('.');
        // With no dot left, substr(0, npos) takes the rest of the path as the last segment.
        VOREL_ASSIGN_OR_RETURN(Slug segment, Slug::parse(path.substr(0, dot)));
        segments.push_back(std::move(segment));
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    // The count bound is checked only after every piece has parsed, so seven segments including a
    // bad slug report the slug error.
    return from_parts(std::move(product), std::move(segments));
}

std::expected<PolicyActionId, CoreError> PolicyActionId::try_from(std::string text) { return parse(text); }

std::expected<PolicyActionId, CoreError> PolicyActionId::from_parts(ProductId product, std::vector<Slug> segments) {
    VOREL_TRY(validate_segments(segments));
    return PolicyActionId(std::move(product), std::move(segments));
}

std::expected<void, CoreError> PolicyActionId::validate_segments(const std::vector<Slug>& segments) {
    // parse always yields at least one segment; this check matters for direct from_parts callers.
    if (segments.empty()) {
        return std::unexpected(CoreError::validation("policy action id must have at least one path segment"));
    }
    if (segments.size() > kMaxSegments) {
        return std::unexpected(CoreError::validation("policy action id must have at most " +
                                                     std::to_string(kMaxSegments) + " path segments, got " +
                                                     std::to_string(segments.size())));
    }
    return {};
}

namespace {

// Only for the fixed texts below, which are known to be valid.
PolicyActionId known(std::string_view text) {
    auto action = PolicyActionId::parse(text);
    // A fixed text that fails to parse ends the process rather than returning an empty action.
    if (!action) std::abort();
    return std::move(*action);
}

}  // namespace

PolicyActionId PolicyActionId::deployment_promote() { return known("voreldeploy:deployment.promote"); }
PolicyActionId PolicyActionId::rollback_promote() { return known("voreldeploy:rollback.promote"); }

// Inverse of parse: product "voreldeploy" with segments "deployment" and "promote" gives
// "voreldeploy:deployment.promote".
std::string PolicyActionId::canonical() const {
    std::string out = product_.as_str();
    out.push_back(':');
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (i != 0) out.push_back('.');
        out += segments_[i].as_str();
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const PolicyActionId& action) { return out << action.canonical(); }

}  // namespace vorelcore_policy::action
