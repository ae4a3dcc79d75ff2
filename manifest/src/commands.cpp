/*
 * Answers lookups from the generated tables: commands by binary search, which needs them sorted by
 * name, and records by a linear scan.
 */
#include "kestrovan/manifest/commands.hpp"

#include <algorithm>

#include "command_table.hpp"

namespace kestrovan::manifest {

std::span<const Command> command_catalogue() {
    return generated::kCommands;
}

const Command* find_command(std::string_view name) {
    const auto& table = generated::kCommands;
    // lower_bound gives the first name not less than the key, so the equality test below turns a
    // near miss into null.
    auto it = std::lower_bound(
        table.begin(), table.end(), name,
        [](const Command& command, std::string_view key) { return command.name < key; });
    return it != table.end() && it->name == name ? &*it : nullptr;
}

bool travels_on_stream(std::string_view name) {
    auto command = find_command(name);
    return command && command->stream;
}

std::span<const std::string_view> record_fields(std::string_view name) {
    for (const auto& record : generated::kRecords)
        if (record.name == name) return record.fields;
    return {};
}

}  // namespace kestrovan::manifest
