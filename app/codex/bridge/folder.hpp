// Where the bridge socket lives: "{runtime}/kestrovan-mcp-{hash}/mcp.sock", the runtime
// folder being the user's own one for sockets, the hash naming the folder after the user's
// home and the application's data location, and the checks that the folder is the user's
// alone. A folder that fails them is refused, never repaired. Without a runtime folder of
// the user's own, a name in /tmp that anyone can compute could be taken first by another
// user: the folder is then one that only this process can have made (mkdtemp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kestrovan/support/result.hpp"

namespace kestrovan::codex {

// The bytes that stand for a path in the hash: its components without separators ("."
// after a separator left out), then a running length counter, 8 bytes little-endian.
std::string path_hash_bytes(const std::filesystem::path& path);

// SipHash-1-3 with a zero key over both paths' bytes.
std::uint64_t folder_hash(const std::filesystem::path& data_folder,
                          const std::filesystem::path& home);

// Where the user's sockets go: `xdg_runtime_dir` when it is an absolute path to a real
// directory of `uid` with permission bits exactly 0700, else "{run_user}/{uid}" under the
// same test (where the system makes it for a login, so that a process started with a bare
// environment finds the same place), else "/tmp". A runtime folder too long to hold the
// socket's path is passed over as well. An empty path when there is none.
std::filesystem::path runtime_folder(const char* xdg_runtime_dir, uid_t uid,
                                     const std::filesystem::path& run_user = "/run/user");
// The same for this process: its "XDG_RUNTIME_DIR" and real user.
std::filesystem::path runtime_folder();

// "{runtime}/kestrovan-mcp-{hash in lower-case hex}".
std::filesystem::path socket_folder(std::uint64_t hash, const std::filesystem::path& runtime);
// Where earlier versions put it, whatever the runtime folder: under "/tmp".
std::filesystem::path earlier_socket_folder(std::uint64_t hash);

// The socket folder without a runtime folder: `named` (the folder of the socket the agent's
// entry names) when it is a folder of the shape "/tmp/kestrovan-mcp-{hex}-XXXXXX" for this
// hash that is still private to `owner`, else a new one of that shape made by mkdtemp.
// "codex-bridge-error" when none can be made.
support::Result<std::filesystem::path> fallback_socket_folder(
    std::uint64_t hash, uid_t owner, const std::optional<std::filesystem::path>& named);
// Whether `socket_path` is "mcp.sock" in a folder of that shape for this hash.
bool fallback_socket(const std::filesystem::path& socket_path, std::uint64_t hash);

// A directory itself, not a link, of `uid`, with permission bits exactly 0700.
bool private_directory(const std::filesystem::path& folder, uid_t uid);

// The runtime folder that a socket path of this shape names:
// "{runtime}/kestrovan-mcp-{hex}/mcp.sock" with `runtime` other than "/tmp" (where the
// folders made without a runtime folder are).
std::optional<std::filesystem::path> runtime_of_socket(const std::filesystem::path& socket_path);

// The data folder the hash names: the older identity's folder for this application.
std::filesystem::path hashed_data_folder(const std::filesystem::path& data_folder);

// Makes the folder (that level only, mode 0700) when missing and checks, without
// following a link, that it is a directory with permission bits exactly 0700 owned by the
// owner of `home`. "codex-bridge-error" otherwise; nothing is changed on a failure.
support::Status prepare_folder(const std::filesystem::path& folder,
                               const std::filesystem::path& home);

// The agent home: "CODEX_HOME" when set, else ".codex" in `home`.
std::filesystem::path agent_home(const std::filesystem::path& home);

}  // namespace kestrovan::codex
