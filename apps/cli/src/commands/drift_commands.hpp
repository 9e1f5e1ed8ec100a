#pragma once
// `drift check`: compares desired and observed safe metadata of one target,
// the observed facts read from a file or, with a hosts file, from each host.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct DriftCheckArgs {
    std::filesystem::path desired;
    std::filesystem::path observed;
    std::string environment_id;
    std::string target_id;
    // Observe every host of a hosts file, in place of observed.
    std::optional<std::filesystem::path> hosts{};
    bool operator==(const DriftCheckArgs&) const = default;
};

[[nodiscard]] CommandResult drift_check(const DriftCheckArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
