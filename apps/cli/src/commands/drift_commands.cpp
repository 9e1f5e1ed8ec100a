#include "drift_commands.hpp"

#include "document_io.hpp"
#include "vorelcore_error/try.hpp"
#include "vorelcore_json/enum_table.hpp"
#include "voreldeploy_engine/drift.hpp"

namespace razavovivodidi::commands {

using voreldeploy_contracts::drift::DriftFact;

CommandResult drift_check(const DriftCheckArgs& args, std::ostream& out) {
    VOREL_ASSIGN_OR_RETURN(auto desired, read_json<std::vector<DriftFact>>(args.desired));
    VOREL_ASSIGN_OR_RETURN(auto observed, read_json<std::vector<DriftFact>>(args.observed));
    VOREL_ASSIGN_OR_RETURN(const auto environment_id, as_text(voreldeploy_contracts::ids::EnvironmentId::parse(args.environment_id)));
    VOREL_ASSIGN_OR_RETURN(const auto target_id,
                           as_text(voreldeploy_contracts::ids::TargetId::parse(args.target_id)));

    const auto check = voreldeploy_engine::drift::compare(environment_id, target_id, std::move(desired),
                                                          std::move(observed), vorelcore_contracts::time::Timestamp::now());
    out << "status=" << vorelcore_json::display_name(check.status)
              << " severity=" << vorelcore_json::display_name(check.severity)
              << " drift_count=" << check.drift_summary.size() << '\n';
    return print_json(check, out);
}

}  // namespace razavovivodidi::commands
