// One HTTPS GET for the update service, over libcurl with the system's trust store: no
// redirects followed, no other scheme, bounded in time and size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::updates::http {

struct Options {
    std::chrono::seconds total_timeout{12};
    std::chrono::seconds connect_timeout{4};
    // Abort when fewer than one byte a second arrives for this long; zero: never.
    std::chrono::seconds stall_timeout{0};
    std::size_t max_bytes = 0;  // the body's bound; more is an error
    std::optional<std::string> accept;
    // Trust these certificate authorities instead of the system's (tests only).
    std::optional<std::string> ca_file;
    // After each chunk: bytes so far and the announced length; false aborts.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_chunk;
};

struct Response {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Every success status but 204 (no content) answers with a body.
inline bool has_body(const Response& response) {
    return response.status >= 200 && response.status <= 299 && response.status != 204;
}

// Blocks until the transfer ends; errors are plain texts.
support::Result<Response> get(const std::string& url, const Options& options);

}  // namespace kestrovan::updates::http
