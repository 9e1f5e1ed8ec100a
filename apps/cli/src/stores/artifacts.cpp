/*
 * Turns the bundle's list of entries into a map keyed by artifact id, with each payload path
 * resolved beside the bundle file.
 */
#include "artifacts.hpp"
#include "vorelcore_error/try.hpp"

#include <vector>

namespace razavovivodidi::artifacts {

std::expected<Bundle, std::string> load_bundle(const std::filesystem::path& path) {
    auto entries = read_json<std::vector<BundleEntry>>(path);
    VOREL_TRY(entries);
    Bundle bundle;
    for (BundleEntry& entry : *entries) {
        // The id is copied first because the artifact is then moved into the map value.
        const auto id = entry.artifact.id;
        bundle.insert_or_assign(id, LoadedArtifact{std::move(entry.artifact), beside(path, entry.payload_file)});
    }
    return bundle;
}

}  // namespace razavovivodidi::artifacts
