// A start that stops before the first window says why where the user is: on standard
// error, and, when a display opens, in a message window whose title and button speak the
// menu's language. Started from the desktop's menu, the application otherwise just never
// appears.
#pragma once

#include <string>

namespace kestrovan::lifecycle {

// Writes `sentence` to standard error, then shows it until the user closes the window
// (nothing more without a display). Main thread only.
void tell_stop(const std::string& sentence);

// `tell_stop`, then ends the process with status 101. _Exit, not exit: the runtime's
// threads may be running, and exit would run the static destructors and exit handlers
// under them.
[[noreturn]] void stop(const std::string& sentence);

}  // namespace kestrovan::lifecycle
