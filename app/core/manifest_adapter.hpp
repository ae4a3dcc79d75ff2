// The manifest's plain data in the shell's terms: window configurations and the asset
// source that serves the embedded front end.
#pragma once

#include "kestrovan/manifest/manifest.hpp"
#include "kestrovan/platform/assets.hpp"
#include "kestrovan/platform/window_config.hpp"

namespace kestrovan::manifest_adapter {

platform::WindowConfig window_config(const manifest::WindowDescription& window);

// The embedded front end by exact request path, with the manifest's security policy.
const platform::AssetSource& assets();

}  // namespace kestrovan::manifest_adapter
