/*
 * Turns an EngineError into one readable sentence by visiting its variant with one overload per
 * error kind. Kinds that carry a status enum print it through display_name. Kinds that carry a
 * reason append it to a fixed prefix, and kinds that carry text return it alone.
 */
#include "voreldeploy_engine/error.hpp"

#include "vorelcore_json/enum_table.hpp"

namespace voreldeploy_engine::error {

using vorelcore_json::display_name;

// std::visit needs an overload for every alternative of the variant, so adding an error kind
// without a matching operator here stops this file from compiling.
std::string EngineError::message() const {
    struct Render {
        std::string operator()(const ManifestSignatureInvalid&) const {
            return "release manifest signature verification failed";
        }
        std::string operator()(const ManifestNotPublished& e) const {
            return "release manifest is not published: " + std::string(display_name(e.status));
        }
        std::string operator()(const PlanInvalid& e) const { return "deployment plan rejected: " + e.reason; }
        std::string operator()(const PlanNotApproved& e) const {
            return "deployment plan is not approved (status: " + std::string(display_name(e.status)) + ")";
        }
        std::string operator()(const InvalidRunTransition& e) const {
            return "invalid run transition from " + std::string(display_name(e.from)) + " to " +
                   std::string(display_name(e.to));
        }
        std::string operator()(const NoPendingStep& e) const {
            // Example: index 3 renders as "run has no pending step at index 3".
            return "run has no pending step at index " + std::to_string(e.index);
        }
        std::string operator()(const RollbackNotCompatible&) const {
            return "rollback target manifest is not declared compatible with the current release";
        }
        std::string operator()(const RollbackNotApproved& e) const {
            return "rollback plan is not approved (status: " + std::string(display_name(e.status)) + ")";
        }
        // Shares its prefix with RunChainBroken below, but has no reason to add because
        // verify_run_integrity only learns pass or fail.
        std::string operator()(const ChainIntegrityFailed&) const { return "transition chain integrity check failed"; }
        std::string operator()(const AuditChainFailed&) const {
            return "could not build or extend the run's audit chain";
        }
        // The carried text is returned with no prefix. seal_run and open_sealed_run put the seal
        // library's own message here, so the message is exactly that text.
        std::string operator()(const SealRefused& e) const { return e.text; }
        std::string operator()(const RunUnreadable& e) const { return "run document is unreadable: " + e.reason; }
        std::string operator()(const RunChainBroken& e) const {
            return "transition chain integrity check failed: " + e.reason;
        }
        std::string operator()(const RunInconsistent& e) const { return "run is inconsistent: " + e.reason; }
        // Like SealRefused, this kind has no prefix of its own.
        std::string operator()(const AttestationRefused& e) const { return e.text; }
    };
    return std::visit(Render{}, variant());
}

}  // namespace voreldeploy_engine::error
