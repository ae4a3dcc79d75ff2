// The command bridge: a page's call arrives as one script message with a reply, or, for
// the few commands that must not wait for the main loop, on the page's stream.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrovan/platform/application.hpp"
#include "window.hpp"

namespace kestrovan::platform {

// Largest call the bridge reads; anything bigger is refused before parsing.
inline constexpr std::size_t kMaxCallBytes = 64u << 20;
// Calls on the stream are small (acknowledgements, pauses); a larger one ends the stream's
// reading.
inline constexpr std::size_t kMaxStreamCallBytes = 64u << 10;

gboolean handle_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply,
                               const Hooks& hooks);

// A call that the page of window `label` (generation `page`) sent on its stream: JSON
// {"id", "cmd", "args"}, answered with a reply frame on the same stream. Runs on the
// stream's reader thread; only the commands the hooks take that way are served.
void handle_stream_call(const std::string& label, const std::shared_ptr<Outbox>& outbox,
                        std::uint64_t page, std::vector<std::uint8_t> message, const Hooks& hooks);

}  // namespace kestrovan::platform
