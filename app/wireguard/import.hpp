// "wireguard_import": a new profile from a ".conf" file picked in the open dialog of the
// calling window, named after the file when the page gives no name.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "dialogs/file_choice.hpp"
#include "kestrovan/support/runtime.hpp"
#include "security/state.hpp"

namespace kestrovan::wireguard {

// The profile name for an import: `typed` when it is not blank, else the file's name
// without its last extension, else "WireGuard".
std::string import_name(const std::string& typed, const std::filesystem::path& file);

// The dialog of the running application: one file, filter "WireGuard" (*.conf).
files::ChooseFile import_dialog(App& app);

// The new profile's id, null when the dialog was cancelled, or an error code (with the
// parser's fault beside it). No lock is held while the dialog is open; the save runs under
// its own guard.
asio::awaitable<dispatch::DetailedReply> wireguard_import(
    security::Security& security, support::Runtime& runtime, const files::ChooseFile& choose,
    const std::string& window, const std::string& name,
    const std::optional<std::string>& folder_id);

}  // namespace kestrovan::wireguard
