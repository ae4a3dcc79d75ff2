// Fuzz target: the known-hosts file reader. A table it accepts writes and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrovan/ssh/known_hosts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = kestrovan_ssh::parse_known_hosts({reinterpret_cast<const char*>(data), size});
    if (!table) return 0;
    auto text = kestrovan_ssh::serialize_known_hosts(*table);
    auto back = kestrovan_ssh::parse_known_hosts(text);
    if (!back || back->hosts != table->hosts) std::abort();
    return 0;
}
