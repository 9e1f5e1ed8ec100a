/*
 * Carries out `trust add` and `trust list` over a trust-store file read through
 * trust_store::load_trust_store. `trust_add` loads the store, adds one signer stamped with the
 * current time and writes the whole store back with write_json; `trust_list` only reads and
 * prints.
 */
#include "trust_commands.hpp"

#include "document_io.hpp"
#include "trust_store.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"

namespace razavovivodidi::commands {

CommandResult trust_add(const TrustAddArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(auto store, trust_store::load_trust_store(args.store));
    // If the store refuses the new signer, VOREL_TRY returns before write_json, so the file on
    // disk stays as it was.
    VOREL_TRY(store.add(args.name, args.pubkey, vorelcore_contracts::time::Timestamp::now()));
    VOREL_TRY(write_json(args.store, store));
    out << "trusted signer " << vorelcore_error::debug_quoted(args.name) << " added to "
              << vorelcore_error::plain_or_quoted(args.store.string())
              << " (" << store.signers.size() << " signer(s) now trusted)\n"
              << std::flush;
    return {};
}

CommandResult trust_list(const TrustListArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto store, trust_store::load_trust_store(args.store));
    if (store.signers.empty()) {
        out << "trust store " << vorelcore_error::plain_or_quoted(args.store.string())
                  << " has no trusted signers \u2014 every ruleset will be refused\n"
                  << std::flush;
        // An empty store is not an error: the command still succeeds after printing the warning.
        return {};
    }
    for (const auto& signer : store.signers) {
        out << vorelcore_error::plain_or_quoted(signer.name) << "  "
                  << vorelcore_error::plain_or_quoted(signer.pubkey_hex) << "  (added "
                  << signer.added_at.to_rfc3339() << ")\n";
    }
    // Each signer line is only buffered; the single flush comes after the last one.
    out << std::flush;
    return {};
}

}  // namespace razavovivodidi::commands
