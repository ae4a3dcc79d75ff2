// The window shell: what the back end knows of every open window (layout, tab strip,
// place in the focus order, a tab moving into it), the View menu's check marks that
// follow the focused window, and window readiness.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/guarded_table.hpp"
#include "kestrovan/support/queue.hpp"
#include "kestrovan/support/result.hpp"
#include "shell/records.hpp"
#include "shell/transfer.hpp"

namespace kestrovan::shell {

// A destination window that waits for a moved tab: its one answer (true when the tab was
// restored) and a copy of the tab. Dropping it closes the answer unanswered.
struct PendingWindow {
    std::optional<support::queue::Sender<bool>> ready;
    Transfer transfer;
};

// A spare window (see spare.hpp) until its page has finished starting and a move has
// claimed it; the moved tab is sent once both have happened.
struct SpareWindow {
    bool started = false;  // its page is ready for a tab
    bool claimed = false;  // a move has taken it
};

// Five tables, each behind its own lock; never two held at once.
struct Shell {
    support::GuardedTable<std::map<std::string, PendingWindow>> pending{
        manifest::rejections::kTabNotTransferred};
    support::GuardedTable<std::map<std::string, Layout>> layouts{
        manifest::rejections::kLayoutNotSaved};
    support::GuardedTable<std::map<std::string, TabStrip>> tab_strips{
        manifest::rejections::kWindowStateUnavailable};
    support::GuardedTable<std::vector<std::string>> focus_order{
        manifest::rejections::kWindowStateUnavailable};
    // Each spare window not yet sent its tab.
    support::GuardedTable<std::map<std::string, SpareWindow>> spares{
        manifest::rejections::kWindowStateUnavailable};

    // True while a moved tab waits for its window, and whenever the table is unusable.
    bool has_pending_transfers();
    // Focus order bookkeeping and forgetting a closed window.
    void window_event(const platform::WindowEvent& event);
    // Marks one of the two steps a spare window waits for (`SpareWindow::started` or
    // `claimed`): true when the other has come already, and the spare then leaves the
    // table; nothing for a window that is no spare (or an unusable table).
    std::optional<bool> mark_spare(const std::string& label, bool SpareWindow::*step);
    // A spare window is gone.
    void forget_spare(const std::string& label);
    // The window user-facing actions address: the focused one, else the most recently
    // focused one still open, else "main" when open.
    std::optional<std::string> last_workspace(
        const std::vector<std::string>& open_windows,
        const std::function<bool(const std::string&)>& focused);
};

// Last step of the set-up hook: builds and installs the native menu; an error aborts
// start-up.
support::Status setup(App& app);

// Keeps the per-window tables up to date with the windows' events; a window that gains
// the focus sets the View check marks from its layout.
void window_event(App& app, const platform::WindowEvent& event);

std::optional<std::string> last_workspace(App& app);

void register_commands(dispatch::Dispatcher& dispatcher, App& app);
// "detach_tab": moving a tab, with its live session, to another window or a new one.
void register_move(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::shell
