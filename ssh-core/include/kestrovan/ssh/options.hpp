// Everything one session task needs to open one SSH session, and its check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrovan/ssh/byte_stream.hpp"
#include "kestrovan/ssh/startup.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan_ssh {

using kestrovan::support::SecretBytes;
using kestrovan::support::SecretString;
using kestrovan::support::Status;

struct Authentication {
    struct Password {
        SecretString password;
    };
    struct Key {
        SecretBytes private_key;  // the private key file's text
        SecretString passphrase;  // empty when none
    };
    std::variant<Password, Key> form;
};

struct ConnectOptions {
    // Set when the stream is not a direct TCP connection (a server behind a tunnel).
    std::optional<transport::StreamOpener> opener;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    Authentication authentication;
    startup::StartupOptions startup;
    std::filesystem::path known_hosts;
    std::uint32_t columns = 80;
    std::uint32_t rows = 24;
    bool reconnecting = false;

    // Normalises host and user name in place (even when it then fails) and checks
    // every field; the first failure is returned as its sentence.
    Status validate();
};

// A host as a session takes it: at most 253 bytes of valid host text. Checked as given;
// ConnectOptions::validate trims, unbrackets and lowercases typed text before it checks.
bool valid_host(std::string_view host);

// Columns 2 to 500 and rows 1 to 300, else "Invalid terminal size.".
Status validate_size(std::uint32_t columns, std::uint32_t rows);

}  // namespace kestrovan_ssh
