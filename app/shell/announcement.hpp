// "announce": a short text the page wants a screen reader to say for its window (new
// terminal output, a session that has connected). The web view raises no event for text
// that changes inside the page, so the window's own accessible announces it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::shell {

// The most characters (code points) one announcement may carry.
inline constexpr std::size_t kMaxAnnouncementCharacters = 500;

// The text as a screen reader may be given it: line breaks kept, every other control
// character a space, bytes that are not UTF-8 left out; refused when longer than the limit.
// Empty when nothing but white space is left.
support::Result<std::string> announcement_text(std::string_view text);

void register_announcement(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::shell
