// The first start under the identifier "com.orlenz.kestrovan" copies the data folder and
// the web-view data folder of the previous identifier ("com.orlenz.kestrovan.prototype"),
// once and crash-safely, before anything else of the application runs. The previous
// folders are only read. A journal folder beside the data folders tells every later start
// where an interrupted copy stands: staging (both copies rebuilt from scratch), promoting
// (each copy renamed into place), or done. Nothing another user owns is copied or used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "kestrovan/support/result.hpp"

namespace kestrovan::identity {

inline constexpr const char* kCurrent = "com.orlenz.kestrovan";
inline constexpr const char* kPrevious = "com.orlenz.kestrovan.prototype";
inline constexpr const char* kMarker = ".kestrovan-identity-migration-v1";

namespace message {
inline constexpr const char* previous_running =
    "Quit the previous Kestrovan app before opening this version. Your data has not been "
    "changed.";
inline constexpr const char* no_home = "Home directory unavailable";
inline constexpr const char* symlink = "Migration refuses symbolic links";
inline constexpr const char* unsupported = "Unsupported migration entry";
inline constexpr const char* destination_exists = "Migration destination already exists";
inline constexpr const char* destination_conflict = "Migration destination conflict";
inline constexpr const char* incomplete = "Incomplete migration journal";
inline constexpr const char* too_deep = "Migration refuses folders nested more than 128 deep";
// Also the start-up check's sentence for what it finds in the data folders.
std::string foreign_owner(const std::filesystem::path& path);
}  // namespace message

// Where the two identities keep their data on Linux: the data root ("$XDG_DATA_HOME", else
// "$HOME/.local/share") and the web-view root (the data root's "WebKit").
struct Roots {
    std::filesystem::path support;
    std::filesystem::path web;
};

// The roots from the environment; "Home directory unavailable" when neither an absolute
// XDG_DATA_HOME nor an absolute HOME names one (an empty HOME never means the current
// folder).
support::Result<Roots> roots_from_environment();

// Runs the migration for `identifier`; any identifier but the current one does nothing.
support::Status prepare(std::string_view identifier);
support::Status prepare_in(std::string_view identifier, const Roots& roots);

// Whether the path exists, without following a final link. The user's own link is present
// (callers go through it: data kept on another disk); anything of another user, link or
// not, is refused with `message::foreign_owner`.
support::Result<bool> exists(const std::filesystem::path& path);

// Copies folders and regular files (each file flushed, mode 0600; folders 0700); the source
// may be the user's own link, below it links and special files are refused, and so is
// anything another user owns (`message::foreign_owner`). The destination must not exist.
support::Status copy_tree(const std::filesystem::path& source,
                          const std::filesystem::path& destination);

}  // namespace kestrovan::identity
