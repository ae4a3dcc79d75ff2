// Runs the real shell with a test page under a private X display, for the shell's
// integration test and its benchmark.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include <string>
#include "kestrovan/platform/assets.hpp"

namespace kestrovan::platform::testing {

struct PageRun {
    bool started = false;
    std::string failure;          // why the shell could not run
    nlohmann::json report;        // what the page reported
    bool channel_closed = false;  // the back end learned that the page went away
    // Stream calls served, and how many of them ran on the main thread.
    int stream_calls = 0;
    int stream_calls_on_main_thread = 0;
};

// Makes sure there is an X display (a private Xvfb when none is set).
void ensure_display();

// A source of the test page's files.
std::unique_ptr<AssetSource> test_assets();

// mode "check": ordering, events, page-gone; mode "bench": throughput and round trips.
PageRun run_test_page(const std::string& mode, int count);

}  // namespace kestrovan::platform::testing
