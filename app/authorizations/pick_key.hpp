// Picking a private key file for an authorization: a native open dialog modal to the
// calling window, then the file is read once, checked and held as that window's picked
// key until it is saved, discarded or dropped.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "dialogs/file_choice.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/secret.hpp"
#include "security/state.hpp"

namespace kestrovan::authorizations {

inline constexpr std::size_t kMaxKeyFile = 65536;

// Shows the open dialog for one file modal to the window.
using ChooseFile = files::ChooseFile;

// The native dialog of the running application.
ChooseFile native_dialog(App& app);

// The text of a private key file: read with a bound, valid UTF-8, at most 65536 bytes,
// PPK or PEM private-key armour. "authorization-unavailable" otherwise.
support::Result<support::SecretString> read_key_file(const std::filesystem::path& path);

// "vault-key:{new uuid}/{file name}", or "authorization-unavailable" for an unusable name.
support::Result<std::string> key_reference(const std::filesystem::path& path);

// The body of "authorization_pick_key": the reference, null on cancel, or an error text.
// No lock is held while the dialog is open; a lock, unlock or protection change or the
// closing of the window in the meantime voids the pick.
asio::awaitable<dispatch::Reply> authorization_pick_key(security::Security& security,
                                                        support::Runtime& runtime,
                                                        const ChooseFile& choose,
                                                        const std::string& window,
                                                        const std::string& id);

}  // namespace kestrovan::authorizations
