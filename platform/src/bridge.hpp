// The command bridge: a page's call arrives as one script message with a reply.
#pragma once

#include <webkit2/webkit2.h>

#include "kestrovan/platform/application.hpp"
#include "window.hpp"

namespace kestrovan::platform {

// Largest call the bridge reads; anything bigger is refused before parsing.
inline constexpr std::size_t kMaxCallBytes = 64u << 20;

gboolean handle_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply,
                               const Hooks& hooks);

}  // namespace kestrovan::platform
