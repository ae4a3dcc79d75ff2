// Names of the application's items in the system key store.
#pragma once

#include <string>
#include <string_view>

namespace kestrovan::device_keys {

// The identifier under which the application keeps its key-store items: the released
// identifier is filed under its ".prototype" form, every other one as it is.
std::string application_identity(std::string_view identifier);

// The service of the device-key items: the identity followed by ".vault-device".
std::string device_service(std::string_view identifier);

}  // namespace kestrovan::device_keys
