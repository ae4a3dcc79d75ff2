// The release description the update server answers with, read strictly: duplicate keys
// refused, every declared field typed; fields it does not declare are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrovan/support/result.hpp"
#include "updates/version.hpp"

namespace kestrovan::updates {

// Bound on the description's bytes; a longer answer is refused unread.
inline constexpr std::size_t kDescriptionLimit = 64 * 1024;

struct Release {
    SemVer version;
    std::string version_text;  // as published, for "targetVersion"
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // base64 of the package's signature file
};

// This build's key in "platforms": "<target>-<arch>", tried first with "-<kind>" after it.
std::string_view platform_target();
std::string_view platform_arch();
inline constexpr std::string_view kBundleKind = "tar";

// Reads a description; errors are plain texts (the check answers "update-check-failed").
support::Result<Release> read_release(std::string_view text);

// The download address is https with no user name or password.
bool acceptable_download_url(const std::string& url);

}  // namespace kestrovan::updates
