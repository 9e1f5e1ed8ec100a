#pragma once
// The `ruleset` commands: making the ruleset-signing key (sealed at rest
// under a passphrase, never printed) and signing policy rulesets with it.
#include <filesystem>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct RulesetKeygenArgs {
    std::filesystem::path out;
    std::string passphrase;  // or VORELDEPLOY_RULESET_PASSPHRASE
    bool operator==(const RulesetKeygenArgs&) const = default;
};
struct RulesetSignArgs {
    std::filesystem::path input;
    std::filesystem::path signing_key;
    std::string passphrase;  // or VORELDEPLOY_RULESET_PASSPHRASE
    std::filesystem::path out;
    bool operator==(const RulesetSignArgs&) const = default;
};

// Generates a key pair, seals the seed under --passphrase into a new key
// file at --out (permission bits 0600) and prints only the public key, with
// the `trust add` line that trusts it. Anything already at --out is refused
// and left as it was; the trust store is not touched.
[[nodiscard]] CommandResult ruleset_keygen(const RulesetKeygenArgs& args, std::ostream& out);

// Reads and validates the plain ruleset at --input (a ruleset that fails
// validation is refused before the key file is even read), unlocks the key
// file at --signing-key with --passphrase, and writes the ruleset signed
// under the ruleset envelope context to --out.
[[nodiscard]] CommandResult ruleset_sign(const RulesetSignArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
