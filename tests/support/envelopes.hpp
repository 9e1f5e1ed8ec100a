#pragma once
// A signed envelope's payload, reached the way a reader of the file (or a
// forger) reaches it: through the document's JSON. The library hands the
// payload out only after verification; tests that look at what was written,
// or change it after signing, go through here.
#include <cstdlib>
#include <cstdio>
#include <utility>

#include "vorelcore_crypto/envelope.hpp"
#include "vorelcore_json/codec.hpp"

namespace vorel_test {

namespace envelope_detail {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "envelopes.hpp: %s\n", what);
    std::abort();
}

inline vorelcore_json::Value& payload_member(vorelcore_json::Value& document) {
    for (vorelcore_json::Member& member : *document.as_object()) {
        if (member.key == "payload") return member.value;
    }
    fail("an envelope document without a payload member");
}

}  // namespace envelope_detail

// The payload as the envelope carries it, not verified.
template <class T>
T payload_as_written(const vorelcore_crypto::envelope::SignedEnvelope<T>& envelope) {
    vorelcore_json::Value document = vorelcore_json::to_value(envelope);
    auto payload = vorelcore_json::from_value<T>(envelope_detail::payload_member(document));
    if (!payload) envelope_detail::fail("the payload does not read back");
    return std::move(*payload);
}

// The envelope with `change` applied to its payload after signing; every
// other member, the signature included, stays as it was.
template <class T, class Change>
vorelcore_crypto::envelope::SignedEnvelope<T> with_payload_changed(
    const vorelcore_crypto::envelope::SignedEnvelope<T>& envelope, Change&& change) {
    vorelcore_json::Value document = vorelcore_json::to_value(envelope);
    vorelcore_json::Value& member = envelope_detail::payload_member(document);
    auto payload = vorelcore_json::from_value<T>(member);
    if (!payload) envelope_detail::fail("the payload does not read back");
    std::forward<Change>(change)(*payload);
    member = vorelcore_json::to_value(*payload);
    auto changed = vorelcore_json::from_value<vorelcore_crypto::envelope::SignedEnvelope<T>>(document);
    if (!changed) envelope_detail::fail("the changed envelope does not read back");
    return std::move(*changed);
}

}  // namespace vorel_test
