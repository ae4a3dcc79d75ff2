// Backups of the whole library: the page's data document checked on its way in, the one
// opened backup waiting for its restore, and the commands of automatic checkpoints, backup
// export, preview, restore and the page's collection of a restored document.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "dialogs/file_dialogs.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/vault/backup.hpp"
#include "security/state.hpp"

namespace kestrovan::backup {

namespace code {
inline constexpr const char* unavailable = manifest::rejections::kBackupUnavailable;
inline constexpr const char* expired = manifest::rejections::kBackupExpired;
inline constexpr const char* recovery_busy = manifest::rejections::kBackupRecoveryBusy;
inline constexpr const char* update_busy = manifest::rejections::kUpdateBusy;
inline constexpr const char* close_work = manifest::rejections::kUpdateCloseWork;
}  // namespace code

inline constexpr std::chrono::seconds kPreviewLifetime{600};
inline constexpr std::size_t kMaxReport = 4194304;
inline constexpr std::size_t kMaxMissing = 6;

// A data document the back end accepts: an object with "format" "kestrovan.backup-data",
// the integer "version" 1 and the objects "preferences", "servers", "commands" and
// "authorizations"; at most 4 MiB. "backup-too-large" or "backup-invalid" otherwise.
support::Status validate_metadata(std::string_view text);

// The backup opened by a preview, until its restore, its cancel or the next preview.
struct Pending {
    std::string window;
    std::string token;
    kestrovan_vault::backup::Snapshot snapshot;
    std::chrono::steady_clock::time_point opened;
    std::uint64_t generation = 0;
};

struct Backups {
    std::mutex mutex;
    std::optional<Pending> pending;
};

// What the commands need of the rest of the application; the application fills it from
// its shell, tests with their own doubles.
struct Context {
    support::Runtime* runtime = nullptr;
    security::StateLookup security;
    std::shared_ptr<Backups> backups = std::make_shared<Backups>();
    dialogs::Ask ask;
    // How many page windows are open; called with no lock held.
    std::function<std::size_t()> window_count;
    std::function<support::Result<std::size_t>()> live_sessions;
    std::function<bool()> pending_transfers;
    // Replaces the process with a new run of the same executable; never returns.
    std::function<void()> restart;
};

void register_commands(dispatch::Dispatcher& dispatcher, Context context);
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

// The three automatic-checkpoint commands (part of `register_commands`).
void register_automatic_commands(dispatch::Dispatcher& dispatcher, const Context& context);
// "backup_export" and "backup_preview" (part of `register_commands`).
void register_transfer_commands(dispatch::Dispatcher& dispatcher, const Context& context);

}  // namespace kestrovan::backup
