#include "ruleset_commands.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "document_io.hpp"
#include "seed_file.hpp"
#include "keystore.hpp"
#include "trust_store.hpp"
#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_policy/eval.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using vorelcore_policy::eval::PolicyRuleset;
using vorelcore_policy::eval::SignedPolicyRuleset;

namespace {

// Owner read and write only: anyone who can copy the key file can guess
// passphrases against it offline.
constexpr mode_t kKeyFileMode = 0600;

}  // namespace

CommandResult ruleset_keygen(const RulesetKeygenArgs& args, std::ostream& out) {
    const SigningKey key = SigningKey::generate();
    VOREL_ASSIGN_OR_RETURN(const auto file, keystore::seal_signing_key(key, args.passphrase, Timestamp::now()));
    // An existing file is never replaced: it may hold the only copy of
    // another signing key.
    if (auto created = create_new_file(args.out, vorelcore_json::to_pretty(file), kKeyFileMode); !created) {
        if (created.error().code == EEXIST && !created.error().creating_parent) {
            return std::unexpected(seed_file::refusing_to_replace(args.out));
        }
        return std::unexpected(write_failure_text(args.out, created.error()));
    }
    out << "ruleset-signing key generated; private key sealed (never printed) at "
              << vorelcore_error::plain_or_quoted(args.out.string()) << '\n'
              << "pubkey: " << file.pubkey_hex << '\n'
              << "trust it wherever this key's rulesets must be accepted:\n"
              << "  razavovivodidi trust add --store <trust-store.json> --name <name> --pubkey " << file.pubkey_hex
              << '\n'
              << std::flush;
    return {};
}

CommandResult ruleset_sign(const RulesetSignArgs& args, std::ostream& out) {
    // A malformed ruleset is refused before the key file is looked at: a
    // signature over it would only lend it false confidence.
    VOREL_ASSIGN_OR_RETURN(auto ruleset, read_json<PolicyRuleset>(args.input));
    VOREL_TRY(as_text(ruleset.validate()));

    VOREL_ASSIGN_OR_RETURN(const auto file, read_json<keystore::SealedSigningKeyFile>(args.signing_key));
    VOREL_ASSIGN_OR_RETURN(const SigningKey key, keystore::unseal_signing_key(file, args.passphrase, Timestamp::now()));

    VOREL_ASSIGN_OR_RETURN(const auto envelope,
                           as_text(SignedPolicyRuleset::sign(std::move(ruleset), KeyId::generate(), Timestamp::now(), key,
                                                     vorelcore_policy::eval::ruleset_envelope_context())));
    VOREL_TRY(write_json(args.out, envelope));
    // The key file's own (informational) public key, as stored.
    out << "signed policy ruleset written to " << vorelcore_error::plain_or_quoted(args.out.string())
              << " (signer pubkey " << vorelcore_error::plain_or_quoted(file.pubkey_hex)
              << ")\n"
              << std::flush;
    return {};
}

}  // namespace razavovivodidi::commands
