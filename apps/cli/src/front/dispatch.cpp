/*
 * Turns a parsed command line into the call of its action. std::visit picks the lambda whose
 * parameter type is the active alternative of cli.command, and that lambda calls the matching
 * function of the commands namespace with the output stream. Only run_start and rollback_execute
 * also get the progress display, which may be null.
 */
#include "dispatch.hpp"

#include <variant>

namespace razavovivodidi {
namespace {

// Overloaded inherits from every lambda and brings in each call operator, so one visitor object
// holds an overload set chosen by argument type.
template <class... Branches>
struct Overloaded : Branches... {
    using Branches::operator()...;
};
// Spelled out: clang before 17 does not deduce an aggregate's arguments.
template <class... Branches>
Overloaded(Branches...) -> Overloaded<Branches...>;

}  // namespace

// Each alternative of cli::Command needs a lambda here, or std::visit fails to compile rather than
// failing at run time. Every lambda must also return the same type for std::visit to accept the
// visitor, and that result is returned as it is.
CommandResult dispatch(const cli::Cli& cli, std::ostream& out, workflows::ProgressDisplay* progress) {
    using namespace commands;
    // One line per leaf command: its Args and its action.
    return std::visit(Overloaded{
                          [&](const KeygenArgs& args) { return keygen(args, out); },
                          [&](const DemoFixturesArgs& args) { return demo_fixtures(args, out); },
                          [&](const ManifestSignArgs& args) { return manifest_sign(args, out); },
                          [&](const ManifestVerifyArgs& args) { return manifest_verify(args, out); },
                          [&](const PlanParseArgs& args) { return plan_parse(args, out); },
                          [&](const SimulateArgs& args) { return plan_simulate(args, out); },
                          [&](const RunStartArgs& args) { return run_start(args, out, progress); },
                          [&](const RunVerifyArgs& args) { return run_verify(args, out); },
                          [&](const RollbackPlanArgs& args) { return rollback_plan(args, out); },
                          [&](const RollbackApproveArgs& args) { return rollback_approve(args, out); },
                          [&](const RollbackExecuteArgs& args) { return rollback_execute(args, out, progress); },
                          [&](const DriftCheckArgs& args) { return drift_check(args, out); },
                          [&](const TargetVerifyArtifactArgs& args) { return target_verify_artifact(args, out); },
                          [&](const RulesetKeygenArgs& args) { return ruleset_keygen(args, out); },
                          [&](const RulesetSignArgs& args) { return ruleset_sign(args, out); },
                          [&](const TrustAddArgs& args) { return trust_add(args, out); },
                          [&](const TrustListArgs& args) { return trust_list(args, out); },
                          [&](const DoctorArgs& args) { return commands::doctor(args, out); },
                      },
                      cli.command);
}

}  // namespace razavovivodidi
