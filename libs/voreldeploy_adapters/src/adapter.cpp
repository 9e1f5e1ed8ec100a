/*
 * Turns adapter failures and progress phases into the English phrases a user reads.
 * AdapterError::message hands the error's variant to std::visit with Render, which has one call
 * operator per alternative; phase_label maps each ProgressPhase to a short phrase.
 */
#include "voreldeploy_adapters/adapter.hpp"

#include "vorelcore_json/enum_table.hpp"

namespace voreldeploy_adapters {

std::string AdapterError::message() const {
    // Each operator builds a full sentence from the alternative's own fields where it has any (the
    // found target type, the step's label, a host, the underlying reason) and uses fixed text
    // otherwise.
    struct Render {
        std::string operator()(const WrongTargetType& e) const {
            // The found target type is shown by the name its enum table gives it.
            return "target type " + std::string(vorelcore_json::display_name(e.found)) +
                   " is not handled by this adapter";
        }
        std::string operator()(const UnsupportedStep& e) const {
            return "step " + e.label + " is not supported by this adapter";
        }
        std::string operator()(const MissingArtifactMetadata&) const {
            return "no release artifact metadata was supplied for this step";
        }
        std::string operator()(const ArtifactMismatch&) const {
            return "the supplied artifact metadata does not match the step's artifact id";
        }
        std::string operator()(const MissingPayload&) const { return "no artifact payload was supplied for this step"; }
        std::string operator()(const NothingToRollBack&) const {
            return "no previously applied release is recorded for this target \u2014 nothing to roll back to";
        }
        std::string operator()(const RollbackTargetMissing&) const {
            return "the release being rolled back to is no longer present on disk";
        }
        std::string operator()(const RollbackTargetCorrupted&) const {
            return "the release being rolled back to failed digest verification \u2014 refusing to activate it";
        }
        std::string operator()(const CorruptState& e) const {
            return "on-disk adapter state is unreadable or corrupt: " + e.what;
        }
        std::string operator()(const Io& e) const { return "filesystem operation failed: " + e.what; }
        std::string operator()(const Connection& e) const {
            return "connection to host " + e.host + " failed: " + e.what;
        }
    };
    return std::visit(Render{}, variant());
}

std::string_view phase_label(ProgressPhase phase) {
    switch (phase) {
        case ProgressPhase::HashingPayload: return "hashing the payload";
        case ProgressPhase::Writing: return "writing";
        case ProgressPhase::VerifyingWritten: return "verifying what landed";
        case ProgressPhase::Flushing: return "flushing to disk";
    }
    // Reached only when `phase` holds a value that is none of the four enumerators, such as one
    // cast from an integer.
    return "working";
}

}  // namespace voreldeploy_adapters
