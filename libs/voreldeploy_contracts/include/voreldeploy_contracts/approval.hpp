/*
 * Declares the approval record of a promotion: its status, who requested and decided it and when,
 * and an optional expiry. It also declares the JSON enum table and field list through which
 * vorelcore_json reads and writes the record.
 */
#pragma once
// A human or workflow approval of a promotion.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "vorelcore_contracts/ids.hpp"
#include "vorelcore_contracts/time.hpp"
#include "vorelcore_json/codec.hpp"
#include "voreldeploy_contracts/ids.hpp"

namespace voreldeploy_contracts::approval {

// A new record starts as Pending, the member default below.
enum class ApprovalStatus : std::uint8_t { Pending, Approved, Rejected };

struct ApprovalRecord {
    ids::ApprovalId id;
    std::string workflow_ref;  // the approval's reference in the external workflow
    ApprovalStatus status = ApprovalStatus::Pending;
    vorelcore_contracts::ids::IdentityId requested_by;
    // Empty until a decision is made, as is decided_at.
    std::optional<vorelcore_contracts::ids::IdentityId> decided_by;
    vorelcore_contracts::time::Timestamp requested_at;
    std::optional<vorelcore_contracts::time::Timestamp> decided_at;
    std::optional<vorelcore_contracts::time::Timestamp> expires_at;  // absent: never expires

    // Only an approved record counts, and only up to and including the
    // instant it expires.
    bool is_usable_at(const vorelcore_contracts::time::Timestamp& at) const;

    // Defaulted equality compares every member, timestamps included.
    friend bool operator==(const ApprovalRecord&, const ApprovalRecord&) = default;
};

}  // namespace voreldeploy_contracts::approval

// Each entry pairs a status with the two strings vorelcore_json uses for it. All three statuses
// are listed.
template <>
struct vorelcore_json::EnumTable<voreldeploy_contracts::approval::ApprovalStatus> {
    using E = voreldeploy_contracts::approval::ApprovalStatus;
    static constexpr std::string_view type_name = "ApprovalStatus";
    static constexpr std::array<EnumEntry<E>, 3> entries{{
        {E::Pending, "pending", "Pending"},
        {E::Approved, "approved", "Approved"},
        {E::Rejected, "rejected", "Rejected"},
    }};
};

// Maps each member to a JSON member of the same name. The optional members use plain field, the
// same as the required ones.
template <>
struct vorelcore_json::Fields<voreldeploy_contracts::approval::ApprovalRecord> {
    using T = voreldeploy_contracts::approval::ApprovalRecord;
    static constexpr std::string_view name = "ApprovalRecord";
    static constexpr std::string_view label = "voreldeploy_contracts::approval::ApprovalRecord";
    // The order here matches the order of the members in the struct.
    static constexpr auto list = std::make_tuple(
        field("id", &T::id), field("workflow_ref", &T::workflow_ref), field("status", &T::status),
        field("requested_by", &T::requested_by), field("decided_by", &T::decided_by),
        field("requested_at", &T::requested_at), field("decided_at", &T::decided_at),
        field("expires_at", &T::expires_at));
};
