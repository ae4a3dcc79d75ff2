// Where the bridge socket lives: "/tmp/kestrovan-mcp-{hash}/mcp.sock", the hash naming
// the folder after the user's home and the application's data location, and the checks
// that the folder is the user's alone. A folder that fails them is refused, never repaired.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kestrovan/support/result.hpp"

namespace kestrovan::codex {

// The bytes that stand for a path in the hash: its components without separators ("."
// after a separator left out), then a running length counter, 8 bytes little-endian.
std::string path_hash_bytes(const std::filesystem::path& path);

// SipHash-1-3 with a zero key over both paths' bytes.
std::uint64_t folder_hash(const std::filesystem::path& data_folder,
                          const std::filesystem::path& home);

// "/tmp/kestrovan-mcp-{hash in lower-case hex}".
std::filesystem::path socket_folder(std::uint64_t hash);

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
