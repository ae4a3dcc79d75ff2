// Fuzz target: the update server's release description. Whatever reads must carry a version
// that prints and reads back the same, and its download address must be checkable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::updates;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto release = read_release(text);
    if (!release) return 0;
    auto again = parse_semver(to_string(release->version));
    if (!again || (*again <=> release->version) != 0) __builtin_trap();
    (void)acceptable_download_url(release->url);
    return 0;
}
