// The bridge's state for the life of the process: where its socket and the agent's
// configuration are, the start-up error, whether the socket is failing to accept, whether
// the agent may use the bridge, and the lock that serialises changes of the agent's files.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::codex {

class Integration {
  public:
    Integration(std::filesystem::path socket_path, std::filesystem::path config_path,
                std::optional<std::string> startup_error, bool enabled,
                std::vector<std::string> earlier_socket_paths = {})
        : socket_path(std::move(socket_path)),
          config_path(std::move(config_path)),
          startup_error(std::move(startup_error)),
          earlier_socket_paths(std::move(earlier_socket_paths)),
          enabled_(enabled) {}

    const std::filesystem::path socket_path;
    const std::filesystem::path config_path;
    const std::optional<std::string> startup_error;
    // Where earlier versions put the socket: an entry naming one is still ours, and
    // refreshing it moves it to `socket_path`.
    const std::vector<std::string> earlier_socket_paths;
    // Held while the agent's configuration and skill file change.
    std::mutex config_lock;

    bool enabled() const {
        std::lock_guard lock(enabled_mutex_);
        return enabled_;
    }
    void set_enabled(bool enabled) {
        std::lock_guard lock(enabled_mutex_);
        enabled_ = enabled;
    }

    // The error to show: the start-up error, else "codex-bridge-error" while the socket
    // fails to accept connections, else "codex-config-outdated" while the agent's entry
    // could not be brought up to date.
    std::optional<std::string> error() const {
        if (startup_error) return startup_error;
        if (accept_failing_.load()) return std::string(manifest::rejections::kCodexBridgeError);
        if (entry_outdated_.load()) return std::string(manifest::rejections::kCodexConfigOutdated);
        return std::nullopt;
    }
    void set_accept_failing(bool failing) { accept_failing_.store(failing); }
    // Set when the start-up refresh of the agent's entry failed: the integration goes on
    // with the entry as it is. Cleared once the entry is written again.
    void set_entry_outdated(bool outdated) { entry_outdated_.store(outdated); }

  private:
    std::atomic<bool> accept_failing_{false};
    std::atomic<bool> entry_outdated_{false};
    mutable std::mutex enabled_mutex_;
    bool enabled_;
};

}  // namespace kestrovan::codex
