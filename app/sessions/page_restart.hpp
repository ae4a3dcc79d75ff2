// A window's page that ends (its web process crashed or was ended) and starts again, or
// stops answering for a while. The window's live sessions outlive the page: they hold their
// events and their acknowledgement deadline until the restarted page takes each back as a
// tab, attached without a snapshot; what it does not take back is ended.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "core/dispatcher.hpp"
#include "kestrovan/platform/channel.hpp"
#include "kestrovan/support/result.hpp"
#include "sessions/registry.hpp"
#include "sessions/request.hpp"

namespace kestrovan::sessions::page_restart {

// What a restarted page needs to show the session as a tab: its title, saved server and
// connection settings, no secret among them.
nlohmann::ordered_json tab_record(const Request& request);

// The window's page is gone: its sessions (those not moving to another window) wait for
// the next page.
void page_gone(Backend& backend, const std::string& window);
// The window's page stopped answering (`stalled`) or answers again: the acknowledgement
// deadline of its sessions waits meanwhile.
void page_stalled(Backend& backend, const std::string& window, bool stalled);

// The sessions waiting for the window's page, as "page_sessions" lists them.
nlohmann::ordered_json waiting(Backend& backend, const std::string& window);
// The calling window's page takes a waiting session back on its channel: "attached" first,
// then what the session still asks, then its held output. The output the gone page never
// acknowledged is acknowledged for it: it was lost with that page's screen.
support::Status reclaim(Backend& backend, const std::string& window, const std::string& id,
                        platform::Channel channel);
// Ends every session still waiting for the window's page; how many.
std::size_t end_waiting(Backend& backend, const std::string& window);

// "page_sessions", "ssh_reclaim".
void register_commands(dispatch::Dispatcher& dispatcher, Backend backend);

}  // namespace kestrovan::sessions::page_restart
