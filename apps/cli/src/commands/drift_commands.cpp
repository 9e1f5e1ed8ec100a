#include "drift_commands.hpp"

#include "document_io.hpp"
#include "host_drift.hpp"
#include "rollout.hpp"
#include "vorelcore_error/text.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_engine/drift.hpp"

namespace razavovivodidi::commands {

using vorelcore_contracts::time::Timestamp;
using voreldeploy_contracts::drift::DriftCheck;
using voreldeploy_contracts::drift::DriftFact;
using voreldeploy_contracts::ids::EnvironmentId;
using voreldeploy_contracts::ids::TargetId;

namespace {

// "status={} severity={} drift_count={}", without the line end.
void print_summary(const DriftCheck& check, std::ostream& out) {
    out << "status=" << vorelcore_json::display_name(check.status)
        << " severity=" << vorelcore_json::display_name(check.severity)
        << " drift_count=" << check.drift_summary.size();
}

// Every host of the file, in its order: one summary line naming the host
// (and, when it is not healthy, why), then its check. A host that cannot
// be reached is reported like the others and the rest are still observed;
// the command then ends with an error naming the hosts it could not reach.
CommandResult drift_check_hosts(const std::vector<DriftFact>& desired, const EnvironmentId& environment_id,
                                const TargetId& target_id, const std::filesystem::path& hosts, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(const auto file, workflows::read_hosts(hosts));

    std::string unreached;
    std::size_t unreached_count = 0;
    for (const auto& host : file.hosts) {
        workflows::HostObservation seen = workflows::observe_host(host);
        DriftCheck check = voreldeploy_engine::drift::compare(environment_id, target_id, desired, std::move(seen.facts),
                                                              Timestamp::now());
        check.host = host.name;
        out << "host=" << host.name.as_str() << ' ';
        print_summary(check, out);
        if (seen.fault) out << " \u2014 " << vorelcore_error::plain_or_quoted(*seen.fault);
        out << '\n';
        VOREL_TRY(print_json(check, out));
        out << std::flush;
        if (!seen.reached) {
            unreached += (unreached.empty() ? "" : ", ") + host.name.as_str();
            ++unreached_count;
        }
    }
    if (unreached_count > 0) {
        return std::unexpected(std::to_string(unreached_count) + " of " + std::to_string(file.hosts.size()) +
                               " host(s) could not be reached, so their drift is not known: " + unreached);
    }
    return {};
}

}  // namespace

CommandResult drift_check(const DriftCheckArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(auto desired, read_json<std::vector<DriftFact>>(args.desired));
    std::vector<DriftFact> observed;
    if (!args.hosts) {
        VOREL_ASSIGN_OR_RETURN(observed, read_json<std::vector<DriftFact>>(args.observed));
    }
    VOREL_ASSIGN_OR_RETURN(const auto environment_id, as_text(EnvironmentId::parse(args.environment_id)));
    VOREL_ASSIGN_OR_RETURN(const auto target_id, as_text(TargetId::parse(args.target_id)));
    if (args.hosts) return drift_check_hosts(desired, environment_id, target_id, *args.hosts, out);

    const auto check = voreldeploy_engine::drift::compare(environment_id, target_id, std::move(desired),
                                                          std::move(observed), Timestamp::now());
    print_summary(check, out);
    out << '\n';
    return print_json(check, out);
}

}  // namespace razavovivodidi::commands
