// Before anything of the application reads or writes its data, the folders that hold it are
// made this user's alone: the data folder (vault, checkpoints, trusted host keys), the web
// view's data folder (the page's libraries and commands) and the migration journal.
#pragma once

#include <string>
#include <string_view>

#include "identity/identity.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::lifecycle {

// Creates the two data folders when missing (0700, so nothing made in them later is ever
// open to others), then sets every folder below them to 0700 and every file to 0600
// without following links. Refuses, with a sentence for the user, an entry that another
// user owns, and a parent folder that someone else could change.
support::Status secure_data_folders(std::string_view identifier, const identity::Roots& roots);

}  // namespace kestrovan::lifecycle
