// Starting the new version once this process has gone: a small shell script waits for
// our process id to disappear (about a minute at most), then runs the executable again
// with the same arguments. It never starts a second instance beside a stuck one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::updates {

// The script's text, one line a step.
extern const char* const kRelaunchScript;

// Starts the script detached (new session, standard streams on /dev/null), waiting for
// `parent`; "update-install-failed" when it cannot be started.
support::Status spawn_relaunch(int parent, const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments);

}  // namespace kestrovan::updates
