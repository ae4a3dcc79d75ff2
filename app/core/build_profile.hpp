// Which features this build carries; the page refuses to start on a mismatch.
#pragma once

#include <nlohmann/json.hpp>

namespace kestrovan::build_profile {

struct BuildProfile {
    const char* id = "macos-direct";
    bool self_updater = true;
    bool codex = true;
    bool wireguard = true;
};

// {"id":"macos-direct","selfUpdater":true,"codex":true,"wireguard":true}, keys in this order.
nlohmann::ordered_json to_json(const BuildProfile& profile);

}  // namespace kestrovan::build_profile
