// Where the update service looks and whom it trusts: the build's settings, or, only while
// a test driver runs the application (KESTROVAN_AUTOMATION=1), the test's own server,
// certificate authority and key from KESTROVAN_TEST_UPDATE_ORIGIN, KESTROVAN_TEST_UPDATE_CA
// and KESTROVAN_TEST_UPDATE_PUBKEY.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::updates {

struct Settings {
    std::string origin;
    std::string public_key;              // base64 of the public-key file; blank: none
    std::optional<std::string> ca_file;  // tests only
    std::filesystem::path executable;    // the running program, as started
    std::vector<std::string> arguments;  // its arguments after the program
};

Settings configured(bool automation);

// The release address for this build: origin, then
// "/releases/admin/kestrovan/<channel>/<target>/<arch>/<version>".
// "update-configuration" when it does not make an https address.
support::Result<std::string> endpoint(const Settings& settings, const std::string& channel,
                                      const std::string& version);

}  // namespace kestrovan::updates
