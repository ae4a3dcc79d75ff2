#pragma once

#include <webkit2/webkit2.h>

namespace kestrovan::platform {

// How a window's web view gets its pixels to the screen: the engine's compositing settings
// the shell turns on, and the repair of what the engine's own drawing leaves wrong.
//
// `KESTROVAN_DAMAGE_COMPOSITING=0` in the environment keeps the engine's damage-based
// compositing off (the engine marks it as not yet stable).
void set_up_view_drawing(WebKitWebView* view);

}  // namespace kestrovan::platform
