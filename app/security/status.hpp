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
    // Where the key that opens an unprotected vault lies: "keyring" (the desktop's key
    // store) or "file" (beside the vault); none while a password protects it or it is not open.
    std::optional<std::string> key_store;
    std::optional<std::string> error;  // why the vault did not open

    // {"revision","locked","protected","biometricEnabled","biometricAvailable","keyStore",
    // "error"}, in this order, "keyStore" and "error" null when absent.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace kestrovan::security
