/*
 * Provides the two halves of taking in a user's file: a reusable chooser that opens the native
 * dialog, and a bounded reader for a path. The chooser leaves the waiting to `dialogs::answer_of`;
 * the reader gives back bytes without judging their length, so its caller must compare the size
 * with the limit.
 */
#include "dialogs/file_choice.hpp"

#include <unistd.h>

#include <cerrno>

#include "dialogs/file_dialogs.hpp"
#include "kestrovan/support/regular_file.hpp"
#include "language/language.hpp"

namespace kestrovan::files {

ChooseFile native_dialog(App& app, platform::OpenFileOptions options, std::string failure) {
    return [&app, options = std::move(options),
            failure = std::move(failure)](const std::string& window) -> asio::awaitable<Choice> {
        auto show = [&app, window, options](platform::FileChoice done) {
            // Each showing translates a fresh copy, so the captured English title remains the
            // lookup key for later calls.
            auto shown = options;
            shown.title = language::text(app, options.title);
            app.shell().open_file_dialog(window, shown, std::move(done));
        };
        // Named, not a temporary inside the co_await: the compiler mishandles those.
        auto asking = dialogs::answer_of(std::move(show), failure);
        co_return co_await std::move(asking);
    };
}

std::optional<support::SecretBytes> read_bounded(const std::filesystem::path& path,
                                                 std::size_t limit) {
    auto file = support::open_regular_file(path);
    if (!file) return std::nullopt;
    // The extra byte reveals excess: with a limit of 4, a 10-byte file yields 5 bytes, a 4-byte
    // file 4.
    support::SecretBytes bytes(limit + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace kestrovan::files
