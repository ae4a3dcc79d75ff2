// Fuzz target: the "[Interface]"/"[Peer]" configuration text. A configuration the parser
// accepts must write as JSON and read back from it; a refused one must be refused alike
// with and without its fault, and the fault must name a line of the text.
#include <kestrovan/wireguard/config.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan_wireguard::config;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto detailed = Config::parse_detailed(text);
    auto parsed = Config::parse(text);
    if (parsed.has_value() != detailed.has_value()) std::abort();
    if (!parsed) {
        const Fault& fault = detailed.error();
        if (parsed.error() != fault.code) std::abort();
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        if (fault.line > lines + 1) std::abort();
        (void)to_json(fault).dump();
        return 0;
    }
    (void)Config::validate(*parsed);
    (void)parsed->client_public_key();
    for (const auto& network : parsed->allowed_ips) (void)parsed->permits(network.address);
    auto back = from_json_text(to_json_text(*parsed));
    if (!back || to_json_text(*back) != to_json_text(*parsed)) std::abort();
    return 0;
}
