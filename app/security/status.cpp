/*
 * Writes a Status as the JSON object sent to the windows; the object is an ordered one, so the
 * order of the assignments is the order of the keys.
 */
#include "security/status.hpp"

namespace kestrovan::security {

nlohmann::ordered_json Status::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["revision"] = revision;
    out["locked"] = locked;
    out["protected"] = is_protected;
    out["biometricEnabled"] = biometric_enabled;
    out["biometricAvailable"] = biometric_available;
    out["keyStore"] =
        key_store ? nlohmann::ordered_json(*key_store) : nlohmann::ordered_json(nullptr);
    out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace kestrovan::security
