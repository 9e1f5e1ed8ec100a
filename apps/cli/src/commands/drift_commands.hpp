#pragma once
// `drift check`: compares desired and observed safe metadata of one target.
#include <filesystem>
#include <ostream>
#include <string>

#include "command_result.hpp"

namespace razavovivodidi::commands {

struct DriftCheckArgs {
    std::filesystem::path desired;
    std::filesystem::path observed;
    std::string environment_id;
    std::string target_id;
    bool operator==(const DriftCheckArgs&) const = default;
};

[[nodiscard]] CommandResult drift_check(const DriftCheckArgs& args, std::ostream& out);

}  // namespace razavovivodidi::commands
