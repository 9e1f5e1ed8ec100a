#pragma once
// A progress line for a terminal: what a long `apply_artifact` step is doing,
// redrawn in place on one line and wiped before anything else is written.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "run_loop.hpp"
#include "voreldeploy_adapters/adapter.hpp"

namespace razavovivodidi::workflows {

// "writing: 32.0 MiB / 64.0 MiB (50%), 410.3 MiB/s", the rate over the time
// the phase has taken so far (none as it begins).
std::string progress_line(const voreldeploy_adapters::Progress& progress, std::chrono::nanoseconds elapsed);

// "0.5 MiB", "512.0 MiB", "1.50 GiB".
std::string byte_size(std::uint64_t bytes);

// Draws the adapter's reports on `out` (a terminal), at most `columns` - 1
// wide so that the line never wraps. A payload smaller than
// kSmallestShown shows nothing. Within a phase the line is redrawn at most
// every kRedrawInterval, and always when a phase begins or completes. The
// line is wiped when a step ends (as a RunObserver, told before the step's
// report is printed) and when the display goes away.
class ProgressDisplay : public RunObserver, public voreldeploy_adapters::ProgressObserver {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::uint64_t kSmallestShown = std::uint64_t{1} << 20;
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    ProgressDisplay(std::ostream& out, std::size_t columns, Clock clock = std::chrono::steady_clock::now);
    ~ProgressDisplay() override;
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void on_progress(const voreldeploy_adapters::Progress& progress) override;
    void step_done(std::uint64_t index, const voreldeploy_contracts::plan::DeploymentStepKind& step,
                   const voreldeploy_contracts::run::StepOutcome& outcome) override;
    // Wipes the line, when one is shown.
    void clear();

private:
    std::ostream& out_;
    std::size_t columns_;
    Clock clock_;
    bool shown_ = false;
    std::optional<voreldeploy_adapters::ProgressPhase> phase_;
    std::chrono::steady_clock::time_point phase_started_{};
    std::chrono::steady_clock::time_point last_drawn_{};
};

// Tells two observers of a run the same things, `first` first.
class BothObservers : public RunObserver {
public:
    BothObservers(RunObserver& first, RunObserver& second) : first_(first), second_(second) {}
    void step_done(std::uint64_t index, const voreldeploy_contracts::plan::DeploymentStepKind& step,
                   const voreldeploy_contracts::run::StepOutcome& outcome) override;
    void step_recorded(const voreldeploy_contracts::run::DeploymentRun& run) override;
    void run_finished(const voreldeploy_contracts::run::DeploymentRun& run) override;
    void chain_verified(const voreldeploy_contracts::run::DeploymentRun& run) override;

private:
    RunObserver& first_;
    RunObserver& second_;
};

}  // namespace razavovivodidi::workflows
