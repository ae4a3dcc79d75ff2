// Fuzz target: what the agent's automation reads from outside: a tool call checked against
// the tool schemas, the stored policy text, the page's policy value and its catalogue.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"
#include "codex/automation/tools.hpp"
#include "kestrovan/support/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::codex::automation;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A stored policy that reads writes a text that reads back as the same record.
    if (auto stored = Policy::read_text(text)) {
        auto again = Policy::read_text(stored->to_text());
        if (!again || !(*again == *stored)) std::abort();
    }
    // Tool calls and the page's values are read within the readers' depth limit.
    auto parsed = kestrovan::support::parse_bounded(text);
    if (!parsed) return 0;
    const nlohmann::json& value = *parsed;
    (void)checked_call(value);
    (void)Policy::from_json(value);
    if (auto catalog = Catalog::from_json(value)) (void)write_catalog(*catalog);
    return 0;
}
