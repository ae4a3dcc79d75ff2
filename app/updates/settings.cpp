/*
 * Gathers what the update service needs to know at start and builds the release address from it.
 * configured takes the build's origin and key, lets the test variables replace them under
 * automation, then records how this process was started. endpoint later joins the origin with
 * channel, platform and version, and refuses a result that is not acceptable.
 */
#include "updates/settings.hpp"
#include "kestrovan/manifest/contract.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/program_path.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "updates/release.hpp"

namespace kestrovan::updates {
namespace {

// A variable set to nothing counts as unset, so it cannot blank out a build setting.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Recorded once at start: after an install swaps the folder, /proc/self/exe names the
// old copy, while this path names the new one.
void record_process(Settings& settings) {
    settings.executable = program_path();
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Each argument ends with a zero byte: "app\0--x\0" gives "app" and "--x", and dropping the
    // program name leaves "--x". An empty argument is kept as an empty string.
    for (std::size_t at = 0; at < all.size(); ++at) {
        if (all[at] != '\0') continue;
        parts.push_back(all.substr(start, at - start));
        start = at + 1;
    }
    if (!parts.empty()) parts.erase(parts.begin());
    settings.arguments = std::move(parts);
}

}  // namespace

Settings configured(bool automation) {
    Settings settings;
    // Without a build context the origin stays empty, and endpoint then answers with an error.
    if (auto context = manifest::build_context()) {
        settings.origin = context->updater.origin;
        settings.public_key = context->updater.public_key;
    }
    if (automation) {
        if (auto origin = environment("KESTROVAN_TEST_UPDATE_ORIGIN")) settings.origin = *origin;
        if (auto key = environment("KESTROVAN_TEST_UPDATE_PUBKEY")) settings.public_key = *key;
        settings.ca_file = environment("KESTROVAN_TEST_UPDATE_CA");
    }
    record_process(settings);
    return settings;
}

support::Result<std::string> endpoint(const Settings& settings, const std::string& channel,
                                      const std::string& version) {
    auto address = settings.origin + "/releases/admin/kestrovan/" + channel + "/" +
                   std::string(platform_target()) + "/" + std::string(platform_arch()) + "/" +
                   version;
    // The origin is tested on its own and the whole address again, so a user name inside the
    // origin is refused as well.
    if (!settings.origin.starts_with("https://") || !acceptable_download_url(address))
        return support::fail(manifest::rejections::kUpdateConfiguration);
    return address;
}

}  // namespace kestrovan::updates
