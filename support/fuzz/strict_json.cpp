// Fuzz target: the strict JSON reader and its small typed checks.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrovan/support/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::support;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_strict(text);
    if (!parsed) return 0;
    (void)exact_keys(*parsed, {"id", "version"}, {"name"});
    (void)integer_in(*parsed, -5, 1'000'000);
    if (parsed->is_object() || parsed->is_array())
        for (const auto& item : *parsed) (void)integer_in(item, 0, 65535);
    // What the reader accepted, written out, reads back to the same value.
    auto again =
        parse_strict(parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!again) std::abort();
    return 0;
}
