// Which features this build carries; the page refuses to start on a mismatch.
#pragma once

#include <nlohmann/json.hpp>

namespace kestrovan::build_profile {

// This build: for Linux, handed out directly and updating itself from signed packages, with
// the agent bridge and WireGuard.
struct BuildProfile {
    const char* id = "linux-direct";
    bool self_updater = true;
    bool codex = true;
    bool wireguard = true;
};

// {"id":"linux-direct","selfUpdater":true,"codex":true,"wireguard":true}, keys in this order.
nlohmann::ordered_json to_json(const BuildProfile& profile);

}  // namespace kestrovan::build_profile
