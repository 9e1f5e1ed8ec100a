/*
 * Computes a policy input's content hash as the BLAKE3 digest of its canonical byte encoding, and
 * returns any encoding error unchanged.
 */
#include "vorelcore_policy/input.hpp"

#include "vorelcore_crypto/canonical.hpp"
#include "vorelcore_error/try.hpp"

namespace vorelcore_policy::input {

std::expected<vorelcore_crypto::hash::ContentHash, vorelcore_error::CoreError> PolicyInput::input_hash() const {
    VOREL_ASSIGN_OR_RETURN(const vorelcore_crypto::Bytes bytes, vorelcore_crypto::canonical::canonical_bytes(*this));
    return vorelcore_crypto::hash::blake3_hash(bytes);
}

}  // namespace vorelcore_policy::input
