/*
 * Connects the page's commands to the profile library, the import and the connectivity check. A
 * library command reads its arguments, if it has any, looks up the security state and hands a job
 * to the blocking pool; the job enters the vault through with_access and its reply travels back
 * through the awaiting coroutine. A job owns what it uses, because it runs on another thread than
 * the call. Deleting and organizing announce the change only once the vault access has ended with
 * success.
 */
#include "wireguard/commands.hpp"

#include <algorithm>

#include "kestrovan/manifest/contract.hpp"
#include "security/security.hpp"
#include "wireguard/check.hpp"
#include "wireguard/import.hpp"
#include "wireguard/library.hpp"
#include "wireguard/profiles.hpp"

#include "arguments/wireguard_delete.hpp"
#include "arguments/wireguard_import.hpp"
#include "arguments/wireguard_organize.hpp"
#include "arguments/wireguard_save.hpp"

namespace kestrovan::wireguard {

namespace {
using support::fail;
using Json = nlohmann::ordered_json;
}  // namespace

// folders() and read() each parse the whole record; running both inside one access keeps a write
// from falling between them, so no summary names a folder list from another moment. The summaries
// are built in there too, so the profiles with their keys are gone before the reply is formed.
Reply wireguard_profiles(security::Security& security) {
    auto library = security.with_access([](Vault& vault) -> Result<Library> {
        auto stored_folders = folders(vault);
        if (!stored_folders) return fail(std::move(stored_folders).error());
        auto profiles = read(vault);
        if (!profiles) return fail(std::move(profiles).error());
        Library out{std::move(*stored_folders), {}};
        out.profiles.reserve(profiles->size());
        for (const auto& profile : *profiles) out.profiles.push_back(summarise(profile));
        return out;
    });
    if (!library) return fail(std::move(library).error());
    return to_json(*library);
}

dispatch::DetailedReply wireguard_save(security::Security& security,
                                       const std::optional<std::string>& id,
                                       const std::string& name,
                                       const std::optional<std::string>& folder_id,
                                       support::SecretString config) {
    // The text is moved on, so this layer leaves no second copy of the keys.
    auto saved = save(security, id, name, folder_id, std::move(config));
    if (!saved) return fail(std::move(saved).error());
    return Json(*saved);
}

Reply wireguard_delete(security::Security& security, const std::string& id) {
    // Reading, erasing and writing share one access: with two, a profile saved in between would be
    // lost when the older list is written back. The folders survive because write() keeps them.
    auto removed = security.with_access([&](Vault& vault) -> Status {
        auto profiles = read(vault);
        if (!profiles) return fail(std::move(profiles).error());
        std::erase_if(*profiles, [&](const Profile& profile) { return profile.id == id; });
        return write(vault, *profiles);
    });
    if (!removed) return fail(std::move(removed).error());
    // Sent after with_access has returned, so a page that reloads on the event finds the new
    // record and does not wait for this command's lock.
    security::emit_quietly(security.environment(), manifest::events::kWireguardProfilesChanged,
                           nullptr);
    return Json(nullptr);
}

Reply wireguard_organize(security::Security& security, const OrganizeAction& action) {
    auto organized = security.with_access([&](Vault& vault) { return organize(vault, action); });
    if (!organized) return fail(std::move(organized).error());
    security::emit_quietly(security.environment(), manifest::events::kWireguardProfilesChanged,
                           nullptr);
    return Json(nullptr);
}

// Every command here reads or writes the vault under the security lock, which unlocking and
// password changes hold across key derivations: they run on the blocking pool, so the main
// thread never waits for it.
void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime_ref,
                       security::StateLookup security) {
    // A pointer, because [=] on the reference itself would copy the Runtime into each handler. The
    // runtime must outlive the registered commands.
    auto* runtime = &runtime_ref;
    constexpr const char* kFailed = security::code::unavailable;

    dispatcher.add_async("wireguard_profiles", [=](platform::Call&) -> asio::awaitable<Reply> {
        // Looked up at each call, not at registration; the job then keeps its own copy of the
        // handle.
        auto state = security();
        auto job = [state] { return wireguard_profiles(*state); };
        co_return co_await dispatch::blocking(*runtime, kFailed, std::move(job));
    });

    dispatcher.add_detailed("wireguard_save",
                            [=](platform::Call& call) -> asio::awaitable<dispatch::DetailedReply> {
                                auto args = arguments::WireguardSave::read(call);
                                if (!args) co_return fail(std::move(args).error());
                                // Mutable because the job moves the configuration out of its
                                // captured arguments; it can therefore run only once.
                                auto job = [state = security(), args = std::move(*args)]() mutable {
                                    return wireguard_save(*state, args.id, args.name,
                                                          args.folder_id, std::move(args.config));
                                };
                                co_return co_await dispatch::blocking<dispatch::DetailedReply>(
                                    *runtime, kFailed, std::move(job));
                            });

    dispatcher.add_async("wireguard_delete", [=](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::WireguardDelete::read(call);
        if (!args) co_return fail(std::move(args).error());
        auto state = security();
        // Takes just the id out of `args`; the job needs nothing else of the call.
        auto job = [state, id = std::move(args->id)] { return wireguard_delete(*state, id); };
        co_return co_await dispatch::blocking(*runtime, kFailed, std::move(job));
    });

    dispatcher.add_async("wireguard_organize", [=](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::WireguardOrganize::read(call);
        if (!args) co_return fail(std::move(args).error());
        auto state = security();
        auto job = [state, action = std::move(args->action)] {
            return wireguard_organize(*state, action);
        };
        co_return co_await dispatch::blocking(*runtime, kFailed, std::move(job));
    });
}

void register_import(dispatch::Dispatcher& dispatcher, security::StateLookup security,
                     support::Runtime& runtime, files::ChooseFile choose) {
    // Not sent to the pool as a whole: the coroutine waits for the dialog itself, and
    // wireguard_import uses the pool only for its vault and file work. `runtime` and `choose`
    // reach it by reference, so the runtime and this handler must live until the command ends.
    dispatcher.add_detailed(
        "wireguard_import",
        [=, &runtime](platform::Call& call) -> asio::awaitable<dispatch::DetailedReply> {
            auto args = arguments::WireguardImport::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto state = security();
            // The window, name and folder are locals of this coroutine because wireguard_import
            // takes references and is suspended while the dialog is open.
            const std::string window = call.window;
            auto [name, folder_id] = std::move(*args);
            co_return co_await wireguard_import(*state, runtime, choose, window, name, folder_id);
        });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    auto security = security::lookup(app);
    wireguard::register_commands(dispatcher, app.runtime(), security);
    register_import(dispatcher, security, app.runtime(), import_dialog(app));

    CheckServices checks;
    checks.security = security;
    // The application's own table, not a new one: a cancel reaches a check only when both use the
    // same Checks.
    checks.checks = app.shared_state<Checks>();
    // Holds the application by reference and asks at the time of the call, so a window closed
    // during a check is seen as gone.
    checks.window_open = [&app](const std::string& label) { return app.shell().has_window(label); };
    checks.runtime = &app.runtime();
    register_checks(dispatcher, std::move(checks));
}

}  // namespace kestrovan::wireguard
