#pragma once
// The `trust` commands: establishing and listing the trust store of
// ruleset-signing public keys.
#include <filesystem>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct TrustAddArgs {
    std::filesystem::path store;
    std::string name;
    std::string pubkey;
    bool operator==(const TrustAddArgs&) const = default;
};
struct TrustListArgs {
    std::filesystem::path store;
    bool operator==(const TrustListArgs&) const = default;
};

// Loads the store (a missing file is an empty store), adds the signer with
// the current time, writes the whole store back and reports the new count.
[[nodiscard]] CommandResult trust_add(const TrustAddArgs& args, std::ostream& out);

// One line per signer in store order, or the no-signers line. Entries are
// listed as stored, not validated.
[[nodiscard]] CommandResult trust_list(const TrustListArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
