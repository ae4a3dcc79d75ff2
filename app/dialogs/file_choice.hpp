// Choosing one file in the native open dialog of a window, and reading a chosen file with
// a bound into a wiped buffer.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "kestrovan/platform/dialogs.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::files {

// The chosen path, nothing when the user cancelled, or an error when no answer can come.
using Choice = support::Result<std::optional<std::filesystem::path>>;
using ChooseFile = std::function<asio::awaitable<Choice>(const std::string& window)>;

// The native open dialog of the running application, modal to the calling window, its
// title (English in `options`) in the menu's language; `failure` is the error when the
// dialog gives no answer at all.
ChooseFile native_dialog(App& app, platform::OpenFileOptions options, std::string failure);

// At most `limit + 1` bytes of a regular file (so that an over-long file shows as such);
// nothing when it cannot be opened or read. A pipe or device is refused: it could hold
// the reader forever.
std::optional<support::SecretBytes> read_bounded(const std::filesystem::path& path,
                                                 std::size_t limit);

}  // namespace kestrovan::files
