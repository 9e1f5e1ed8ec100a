// Where the time of one `apply_artifact` goes: applies a payload file into
// a target directory through the local filesystem adapter, as `run start`
// does, and times each phase the adapter reports through its progress
// observer, in wall time and in processor time (user and system) of this
// process. The kernel's own write-out of the file to the disk runs
// elsewhere and shows only as waiting.
//
// usage: apply_phases PAYLOAD ROOT DIGEST
//   DIGEST is the payload's BLAKE3 as 64 hex digits (b3sum's).
// Prints one line per phase: name, wall seconds, CPU seconds, tab-separated;
// exits 1 when the step does not end Applied.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "voreldeploy_adapters/local_fs.hpp"

namespace {

using voreldeploy_adapters::Progress;
using voreldeploy_adapters::ProgressPhase;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Mark {
    std::string name;
    Clock::time_point wall;
    double cpu;
};

// A mark at the first report of each phase.
class PhaseClock final : public voreldeploy_adapters::ProgressObserver {
public:
    void mark(std::string name) { marks_.push_back({std::move(name), Clock::now(), cpu_seconds()}); }
    void on_progress(const Progress& progress) override {
        if (started_ && progress.phase == phase_) return;
        started_ = true;
        phase_ = progress.phase;
        mark(std::string(voreldeploy_adapters::phase_label(progress.phase)));
    }
    const std::vector<Mark>& marks() const { return marks_; }

private:
    std::vector<Mark> marks_;
    bool started_ = false;
    ProgressPhase phase_{};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PAYLOAD ROOT DIGEST\n", argv[0]);
        return 2;
    }
    auto hash = vorelcore_crypto::hash::ContentHash::parse(std::string("blake3:") + argv[3]);
    if (!hash) {
        std::fprintf(stderr, "apply_phases: not a BLAKE3 digest: %s\n", argv[3]);
        return 2;
    }
    voreldeploy_contracts::artifact::ReleaseArtifact artifact;
    artifact.id = voreldeploy_contracts::ids::ArtifactId::generate();
    artifact.artifact_hash = *hash;
    voreldeploy_contracts::target::DeployTarget target;
    target.target_type = voreldeploy_contracts::target::TargetType::LocalFilesystem;
    const voreldeploy_contracts::plan::DeploymentStepKind step = voreldeploy_contracts::plan::ApplyArtifact{artifact.id};
    const voreldeploy_adapters::ArtifactPayload payload = voreldeploy_adapters::PayloadFile{argv[1]};

    voreldeploy_adapters::local_fs::LocalFilesystemAdapter adapter(argv[2]);
    PhaseClock clock;
    clock.mark("opening the payload");
    const auto outcome = adapter.apply({target, step, &artifact, &payload, &clock});
    clock.mark("end");
    if (!outcome || !std::holds_alternative<voreldeploy_contracts::run::Applied>(*outcome)) {
        std::fprintf(stderr, "apply_phases: the step was not applied%s%s\n", outcome ? "" : ": ",
                     outcome ? "" : outcome.error().message().c_str());
        return 1;
    }
    // The last phase runs until `apply` returns: it includes publishing the
    // release and replacing ACTIVE, each flushed with its directory.
    const auto& marks = clock.marks();
    for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
        std::printf("%s%s\t%.4f\t%.4f\n", marks[i].name.c_str(), i + 2 == marks.size() ? ", publishing, activating" : "",
                    std::chrono::duration<double>(marks[i + 1].wall - marks[i].wall).count(),
                    marks[i + 1].cpu - marks[i].cpu);
    }
    return 0;
}
