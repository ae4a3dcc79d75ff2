// A message window for a start that stops before any window of the application opened,
// so that a start from the desktop's menu does not end without a word.
#pragma once

#include <string>

namespace kestrovan::platform {

// Shows `text` in a modal message window titled `title` with one button, and returns once
// the user closed it: true. False, showing nothing, when no display can be opened. Main
// thread only.
bool show_stop_message(const std::string& title, const std::string& text,
                       const std::string& button);

}  // namespace kestrovan::platform
