// A window whose page ended or stopped answering: the back end holds the window's sessions,
// the window says in one line what happened and its page starts again; a page that stays
// silent for a while gets a native question, to wait or to end it and start it again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/app.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/platform/application.hpp"
#include "kestrovan/support/guarded_table.hpp"

namespace kestrovan::shell {

// Where each window's page stands: starting again after it ended, silent, and a turn that
// grows with every change, so that a timer set before it does nothing.
struct PageState {
    bool restarting = false;
    bool stalled = false;
    std::uint64_t turn = 0;
};

struct PageWatch {
    support::GuardedTable<std::map<std::string, PageState>> table{
        manifest::rejections::kWindowStateUnavailable};
};

// Takes the page events of the shell's window events.
void page_event(App& app, const platform::WindowEvent& event);

// Called when a window's page has finished starting: true when it was a restarted page,
// which has taken back what it could; the rest of the window's waiting sessions end now.
bool restarted_page_ready(App& app, const std::string& label);

}  // namespace kestrovan::shell
