// The agent's automation: the library catalogue the page publishes, the operations the
// agent's requests become (each addressed to one window, at most 64, kept 180 s from
// creation), and the routines that keep the operation table honest. The permission policy
// is in policy.hpp and rules.hpp, the tools in tools.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/automation/policy.hpp"
#include "core/app.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/result.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::codex {
class Integration;
}

namespace kestrovan::codex::automation {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kOperationLimit = 64;
inline constexpr std::size_t kWaitingLimit = 8;
inline constexpr auto kOperationLife = std::chrono::seconds(180);

// One saved command of the published catalogue.
struct Command {
    std::string id;
    std::string name;
    std::string command;
    std::string description;
    std::optional<std::string> folder_id;
    std::optional<std::string> server_id;
    std::optional<std::string> server_folder_id;

    static support::Result<Command> from_json(const nlohmann::json& value);
    bool operator==(const Command&) const = default;
};

// A folder of the command or the server library.
struct Folder {
    std::string id;
    std::string name;
    static support::Result<Folder> from_json(const nlohmann::json& value);
};

// The libraries as the page last published them. Server entries are kept as they came.
struct Catalog {
    std::vector<nlohmann::json> servers;
    std::vector<Command> commands;
    std::vector<Folder> command_folders;
    std::vector<Folder> folders;

    // Object or array form; any unknown, missing or ill-typed member refuses it whole.
    static support::Result<Catalog> from_json(const nlohmann::json& value);
};

// Compact JSON of a command, members in declared order (the fingerprint's input).
std::string write_command(const Command& command);
// Compact JSON of the whole catalogue; fails on text that is not UTF-8.
support::Result<std::string> write_catalog(const Catalog& catalog);
// The command as the agent sees it (catalogue member names).
nlohmann::json snapshot(const Command& command);
// The first command with this id: a repeated id always means its first record.
const Command* first_command(const Catalog& catalog, const std::string& id);
// The first record of every command id, in catalogue order.
std::vector<const Command*> distinct_commands(const Catalog& catalog);
// The first server entry whose "id" is this string.
const nlohmann::json* find_server(const std::vector<nlohmann::json>& servers,
                                  const std::string& id);

struct Operation {
    std::string id;
    std::string kind;  // "connect", "manual", "share_all", "update", "save"
    std::string window;
    std::optional<std::string> session_id;
    Clock::time_point created;
    nlohmann::json arguments = nlohmann::json::object();
    std::optional<nlohmann::json> result;
    std::optional<nlohmann::json> target;
    bool begun = false;
    bool approved = false;
    bool once = false;
};

// Younger than 180 s at `now`.
bool valid(const Operation& operation, Clock::time_point now = Clock::now());
// {"approved", "arguments", "id", "kind", "result"}.
nlohmann::json to_json(const Operation& operation);
// Waiting for the user: share-all and manual without a result, unapproved connect.
bool waiting(const Operation& operation);

struct Inner {
    Catalog catalog;
    std::string operations_window;
    std::map<std::string, Operation> operations;
    std::unordered_map<std::string, std::string> revisions;
    bool library_ready = false;
    // Grows whenever this process stores the policy. A connection ticket made before a
    // store is checked again against the policy stored last, so that only a change to what
    // its operation needs withdraws it.
    std::uint64_t policy_stamp = 0;
    std::optional<Policy> stored_policy;
};

// The automation state: one lock around `Inner`. A failure while it is held leaves it
// unusable ("codex-bridge-error").
class Automation {
  public:
    template <class F>
    auto with(F&& step) {
        return table_.with(std::forward<F>(step));
    }

  private:
    support::GuardedTable<Inner> table_{manifest::rejections::kCodexBridgeError};
};

// What the automation asks of the windows; all of it from any thread, never waiting for
// the main loop.
struct Host {
    std::function<bool(const std::string&)> window_exists;
    std::function<std::vector<std::string>()> window_labels;
    // Shows, then focuses, on a later turn of the main loop; failures are ignored.
    std::function<void(const std::string&)> raise;
    // False when the event could not be sent.
    std::function<bool(const std::string& label, const std::string& event)> emit_to;
    // Failures are ignored.
    std::function<void(const std::string& event)> emit_all;
};
// The application's windows (none without a shell).
Host host_of(App& app);

// Everything a command or tool of the automation works on.
struct Context {
    Automation& automation;
    Backend& backend;
    Integration& integration;
    Host host;
};

// The application's automation state, registry, integration and windows.
Context context_of(App& app);

// Whether the agent integration is switched on, else "codex-disabled".
support::Status enabled(const Context& context);

// Tells every window that the agent's state changed ("codex-changed").
void notify_changed(Context& context);

// Drops expired operations (abandoning a bound session still connecting), settles those
// whose bound session is gone, and withdraws the share of cancelled sessions that have not
// ended; also on a registry an earlier failure left unusable. Called with the automation
// lock held.
void reap(Inner& inner, Backend& backend, Clock::time_point now = Clock::now());

// Every pending operation ends with {"error":"codex-operation-cancelled"}; run when the
// vault locks and when the integration is switched off.
void cancel_pending(App& app);
void cancel_pending(Automation& automation, Backend& backend);

// Whether `window` may finish the operation with `result`.
bool can_complete(const Operation& operation, const std::string& window,
                  const nlohmann::json& result);

// What the agent is told an unfinished operation waits for.
std::string operation_progress(const Operation& operation, const Active* session);

}  // namespace kestrovan::codex::automation
