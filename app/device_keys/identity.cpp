/*
 * Derives key-store names from an application identifier: "com.orlenz.kestrovan" becomes
 * "com.orlenz.kestrovan.prototype", so its device-key service is
 * "com.orlenz.kestrovan.prototype.vault-device".
 */
#include "device_keys/identity.hpp"

namespace kestrovan::device_keys {

std::string application_identity(std::string_view identifier) {
    if (identifier == "com.orlenz.kestrovan") return "com.orlenz.kestrovan.prototype";
    return std::string(identifier);
}

std::string device_service(std::string_view identifier) {
    return application_identity(identifier) + ".vault-device";
}

}  // namespace kestrovan::device_keys
