// Semantic versions of releases: reading and ordering.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::updates {

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
    std::string build;             // kept, never ordered on

    // Semantic-version precedence (build metadata ignored).
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; leading "v" characters are ignored.
support::Result<SemVer> parse_semver(std::string_view text);

// True for three plain decimal numbers, each at most 4294967295, with nothing after them.
bool plain_release(const SemVer& version);

std::string to_string(const SemVer& version);

}  // namespace kestrovan::updates
