/*
 * Builds and checks a hash-linked, signed sequence of audit events. An AuditChain holds the head
 * hash and the last sequence number. append links each event to that head, signs the event's
 * canonical bytes and advances both. resume_after rebuilds the same state from the last stored
 * record. verify_chain replays the canonicalisation over stored records and checks each signature,
 * each previous-hash link and that sequence numbers are contiguous.
 */
#include "vorelcore_audit/chain.hpp"

#include <limits>
#include <string>
#include <utility>

#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_error/try.hpp"

namespace vorelcore_audit::chain {

using event::AuditEvent;
using event::SignedAuditEvent;
using vorelcore_crypto::hash::ContentHash;
using vorelcore_error::CoreError;

namespace {

// At the largest value the sequence stays where it is instead of wrapping to 0.
std::uint64_t saturating_next(std::uint64_t n) {
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

[[nodiscard]] CoreError broken_link(std::uint64_t sequence) {
    return CoreError::validation("audit chain broken at sequence " + std::to_string(sequence) +
                                 ": previous-hash link does not match the preceding event");
}

}  // namespace

std::expected<AuditChain, CoreError> AuditChain::resume_after(const SignedAuditEvent& last) {
    // The head is recomputed from the stored event's canonical bytes, which equals what append put
    // in head_hash for that event; the next append then gets sequence last.sequence + 1.
    VOREL_ASSIGN_OR_RETURN(const ContentHash hash, last.event.event_hash());
    return AuditChain{last.sequence, hash};
}

std::expected<SignedAuditEvent, CoreError> AuditChain::append(AuditEvent event,
                                                              const vorelcore_crypto::keys::SigningKey& key) {
    // The link is set before canonicalising, so the signature and the hash both cover it. If
    // canonicalisation fails, only this by-value copy has changed and the chain's head and
    // sequence stay as they were.
    event.previous_event_hash = head_hash;
    // One canonical form serves both the signature and the hash, so the two
    // can never be taken over different bytes.
    VOREL_ASSIGN_OR_RETURN(const vorelcore_crypto::Bytes bytes, vorelcore_crypto::canonical::canonical_bytes(event));
    const auto signature = key.sign_bytes(bytes);
    head_hash = vorelcore_crypto::hash::blake3_hash(bytes);
    last_sequence = saturating_next(last_sequence);
    return SignedAuditEvent{std::move(event), last_sequence, signature};
}

std::expected<void, CoreError> verify_chain(std::span<const SignedAuditEvent> records,
                                            const vorelcore_crypto::keys::VerifyingKey& key) {
    std::optional<ContentHash> running;  // event hash of the record before; none before the first
    std::uint64_t expected_sequence = 0;
    for (const SignedAuditEvent& record : records) {
        VOREL_ASSIGN_OR_RETURN(const vorelcore_crypto::Bytes bytes,
                               vorelcore_crypto::canonical::canonical_bytes(record.event));
        // The signature is checked before the link, so a record whose bytes were altered fails
        // here first.
        VOREL_TRY(key.verify_bytes(bytes, record.signature));
        const auto& link = record.event.previous_event_hash;
        // The first record must carry no link, and its own sequence is not compared. Each later
        // record must follow the one before by one: sequences 5, 6, 7 pass, while 5, 7 fails with
        // "expected 6, found 7".
        if (!running) {
            if (link) return std::unexpected(broken_link(record.sequence));
        } else {
            // A bad link is reported before a sequence gap when a record has both.
            if (!link || !link->ct_eq(*running)) return std::unexpected(broken_link(record.sequence));
            if (record.sequence != expected_sequence) {
                return std::unexpected(CoreError::validation("audit chain sequence gap: expected " +
                                                             std::to_string(expected_sequence) + ", found " +
                                                             std::to_string(record.sequence)));
            }
        }
        // Hashing the bytes already canonicalised gives the same value as event_hash(), which the
        // next record's link must match.
        running = vorelcore_crypto::hash::blake3_hash(bytes);
        expected_sequence = saturating_next(record.sequence);
    }
    return {};
}

}  // namespace vorelcore_audit::chain
