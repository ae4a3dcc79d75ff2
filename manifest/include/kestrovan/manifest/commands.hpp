// The application's commands as the catalogue (manifest/commands.json) lists them; the
// build generates the table from it.
#pragma once

#include <span>
#include <string_view>

namespace kestrovan::manifest {

struct Command {
    std::string_view name;
    bool stream = false;  // also served on the page stream, beside the main loop
    bool built = true;    // false while the application has no handler for it
};

// A record that command results carry, with its field names in the order they are written.
struct Record {
    std::string_view name;
    std::span<const std::string_view> fields;
};

// Every command, in alphabetical order.
std::span<const Command> command_catalogue();

// The catalogue's entry for `name`, or null when it is no command.
const Command* find_command(std::string_view name);

// Whether `name` is a command the page may send on its stream.
bool travels_on_stream(std::string_view name);

// The field names of the catalogue's record `name`, in order; empty when there is none.
std::span<const std::string_view> record_fields(std::string_view name);

}  // namespace kestrovan::manifest
