/*
 * Formats byte counts and progress lines, and draws them in place on a terminal. on_progress
 * throttles each adapter report and cuts it to fit, and step_done and the destructor wipe the line
 * through clear. shown_ records whether a line is on screen, so clear writes nothing when none is.
 * BothObservers forwards each run event to two observers, always in the same order.
 */
#include "progress_display.hpp"

#include <cstdio>
#include <utility>

namespace razavovivodidi::workflows {

using voreldeploy_adapters::Progress;

namespace {

// Back to the start of the line, and everything from there to its end erased.
constexpr const char* kWipe = "\r\x1b[K";

}  // namespace

std::string byte_size(std::uint64_t bytes) {
    char text[32];
    constexpr double kMiB = 1024.0 * 1024.0;
    // At 2^30 bytes and above the size is in GiB with two decimals; below that it is in MiB with
    // one, so 524288 bytes gives "0.5 MiB".
    if (bytes >= (std::uint64_t{1} << 30)) {
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (kMiB * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
    }
    return text;
}

std::string progress_line(const Progress& progress, std::chrono::nanoseconds elapsed) {
    // A zero total counts as complete and avoids dividing by zero; otherwise 32 MiB done of 64 MiB
    // gives 50, rounded down.
    const std::uint64_t percent = progress.total == 0 ? 100 : progress.done * 100 / progress.total;
    std::string line = std::string(voreldeploy_adapters::phase_label(progress.phase)) + ": " +
                       byte_size(progress.done) + " / " + byte_size(progress.total) + " (" +
                       std::to_string(percent) + "%)";
    // The rate divides by the elapsed seconds, so none is shown when no time has passed yet.
    if (elapsed > std::chrono::nanoseconds::zero()) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        line += ", " + byte_size(static_cast<std::uint64_t>(static_cast<double>(progress.done) / seconds)) + "/s";
    }
    return line;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, std::size_t columns, Clock clock)
    : out_(out), columns_(columns), clock_(std::move(clock)) {}

ProgressDisplay::~ProgressDisplay() { clear(); }

void ProgressDisplay::on_progress(const Progress& progress) {
    if (progress.total < kSmallestShown) return;
    const auto now = clock_();
    // A first report, a changed phase or a report at zero bytes restarts the phase clock, so the
    // rate covers only the current phase.
    const bool begins = !phase_ || *phase_ != progress.phase || progress.done == 0;
    if (begins) {
        phase_ = progress.phase;
        phase_started_ = now;
    }
    const bool completes = progress.done >= progress.total;
    // Lines that begin or complete a phase are always drawn; any other report within 100 ms of the
    // last draw is dropped.
    if (!begins && !completes && now - last_drawn_ < kRedrawInterval) return;
    std::string line = progress_line(progress, now - phase_started_);
    // Cutting to columns - 1 keeps the line off the last column so it cannot wrap; a width of 0 or
    // 1 leaves it uncut.
    if (columns_ > 1 && line.size() > columns_ - 1) line.resize(columns_ - 1);  // the line is ASCII
    out_ << '\r' << line << "\x1b[K" << std::flush;
    shown_ = true;
    last_drawn_ = now;
}

void ProgressDisplay::step_done(std::uint64_t, const voreldeploy_contracts::plan::DeploymentStepKind&,
                                const voreldeploy_contracts::run::StepOutcome&) {
    clear();
    // Forgetting the phase makes the next step's first report begin a new phase.
    phase_.reset();
}

void ProgressDisplay::clear() {
    if (!shown_) return;
    out_ << kWipe << std::flush;
    shown_ = false;
}

void BothObservers::step_done(std::uint64_t index, const voreldeploy_contracts::plan::DeploymentStepKind& step,
                              const voreldeploy_contracts::run::StepOutcome& outcome) {
    first_.step_done(index, step, outcome);
    second_.step_done(index, step, outcome);
}
void BothObservers::step_recorded(const voreldeploy_contracts::run::DeploymentRun& run) {
    first_.step_recorded(run);
    second_.step_recorded(run);
}
void BothObservers::run_finished(const voreldeploy_contracts::run::DeploymentRun& run) {
    first_.run_finished(run);
    second_.run_finished(run);
}
void BothObservers::chain_verified(const voreldeploy_contracts::run::DeploymentRun& run) {
    first_.chain_verified(run);
    second_.chain_verified(run);
}

}  // namespace razavovivodidi::workflows
