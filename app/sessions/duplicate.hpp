// "ssh_duplicate": a second shell on the SSH connection an existing session of the calling
// window holds, started in that shell's working directory when it can be found. No new
// connection, host-key question or login; the new session has its own id and life.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/ssh/terminal.hpp"
#include "security/state.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::sessions::duplicate {

namespace text {
inline constexpr const char* kInvalidSize = manifest::rejections::kInvalidTerminalSize;
inline constexpr const char* kSourceUnavailable =
    manifest::rejections::kSourceConnectionUnavailable;
inline constexpr const char* kBusy = manifest::rejections::kSourceTerminalBusy;
inline constexpr const char* kBusyTryAgain = manifest::rejections::kSourceTerminalBusyTryAgain;
inline constexpr const char* kSourceClosed = manifest::rejections::kSourceConnectionClosed;
inline constexpr const char* kBridge = manifest::rejections::kCodexBridgeError;
}  // namespace text

// The duplicated session's task: `kestrovan_ssh::run_branch` outside tests.
using BranchTask = std::function<asio::awaitable<void>(
    std::string directory, std::shared_ptr<kestrovan_ssh::branch::Transport>,
    kestrovan_ssh::SessionChannels, std::uint32_t columns, std::uint32_t rows)>;

struct Services {
    Backend backend;
    support::Runtime* runtime = nullptr;
    security::StateLookup security;
    std::function<bool(const std::string& label)> window_exists;
    BranchTask branch_task;
    // How long the source may take to answer: 4 seconds outside tests.
    std::chrono::milliseconds answer_limit{4000};
};

struct Duplicated {
    std::string id;
    std::string working_directory;  // "" when it could not be found
    nlohmann::ordered_json to_json() const;
};

asio::awaitable<support::Result<Duplicated>> duplicate(Services& services,
                                                       const std::string& window,
                                                       const std::string& source_id,
                                                       std::uint32_t columns, std::uint32_t rows,
                                                       platform::Channel& channel);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::sessions::duplicate
