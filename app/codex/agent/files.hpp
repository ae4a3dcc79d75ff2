// The agent's own files that point it at this application: the entry
// `mcp_servers.kestrovan` of its "config.toml" and the skill file
// "skills/kestrovan-servers/SKILL.md" beside it. Both are edited so that nothing of the
// user's own outside our entry changes, replaced atomically, and read again just before
// the replacement: a file that changed meanwhile is a "codex-config-conflict".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/toml.hpp"

namespace kestrovan::codex {

inline constexpr std::string_view kConfigError = manifest::rejections::kCodexConfigError;
inline constexpr std::string_view kConfigConflict = manifest::rejections::kCodexConfigConflict;

struct ConfigText {
    std::string text;  // empty when the file is missing
    support::toml::Document document;
};

// The configuration's text and its parsed form; "codex-config-error" when it cannot be
// read, is not UTF-8 or not TOML. A missing file reads as empty.
support::Result<ConfigText> read_config(const std::filesystem::path& config_path);

// The socket path that `mcp_servers.kestrovan` names when its `args` start with
// "--codex-mcp": whose ever entry it is.
std::optional<std::string> named_socket(const support::toml::Document& document);

// Whether `mcp_servers.kestrovan` is this application's: its `args` start with
// "--codex-mcp" and `socket_path`, or one of the paths where earlier versions put the
// socket.
bool ours(const support::toml::Document& document, const std::string& socket_path,
          const std::vector<std::string>& earlier = {});

// Whether our entry names `socket_path` and passes on every variable of the desktop
// session that installing adds: nothing for a refresh to move.
bool entry_current(const support::toml::Document& document, const std::string& socket_path);

// Installs or removes our entry. Installing sets `command`, `args` (with `socket_path`,
// also where the entry named an earlier path) and `env_vars` (the user's names kept, the
// desktop session's added), and `enabled` to true where the entry has that key; removing
// drops the entry. A foreign entry is a conflict either way. A file that the edit would
// leave as it is is not written.
support::Status edit_config(const std::filesystem::path& config_path,
                            const std::string& socket_path, const std::filesystem::path& executable,
                            bool install, const std::vector<std::string>& earlier = {});

// Installs, refreshes or removes the skill file; a file without our marker is the user's
// and never touched.
support::Status configure_skill(const std::filesystem::path& config_path, bool install);

// The managed text of the skill file.
std::string_view skill_text();

}  // namespace kestrovan::codex
