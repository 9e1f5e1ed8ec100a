/*
 * Computes an audit event's hash as BLAKE3 over its canonical bytes, the same bytes that append
 * signs and that verify_chain rehashes.
 */
#include "vorelcore_audit/event.hpp"

#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_error/try.hpp"

namespace vorelcore_audit::event {

std::expected<vorelcore_crypto::hash::ContentHash, vorelcore_error::CoreError> AuditEvent::event_hash() const {
    VOREL_ASSIGN_OR_RETURN(const vorelcore_crypto::Bytes bytes, vorelcore_crypto::canonical::canonical_bytes(*this));
    return vorelcore_crypto::hash::blake3_hash(bytes);
}

}  // namespace vorelcore_audit::event
