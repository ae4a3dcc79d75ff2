// A tab on its way to another window, as the source page packs it: the tab (what it
// shows, its connection, an editor's draft, a live session with its terminal picture) and
// the source window's layout. Read from JSON and written back compactly in field order;
// apart from the checks of `validate_transfer` the back end passes it on as it came.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kestrovan/support/result.hpp"
#include "shell/records.hpp"

namespace kestrovan::shell {

enum class TabKind { terminal, settings, editor };

// The parameters a terminal tab connects with; never a password. Unknown keys refused.
struct ServerConnection {
    std::optional<std::string> wireguard_profile_id;
    std::optional<std::string> authorization_id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string authentication;
    std::string key_path;
    std::optional<std::string> working_directory;
    std::optional<std::string> startup_command;
    std::optional<bool> elevate_to_root;
    std::optional<bool> sudo_use_login_password;

    static support::Result<ServerConnection> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
};

// An editor tab's state with its unsaved form values. Unknown keys ignored.
struct EditorState {
    std::string type;
    std::string entity_id;
    bool create = false;
    std::optional<std::string> folder_id;
    std::optional<std::map<std::string, std::string>> draft;
    std::optional<bool> dirty;

    static support::Result<EditorState> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
};

// What a terminal tab keeps to reconnect. Unknown keys refused.
struct SessionRecovery {
    std::optional<std::string> directory;
    bool reconnecting = false;

    static support::Result<SessionRecovery> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
};

// The live session moving with a tab. Unknown keys refused; every key required.
struct SessionTransfer {
    std::string id;
    std::string snapshot;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint32_t viewport = 0;
    bool connected = false;
    std::uint64_t step = 0;
    std::string phase;
    ServerConnection connection;
    std::uint64_t sequence = 0;

    static support::Result<SessionTransfer> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
};

// One tab of a window. Unknown keys ignored.
struct Tab {
    std::string id;
    std::optional<std::string> title;
    TabKind kind = TabKind::terminal;
    std::optional<std::string> server_id;
    std::optional<ServerConnection> connection;
    std::optional<std::string> directory;
    std::optional<SessionRecovery> recovery;
    std::optional<EditorState> editor;
    std::optional<SessionTransfer> session;

    static support::Result<Tab> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
};

struct Transfer {
    Tab tab;
    Layout layout;

    static support::Result<Transfer> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
};

support::Result<TabKind> read_tab_kind(const nlohmann::json& value);

// Accepts the transfer or refuses it with the one sentence the source page shows.
support::Status validate_transfer(const Transfer& transfer);

}  // namespace kestrovan::shell
