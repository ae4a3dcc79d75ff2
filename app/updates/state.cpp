/*
 * Keeps the update status and tells the rest of the application when it changes. Changes go
 * through publish, which edits the state under its lock, numbers the result and sends a copy once
 * the lock is free; fail is a publish with a fixed edit, and snapshot only reads. has_open_work
 * joins the windows' reports with the count of live sessions, and open_settings passes an action
 * on to a workspace window.
 */
#include "updates/state.hpp"
#include "kestrovan/manifest/contract.hpp"

#include "security/security.hpp"
#include "sessions/registry.hpp"

namespace kestrovan::updates {

// Only the version is filled in; the rest keeps its defaults, such as phase "idle" and revision 0.
Updates::Updates(std::string version, Settings settings)
    : settings(std::move(settings)), inner(manifest::rejections::kUpdateState) {
    (void)inner.with([&](Inner& state) { state.status.version = std::move(version); });
}

nlohmann::ordered_json to_json(const Status& status) {
    nlohmann::ordered_json out;
    out["revision"] = status.revision;
    out["phase"] = status.phase;
    out["version"] = status.version;
    // Absent values are written as null rather than left out, so all eight keys are there in every
    // message.
    out["targetVersion"] = status.target_version ? nlohmann::ordered_json(*status.target_version)
                                                 : nlohmann::ordered_json(nullptr);
    out["channel"] = status.channel;
    out["downloaded"] = status.downloaded;
    out["total"] =
        status.total ? nlohmann::ordered_json(*status.total) : nlohmann::ordered_json(nullptr);
    out["error"] =
        status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
    return out;
}

bool publish(App& app, const std::function<void(Inner&)>& change) {
    auto& updates = app.state<Updates>();
    auto published = updates.inner.with([&](Inner& state) {
        change(state);
        // Raised under the same lock as the change, so a number belongs to exactly one status. Two
        // publishers may still emit 8 before 7.
        ++state.status.revision;
        return state.status;
    });
    if (!published) return false;
    // Emitted after the lock is released; receivers keep the higher revision.
    (void)app.emit(manifest::events::kUpdatesChanged, to_json(*published));
    // Runs on the publishing thread with the lock already released, and gets the same copy that
    // was emitted.
    if (updates.on_published) updates.on_published(*published);
    return true;
}

void fail(App& app, const std::string& code) {
    publish(app, [&](Inner& state) {
        state.status.phase = "error";
        state.status.error = code;
    });
}

std::optional<Status> snapshot(App& app) {
    auto status = app.state<Updates>().inner.with([](Inner& state) { return state.status; });
    if (!status) return std::nullopt;
    return *status;
}

support::Result<bool> has_open_work(App& app, const std::vector<std::string>& windows) {
    auto& updates = app.state<Updates>();
    // One unsafe window settles the answer. An empty `windows` list finds none, and the live
    // sessions alone decide.
    auto unsafe = updates.safe_windows.with([&](std::map<std::string, bool>& safe) {
        for (const auto& label : windows) {
            auto it = safe.find(label);
            // A window that never reported counts as open work.
            if (it == safe.end() || !it->second) return true;
        }
        return false;
    });
    if (!unsafe) return support::fail(manifest::rejections::kUpdateState);
    // Returns before the sessions are counted, so an unreadable count matters only when the
    // windows are all safe.
    if (*unsafe) return true;
    auto live = app.state<Backend>().live_count();
    if (!live) return support::fail(manifest::rejections::kUpdateState);
    return *live > 0;
}

void open_settings(App& app, std::string_view action) {
    if (!security::unlocked(app)) return;
    auto& updates = app.state<Updates>();
    // An unset std::function throws when called, so it is tested first.
    if (!updates.shell.last_workspace) return;
    auto label = updates.shell.last_workspace();
    if (!label) return;
    (void)app.shell().show_window(*label);
    (void)app.shell().focus_window(*label);
    (void)app.emit_to(*label, manifest::events::kUpdateAction,
                      nlohmann::ordered_json(std::string(action)));
}

}  // namespace kestrovan::updates
