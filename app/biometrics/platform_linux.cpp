// This platform has no biometric unlock the application can bind a key to: it is never
// available, nothing can be enrolled, and there is never an item to read or remove.
#include "biometrics/biometrics.hpp"

namespace kestrovan::biometrics::platform {

bool available() {
    return false;
}

support::Status enroll(std::string_view, std::string_view, std::span<const std::uint8_t>) {
    return support::fail(code::unavailable);
}

support::Status remove(std::string_view, std::string_view) {
    return {};
}

support::Result<support::SecretBytes> unlock(std::string_view, std::string_view) {
    return support::fail(code::failed);
}

}  // namespace kestrovan::biometrics::platform
