// Asking the user for one file through the shell's native open or save dialog, modal to the
// calling window, from a runtime task: no lock may be held while the answer is awaited.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "kestrovan/platform/dialogs.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::dialogs {

struct Request {
    bool save = false;
    std::string filter_name;     // "JSON"
    std::string extension;       // "json", without the dot
    std::string suggested_name;  // save dialogs only; empty for none
    std::string title;           // in English; shown in the menu's language
};

// The chosen path, nothing when the user cancelled, or an error when no answer can come.
using Answer = support::Result<std::optional<std::filesystem::path>>;
using Ask =
    std::function<asio::awaitable<Answer>(const std::string& window, const Request& request)>;

// The running application's dialogs, titled in the menu's language.
Ask native(App& app);

// Runs `show` on the main thread with the callback a dialog answers through, and waits for
// that answer; `failure` when no answer can come (a window that is gone, an entry that is
// not a local file).
asio::awaitable<Answer> answer_of(std::function<void(platform::FileChoice)> show,
                                  std::string failure);

}  // namespace kestrovan::dialogs
