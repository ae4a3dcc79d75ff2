// Fuzz target: the TOML reader and editor. Whatever the input, reading must not crash, and
// every edit of a document that reads must give text that reads again or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrovan/support/toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::support::toml;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = Document::parse(text);
    if (!doc) return 0;
    const Path entry{"mcp_servers", "kestrovan"};
    for (auto edited : {set(*doc, {"mcp_servers", "kestrovan", "command"}, quote("/bin/x")),
                        remove(*doc, entry), append_table(*doc, entry, {"a = 1"})}) {
        if (edited && !Document::parse(*edited)) __builtin_trap();
    }
    return 0;
}
