// The connection request of "ssh_connect": what the terminal view knows about the server,
// the login, what to run after login, the asking tab and the agent operation it carries
// out. Read once from the command's arguments; its three secrets are wiped on release.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kestrovan/platform/call.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan {

struct Request {
    std::optional<std::string> previous_session_id;
    std::string codex_tab_id;
    std::string codex_title;
    std::optional<std::string> saved_server_id;
    std::optional<std::string> codex_operation_id;
    bool reconnecting = false;
    std::optional<std::string> wireguard_profile_id;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string method;
    support::SecretString password;
    std::string key_path;
    support::SecretString passphrase;
    support::SecretString sudo_password;
    bool sudo_use_login_password = false;
    std::string working_directory;
    std::string startup_command;
    bool elevate_to_root = false;
    std::optional<std::string> credential_id;
    std::optional<std::string> authorization_id;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;

    static constexpr std::size_t kFieldCount = 23;

    // Reads the object or array form. The reader's messages: "invalid type: …",
    // "invalid value: …", "missing field `…`", "invalid length …".
    static support::Result<Request> from_json(const nlohmann::json& value);
    // The same, taking the secret texts out of `value` so that no copy of them stays there
    // (whether the request reads or not).
    static support::Result<Request> take(nlohmann::json& value);
};

}  // namespace kestrovan
