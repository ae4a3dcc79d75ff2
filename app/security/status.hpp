// The security state as the lock screen and the security settings see it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrovan::security {

struct Status {
    std::uint64_t revision = 0;
    bool locked = false;
    bool is_protected = false;  // a master password is set
    bool biometric_enabled = false;
    bool biometric_available = false;
    std::optional<std::string> error;  // why the vault did not open

    // {"revision","locked","protected","biometricEnabled","biometricAvailable","error"},
    // in this order, "error" null when the vault is open.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace kestrovan::security
