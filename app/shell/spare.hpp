// The spare window: a window made ahead of need for the next tab moved into a new window.
// It is built hidden and its page runs its whole start-up while nothing waits for it, with
// an empty tab strip; it stays out of every list of windows (and never keeps the
// application open) until a move claims it. The moved tab then arrives in it as in an open
// window ("tab-transfer"), and the window shows once its page has answered. Another is made
// a while after one is claimed.
#pragma once

#include <chrono>
#include <string>

#include "core/app.hpp"
#include "kestrovan/platform/window_config.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::shell {

// The configuration of a window opened for a moved tab: the declared window's, hidden,
// not focused on showing, with this label.
support::Result<platform::WindowConfig> moved_tab_window(const std::string& label);

// Makes the spare window on the main thread after `delay`, unless there is one by then, the
// application is restarting or KESTROVAN_SPARE_WINDOW=0 asks for none. From any thread.
void prepare_spare_later(App& app, std::chrono::milliseconds delay);

// The page of the window with this label has finished starting ("window_ready"). False
// for any window but a spare; for a spare, which stays hidden, true, and a move that has
// claimed it already is sent its tab now.
bool spare_page_started(App& app, const std::string& label);

// A move has claimed the spare with this label and reserved it: its tab is sent now when
// its page has finished starting, else as soon as it has.
support::Status spare_claimed(App& app, const std::string& label);

}  // namespace kestrovan::shell
