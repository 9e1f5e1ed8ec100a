// Applies one artifact to every host of a hosts file, in file order, with
// the remote-host adapter: what `make bench` times beside OpenSSH's sftp.
//
//   remote_apply HOSTS_FILE PAYLOAD BLAKE3_HEX
//
// Exit status 0 when every host applied it; otherwise 1 and one line on
// standard error.
#include <fstream>
#include <iostream>
#include <sstream>

#include "vorelcore_json/codec.hpp"
#include "voreldeploy_adapters/hosts.hpp"
#include "voreldeploy_adapters/remote_host.hpp"

namespace {

int fail(const std::string& why) {
    std::cerr << "remote_apply: " << why << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace voreldeploy_adapters;
    if (argc != 4) return fail("usage: remote_apply HOSTS_FILE PAYLOAD BLAKE3_HEX");
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto file = vorelcore_json::from_text<hosts::HostsFile>(text.str());
    if (!file) return fail(file.error());
    auto hash = vorelcore_crypto::hash::ContentHash::parse(std::string("blake3:") + argv[3]);
    if (!hash) return fail(hash.error().message());

    voreldeploy_contracts::artifact::ReleaseArtifact artifact;
    artifact.id = voreldeploy_contracts::ids::ArtifactId::generate();
    artifact.artifact_hash = *hash;
    voreldeploy_contracts::target::DeployTarget target;
    target.target_type = voreldeploy_contracts::target::TargetType::VorelOsNode;
    const voreldeploy_contracts::plan::DeploymentStepKind step = voreldeploy_contracts::plan::ApplyArtifact{artifact.id};
    const ArtifactPayload payload = PayloadFile{argv[2]};
    for (const hosts::RemoteHost& host : file->hosts) {
        remote_host::RemoteHostAdapter adapter(host);
        auto outcome = adapter.apply({target, step, &artifact, &payload});
        if (!outcome) return fail(host.name.as_str() + ": " + outcome.error().message());
        if (!std::holds_alternative<voreldeploy_contracts::run::Applied>(*outcome)) {
            return fail(host.name.as_str() + ": not applied");
        }
    }
    return 0;
}
