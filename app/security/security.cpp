#include "security/security.hpp"

namespace kestrovan::security {

void setup(App&) {}

support::Status with_access(App&, const std::function<void()>&) {
    // No vault in this build yet: nothing that needs secrets may run.
    return support::fail("vault-unavailable");
}

void register_commands(dispatch::Dispatcher&, App&) {}

}  // namespace kestrovan::security
