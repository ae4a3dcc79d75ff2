// What a session runs after login: working directory, start-up command, elevation.
#pragma once

#include <string>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan_ssh::startup {

struct StartupOptions {
    std::string working_directory;
    std::string command;
    kestrovan::support::SecretString sudo_password;
    bool elevate_to_root = false;

    // Nothing, or "Invalid startup options or sudo password.".
    kestrovan::support::Status validate() const;
};

}  // namespace kestrovan_ssh::startup
