/*
 * Implements adding a trusted signer and listing the trusted ones. Both load the store from the
 * given path and pass a load error through unchanged. Only adding writes the store back, and only
 * after the add succeeded.
 */
#include "trust_commands.hpp"

#include <iostream>

#include "document_io.hpp"
#include "trust_store.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_error/text.hpp"

namespace razavovivodidi::commands {

CommandResult trust_add(const cli::TrustAdd& args) {
    auto store = trust_store::load_trust_store(args.store);
    if (!store) return std::unexpected(std::move(store.error()));
    // The add is stamped with the current time, which the listing prints as the added date. A
    // refused add returns before the store file is touched.
    if (auto added = store->add(args.name, args.pubkey, vorelcore_contracts::time::Timestamp::now()); !added) {
        return added;
    }
    if (auto written = write_json(args.store, *store); !written) return written;
    std::cout << "trusted signer " << vorelcore_error::debug_quoted(args.name) << " added to "
              << vorelcore_error::plain_or_quoted(args.store.string())
              << " (" << store->signers.size() << " signer(s) now trusted)\n"
              << std::flush;
    return {};
}

CommandResult trust_list(const cli::TrustList& args) {
    auto store = trust_store::load_trust_store(args.store);
    if (!store) return std::unexpected(std::move(store.error()));
    // An empty store is reported to the user, not treated as an error.
    if (store->signers.empty()) {
        std::cout << "trust store " << vorelcore_error::plain_or_quoted(args.store.string())
                  << " has no trusted signers \u2014 every ruleset will be refused\n"
                  << std::flush;
        return {};
    }
    for (const auto& signer : store->signers) {
        std::cout << vorelcore_error::plain_or_quoted(signer.name) << "  "
                  << vorelcore_error::plain_or_quoted(signer.pubkey_hex) << "  (added "
                  << signer.added_at.to_rfc3339() << ")\n";
    }
    std::cout << std::flush;
    return {};
}

}  // namespace razavovivodidi::commands
