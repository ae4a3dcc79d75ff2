// The spare window: a window made ahead of need for the next tab moved into a new window.
// It is built hidden and its page starts while nothing waits for it, up to the point where
// it asks for its tab; it stays out of every list of windows (and never keeps the
// application open) until a move claims it. Another is made a while after one is claimed.
#pragma once

#include <asio/awaitable.hpp>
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

// A move has claimed the spare with this label: its page, waiting for its tab, goes on.
void spare_claimed(App& app, const std::string& label);

// Waits while the window with this label is an unclaimed spare; at once for any other.
asio::awaitable<void> wait_while_spare(App& app, const std::string& label);

}  // namespace kestrovan::shell
