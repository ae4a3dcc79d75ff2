// Fuzz target: the JSON form of a configuration (a stored profile). What it reads must write
// back to text that reads to the same configuration.
#include <kestrovan/wireguard/config.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan_wireguard::config;
    auto parsed = from_json_text({reinterpret_cast<const char*>(data), size});
    if (!parsed) return 0;
    (void)Config::validate(*parsed);
    for (const auto& network : parsed->addresses) {
        (void)network.text();
        (void)parsed->permits(network.address);
    }
    auto text = to_json_text(*parsed);
    auto back = from_json_text(text);
    if (!back || to_json_text(*back) != text) std::abort();
    return 0;
}
