/*
 * Copies the profile into an ordered JSON object, where the order of the assignments becomes the
 * key order.
 */
#include "build_profile.hpp"

namespace kestrovan::build_profile {

nlohmann::ordered_json to_json(const BuildProfile& profile) {
    nlohmann::ordered_json out;
    out["id"] = profile.id;
    out["selfUpdater"] = profile.self_updater;
    out["codex"] = profile.codex;
    out["wireguard"] = profile.wireguard;
    return out;
}

}  // namespace kestrovan::build_profile
