// Showing the vault folder to the user.
#pragma once

#include <filesystem>
#include <optional>

#include "kestrovan/support/result.hpp"

namespace kestrovan::security {

// The folder itself or its nearest parent that exists as a folder.
std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder);

// Opens the folder in the desktop's file manager with "xdg-open" and waits for it; fails
// when the opener cannot start or ends with a status other than 0.
support::Status reveal_in_file_manager(const std::filesystem::path& folder);

}  // namespace kestrovan::security
