// The update service's one process-wide state: the published status, the release the
// last check found, the verified package waiting for its install, each window's report of
// whether closing it loses work, and the single permit that lets one check, download or
// install run at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "updates/release.hpp"
#include "updates/settings.hpp"

namespace kestrovan::updates {

struct Status {
    std::uint64_t revision = 0;
    std::string phase = "idle";
    std::string version;
    std::optional<std::string> target_version;
    std::string channel = "stable";
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> error;
};

// {"revision","phase","version","targetVersion","channel","downloaded","total","error"}.
nlohmann::ordered_json to_json(const Status& status);

struct Inner {
    Status status;
    std::optional<Release> pending;
    std::optional<std::vector<std::uint8_t>> bytes;  // verified package
    std::optional<std::chrono::system_clock::time_point> last_check;
};

// One permit, only ever tried: whoever finds it taken answers "update-busy".
class Permit {
  public:
    class Hold {
      public:
        explicit Hold(std::atomic<bool>* flag) : flag_(flag) {}
        Hold(Hold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (flag_) flag_->store(false);
        }

      private:
        std::atomic<bool>* flag_;
    };
    std::optional<Hold> try_take() {
        if (taken_.exchange(true)) return std::nullopt;
        return Hold(&taken_);
    }

  private:
    std::atomic<bool> taken_{false};
};

// What the updates ask of the window shell, handed over at set-up.
struct ShellView {
    // The last workspace window, if any is open.
    std::function<std::optional<std::string>()> last_workspace;
    // Whether a tab is on its way between windows.
    std::function<bool()> transfers_pending;
};

struct Updates {
    Updates(std::string version, Settings settings);

    const Settings settings;
    support::GuardedTable<std::map<std::string, bool>> safe_windows{
        manifest::rejections::kUpdateState};
    support::GuardedTable<Inner> inner;
    Permit permit;
    std::chrono::seconds interval{900};
    // Called with every published status (the About panel's refresh); set before any
    // task can publish.
    std::function<void(const Status&)> on_published;
    ShellView shell;
};

// Applies `change` to the state under its lock, raises the revision by one and publishes
// "updates-changed" to every window. False, with nothing changed, when the lock is unusable.
bool publish(App& app, const std::function<void(Inner&)>& change);
// Phase "error" with `code`; other fields stay.
void fail(App& app, const std::string& code);

// The status error of an install refused because the running program's folder is not an
// application folder of our own: the update has to be installed by hand.
inline constexpr const char* kManualInstall = manifest::rejections::kUpdateManualInstall;
// A copy of the status; nothing when its lock is unusable.
std::optional<Status> snapshot(App& app);

// Whether closing the application would lose work: a live session anywhere, or an open
// window (of `windows`) that did not last report itself safe. "update-state" when a table
// is unusable.
support::Result<bool> has_open_work(App& app, const std::vector<std::string>& windows);

// Brings the last workspace window forward and tells its updates section to run `action`
// ("check", "download" or "install"); nothing while the vault is locked. Main thread.
void open_settings(App& app, std::string_view action);

}  // namespace kestrovan::updates
