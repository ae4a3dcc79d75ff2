// Saving and loading the page's library files (commands, servers, preferences) through
// the native dialogs. The page builds and checks their contents; the back end checks them
// as file_text.hpp says.
#pragma once

#include <functional>
#include <memory>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "dialogs/file_dialogs.hpp"
#include "library_files/file_text.hpp"
#include "security/state.hpp"

namespace kestrovan::library_files {

struct Context {
    support::Runtime* runtime = nullptr;
    security::StateLookup security;
    dialogs::Ask ask;
};

// Which library a file holds: "commands", "servers" or "preferences", given as the string or
// as an object whose only key is the kind, with null as value.
struct Kind {
    std::string name;
    static support::Result<Kind> from_json(const nlohmann::json& value);
};

// "export_library_file" and "import_library_file".
void register_commands(dispatch::Dispatcher& dispatcher, Context context);
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::library_files
