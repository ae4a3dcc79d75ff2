#include <nlohmann/json.hpp>

#include "backup/backups.hpp"
#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::backup {

namespace vault_code = kestrovan_vault::backup::code;

support::Status validate_metadata(std::string_view text) {
    if (text.size() > kestrovan_vault::backup::max_metadata) {
        return support::fail(vault_code::too_large);
    }
    auto read = support::parse_bounded(text);
    if (!read || !read->is_object()) return support::fail(vault_code::invalid);
    const nlohmann::json& document = *read;
    auto format = document.find("format");
    if (format == document.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != "kestrovan.backup-data") {
        return support::fail(vault_code::invalid);
    }
    auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() || *version != 1) {
        return support::fail(vault_code::invalid);
    }
    for (const char* part : {"preferences", "servers", "commands", "authorizations"}) {
        auto found = document.find(part);
        if (found == document.end() || !found->is_object()) {
            return support::fail(vault_code::invalid);
        }
    }
    return {};
}

}  // namespace kestrovan::backup
