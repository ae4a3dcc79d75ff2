// The agent's permission policy as one record: what the agent may discover, where a
// connection asks the user first, whether it may save commands and whether it is limited
// to approved commands. Stored in the vault as "codex-connection-policy-v1"; read and
// written here as compact JSON text (stored form) or a JSON value (the page's form).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrovan/support/result.hpp"

namespace kestrovan::codex::automation {

inline constexpr const char* kPolicyRecord = "codex-connection-policy-v1";

struct ApprovedCommand {
    std::string folder_id;
    std::string fingerprint;
    bool operator==(const ApprovedCommand&) const = default;
};

struct Policy {
    std::vector<std::string> servers;
    std::vector<std::string> folders;
    bool save_commands = false;
    bool command_only = false;
    std::set<std::string> command_folders;
    std::unordered_map<std::string, ApprovedCommand> approved_commands;
    std::unordered_map<std::string, bool> server_visibility;
    std::unordered_map<std::string, bool> folder_visibility;
    std::unordered_map<std::string, bool> server_ask;
    std::unordered_map<std::string, bool> folder_ask;

    bool operator==(const Policy&) const = default;

    // The page's value (object or array form). A member it does not define is refused.
    static support::Result<Policy> from_json(const nlohmann::json& value);
    // The stored bytes: also refuses a member repeated in the record or in an approval,
    // and anything but white space after the record.
    static support::Result<Policy> read_text(std::string_view text);

    // The ten members in their declared order.
    nlohmann::ordered_json to_value() const;
    std::string to_text() const;
};

}  // namespace kestrovan::codex::automation
