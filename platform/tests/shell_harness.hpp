// Runs the real shell with a test page under a private X display, for the shell's
// integration test and its benchmark.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrovan::platform::testing {

struct PageRun {
    bool started = false;
    std::string failure;          // why the shell could not run
    nlohmann::json report;        // what the page reported
    bool channel_closed = false;  // the back end learned that the page went away
};

// mode "check": ordering, events, page-gone; mode "bench": throughput and round trips.
PageRun run_test_page(const std::string& mode, int count);

}  // namespace kestrovan::platform::testing
