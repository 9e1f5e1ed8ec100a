#include "manifest_commands.hpp"

#include <sodium.h>

#include "document_io.hpp"
#include "hex.hpp"
#include "seed_file.hpp"
#include "vorelcore_contracts/hex.hpp"
#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_crypto/keys.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "voreldeploy_engine/manifest.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::ids::KeyId;
using vorelcore_contracts::time::Timestamp;
using vorelcore_crypto::keys::SigningKey;
using vorelcore_crypto::keys::VerifyingKey;
using voreldeploy_contracts::manifest::ReleaseManifest;
using voreldeploy_engine::manifest::SignedManifest;

namespace {

// Clears a string or array that held secret text or bytes.
template <class Buffer>
void wipe(Buffer& buffer) {
    sodium_memzero(buffer.data(), buffer.size() * sizeof(buffer[0]));
}

}  // namespace

CommandResult keygen(const KeygenArgs& args, std::ostream& out) {
    if (args.seed_file) {
        VOREL_ASSIGN_OR_RETURN(const SigningKey key, seed_file::create_seed_file(*args.seed_file));
        out << "seed written to " << vorelcore_error::plain_or_quoted(args.seed_file->string())
            << " (mode 0600; never printed)\n"
            << "pubkey: " << vorelcore_contracts::hex::encode(key.verifying_key().to_bytes()) << '\n'
            << std::flush;
        return {};
    }
    const SigningKey key = SigningKey::generate();
    std::string seed_hex = vorelcore_contracts::hex::encode(key.seed());
    out << "seed:   " << seed_hex << '\n'
              << "pubkey: " << vorelcore_contracts::hex::encode(key.verifying_key().to_bytes()) << '\n'
              << "(test/demo key \u2014 never used to protect a real production release)\n"
              << std::flush;
    wipe(seed_hex);
    return {};
}

CommandResult manifest_sign(const ManifestSignArgs& args, std::ostream& out) {
    // The manifest is read before the seed is looked at, so a bad path is
    // reported before a bad key. Its status is not checked: a draft signs,
    // and verification refuses it later.
    VOREL_ASSIGN_OR_RETURN(auto manifest, read_json<ReleaseManifest>(args.input));
    VOREL_ASSIGN_OR_RETURN(const SigningKey key, seed_file::signing_key(args.seed, args.seed_file));

    // A fresh random key id on every signing: envelopes from this tool are
    // verified with a key the caller names, never looked up by key id.
    VOREL_ASSIGN_OR_RETURN(const auto envelope,
                           as_text(SignedManifest::sign(std::move(manifest), KeyId::generate(), Timestamp::now(), key,
                                                voreldeploy_engine::manifest::manifest_envelope_context())));
    VOREL_TRY(write_json(args.out, envelope));
    out << "signed manifest written to " << vorelcore_error::plain_or_quoted(args.out.string()) << '\n'
              << std::flush;
    return {};
}

CommandResult manifest_verify(const ManifestVerifyArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto envelope, read_json<SignedManifest>(args.input));
    VOREL_ASSIGN_OR_RETURN(const VerifyingKey key, verifying_key_from_hex(args.pubkey));
    VOREL_ASSIGN_OR_RETURN(const auto verified, as_text(voreldeploy_engine::manifest::verify_manifest(envelope, key, Timestamp::now())));
    const auto& manifest = *verified;
    out << "OK: manifest " << manifest.id.to_string() << " (release "
              << vorelcore_error::plain_or_quoted(manifest.release_version) << ") verified and published\n"
              << std::flush;
    return {};
}

}  // namespace razavovivodidi::commands
