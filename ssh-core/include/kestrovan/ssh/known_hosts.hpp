// The known-hosts files: trusted host keys per "[host]:port", one JSON file per route
// ("known-hosts.json" direct, "known-hosts-wireguard-<profile>.json" per tunnel).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan_ssh {

struct KnownHosts {
    std::map<std::string, HostKey> hosts;  // ordered by key, byte by byte
};

inline constexpr const char* kHostsUnreadable = "Could not read trusted host keys.";
inline constexpr const char* kHostsCorrupted =
    "The trusted hosts file is corrupted. Connection stopped.";

// "[host]:port".
std::string host_entry_key(std::string_view host, std::uint16_t port);

// The file's text, or kHostsCorrupted.
Result<KnownHosts> parse_known_hosts(std::string_view text);
// Pretty JSON with two-space indentation, no trailing newline.
std::string serialize_known_hosts(const KnownHosts& table);

// Reads one file (a missing file is an empty table) on the blocking pool.
asio::awaitable<Result<KnownHosts>> read_hosts(const std::filesystem::path& path);
Result<KnownHosts> read_hosts_now(const std::filesystem::path& path);

// Stores an accepted key: re-reads the file, checks that the entry is still the expected
// previous one, and replaces the file atomically. One write at a time in the process.
// The arguments must outlive the call.
asio::awaitable<kestrovan::support::Status> remember_host(const std::filesystem::path& path,
                                                          const std::string& entry_key,
                                                          const HostKey& key,
                                                          const std::optional<HostKey>& previous);

}  // namespace kestrovan_ssh
