// The folders that hold the application's data are made this user's alone: the data roots
// are checked before the migration writes in them, and the data folder (vault, checkpoints,
// trusted host keys), the web view's data folder (the page's libraries and commands) and the
// migration journal before the vault or the web view opens anything in them.
#pragma once

#include <string>
#include <string_view>

#include "identity/identity.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::lifecycle {

// Creates the two data roots when missing and refuses one that someone else could change
// (another user's folder, or link, or root's folder that everyone may write to and that is
// not sticky); takes away others' write permission from the user's own. Runs before the
// migration writes anything in them.
support::Status check_data_roots(const identity::Roots& roots);

// Checks the roots again, then creates the two data folders when missing (0700, so nothing
// made in them later is ever open to others), then sets every folder below them to 0700
// and every file to 0600 without following links below them (a data folder may be the user's own
// link). A file that others could open until now is replaced by a fresh copy. Refuses, with a
// sentence for the user, an entry that another user owns, and a tree deeper than the walk goes.
support::Status secure_data_folders(std::string_view identifier, const identity::Roots& roots);

}  // namespace kestrovan::lifecycle
