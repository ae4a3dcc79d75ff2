/*
 * Registers the export and import commands for library files and parses the kind that names a
 * library. Both commands test vault access before showing a dialog, so a refusal comes without
 * asking the user for a path, and test it again afterwards because the vault may change while the
 * dialog is open. File work and access tests run on the blocking pool. Export checks its contents
 * before either step, whereas import validates the text only once it has been read.
 */
#include "library_files/library_files.hpp"

#include <filesystem>

#include "kestrovan/support/regular_file.hpp"
#include "security/security.hpp"

#include "arguments/export_library_file.hpp"

namespace kestrovan::library_files {
namespace {

using dispatch::Reply;
using dispatch::Value;

// Anything other than "commands" or "servers" falls through to the settings name; Kind::from_json
// admits only "preferences" besides those two.
const char* suggested_name(const std::string& kind) {
    if (kind == "commands") return "kestrovan-commands.json";
    if (kind == "servers") return "kestrovan-servers.json";
    return "kestrovan-settings.json";
}

// Runs an empty step under with_access, so the result tells only whether access is granted.
support::Status access(security::Security& security) {
    return security.with_access([](security::Vault&) {});
}

}  // namespace

support::Result<Kind> Kind::from_json(const nlohmann::json& value) {
    std::string kind;
    // Both spellings reduce to the same name: "servers" and {"servers": null} each give servers.
    // An object with two keys, or with a value other than null, is reported as a wrong type, not
    // as an unknown variant.
    if (value.is_string()) {
        kind = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        kind = value.begin().key();
    } else {
        return support::fail(dispatch::invalid_type(value, "a library kind"));
    }
    if (kind != "commands" && kind != "servers" && kind != "preferences") {
        return support::fail("unknown variant `" + kind +
                             "`, expected one of `commands`, `servers`, "
                             "`preferences`");
    }
    return Kind{std::move(kind)};
}

void register_commands(dispatch::Dispatcher& dispatcher, Context context) {
    dispatcher.add_async(
        "export_library_file", [context](platform::Call& call) -> asio::awaitable<Reply> {
            const std::string window = call.window;
            auto args = arguments::ExportLibraryFile::read(call);
            if (!args) co_return support::fail(args.error());
            const std::string kind = std::move(args->kind.name);
            std::string contents = std::move(args->contents);
            // The size is compared first, so oversized contents are refused without being parsed.
            if (contents.size() > kMaxFile) co_return support::fail(code::too_large);
            if (!is_json_value(contents)) co_return support::fail(code::invalid);

            auto security = context.security();
            // The closure borrows the local security pointer. That holds because the coroutine
            // stays suspended here, with its locals alive, until the blocking work has finished.
            auto checked = co_await context.runtime->blocking([&] { return access(*security); });
            if (!checked) co_return support::fail(checked.error());
            const dialogs::Request request{true, "JSON", "json", suggested_name(kind),
                                           "Export to File"};
            auto chosen = co_await context.ask(window, request);
            // Two layers are unpacked here: the outer one fails when the dialog could not do its
            // work, and an empty inner one means no file was chosen, which answers false and is
            // not an error.
            if (!chosen) co_return support::fail(code::write_failed);
            if (!*chosen) co_return Value(false);
            const std::filesystem::path path = **chosen;
            if (!path.is_absolute()) co_return support::fail(code::write_failed);
            auto job = [&]() -> Reply {
                // The write happens inside with_access, so the second access test and the write
                // form one step and the vault cannot be locked between them. A refusal and a
                // failed write both come back through the same error.
                auto written = security->with_access([&](security::Vault&) {
                    return write_file(path, kestrovan_vault::as_bytes(contents));
                });
                if (!written) return support::fail(written.error());
                return Value(true);
            };
            co_return co_await dispatch::blocking(*context.runtime, code::write_failed,
                                                  std::move(job));
        });

    dispatcher.add_async(
        "import_library_file", [context](platform::Call& call) -> asio::awaitable<Reply> {
            const std::string window = call.window;
            auto security = context.security();
            auto checked = co_await context.runtime->blocking([&] { return access(*security); });
            if (!checked) co_return support::fail(checked.error());
            const dialogs::Request request{false, "JSON", "json", "", "Import from File"};
            auto chosen = co_await context.ask(window, request);
            if (!chosen) co_return support::fail(code::read_failed);
            // Null stands for no file chosen, which the page can tell apart from an imported text,
            // even an empty one.
            if (!*chosen) co_return Value(nullptr);
            const std::filesystem::path path = **chosen;
            if (!path.is_absolute()) co_return support::fail(code::read_failed);
            auto job = [&]() -> Reply {
                // Opening comes before the second access test, so an unopenable file is reported
                // as a read failure even when access has been withdrawn. The descriptor then moves
                // into read_file, which owns and closes it.
                auto file = support::open_regular_file(path);
                if (!file) return support::fail(code::read_failed);
                // Checked again after the dialog; the read itself runs outside the security
                // lock, so a slow disk never stalls vault work.
                if (auto allowed = access(*security); !allowed)
                    return support::fail(allowed.error());
                auto text = read_file(std::move(file));
                if (!text) return support::fail(std::move(text).error());
                return Value(std::move(*text));
            };
            co_return co_await dispatch::blocking(*context.runtime, code::read_failed,
                                                  std::move(job));
        });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    register_commands(dispatcher,
                      Context{&app.runtime(), security::lookup(app), dialogs::native(app)});
}

}  // namespace kestrovan::library_files
