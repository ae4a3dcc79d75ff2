// Fuzz target: the "[Interface]"/"[Peer]" configuration text. A configuration the parser
// accepts must write as JSON and read back from it.
#include <kestrovan/wireguard/config.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan_wireguard::config;
    auto parsed = Config::parse({reinterpret_cast<const char*>(data), size});
    if (!parsed) return 0;
    (void)Config::validate(*parsed);
    (void)parsed->client_public_key();
    for (const auto& network : parsed->allowed_ips) (void)parsed->permits(network.address);
    auto back = from_json_text(to_json_text(*parsed));
    if (!back || to_json_text(*back) != to_json_text(*parsed)) std::abort();
    return 0;
}
