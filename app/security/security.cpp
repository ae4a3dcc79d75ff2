/*
 * Connects the application to its security state and registers the commands that work on it. An
 * asynchronous command reads its arguments, if it has any, looks up the state, and packs both into
 * a closure for the blocking pool; the biometric unlock gets the pool itself instead. The two
 * synchronous commands answer directly from the state. The state is looked up inside each handler,
 * so registration may come before the state exists.
 */
#include "security/security.hpp"

#include "device_keys/identity.hpp"
#include "device_keys/system_device_keys.hpp"
#include "security/commands.hpp"

#include "arguments/security_set_biometrics.hpp"
#include "arguments/security_set_password.hpp"
#include "arguments/security_unlock.hpp"

namespace kestrovan::security {

support::Result<std::filesystem::path> vault_directory(App& app) {
    auto data = app.shell().app_data_dir();
    // The reason for the missing data folder is dropped; callers see only the unavailable code.
    if (!data) return support::fail(code::unavailable);
    return *data / "vault";
}

std::unique_ptr<kestrovan_vault::device::DeviceKeyStore> device_store(std::string_view identifier) {
    // Asked anew on every call; a null store is a valid answer that the caller must expect.
    if (!device_keys::secret_service_answers()) return nullptr;
    return std::make_unique<device_keys::SystemDeviceKeys>(device_keys::device_service(identifier));
}

// Reads the gate and so does not wait for the security lock. The answer can be out of date once it
// is returned: work that must not overlap a locking has to run inside gated or with_access.
bool unlocked(App& app) {
    return app.state<Security>().unlocked();
}

StateLookup lookup(App& app) {
    // Captures the App by reference, so the App must outlive every handler that holds this lookup.
    return [&app] { return app.shared_state<Security>(); };
}

void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime,
                       StateLookup state) {
    using support::SecretString;
    // The handlers copy this pointer, so the runtime must outlive the dispatcher's use of them.
    auto* pool = &runtime;

    dispatcher.add_sync("security_status",
                        [state](platform::Call&) -> Reply { return security_status(*state()); });
    dispatcher.add_sync("security_close_failed_instance", [state](platform::Call&) -> Reply {
        return security_close_failed_instance(*state());
    });

    // The asynchronous bodies are plain functions that hand a finished closure to the
    // blocking pool (see blocking_work).
    dispatcher.add_async("security_unlock", [state, pool](platform::Call& call) {
        auto args = arguments::SecurityUnlock::read(call);
        // Bad arguments are answered at once, before the state is looked up or the pool is used.
        if (!args) return ready(support::fail(std::move(args).error()));
        auto security = state();
        // The closure may run after this handler has returned, so it owns all it needs: the shared
        // pointer keeps the state alive and the password is moved in instead of being referenced
        // in args.
        auto work = [security, password = std::move(args->password)] {
            return security_unlock(*security, password);
        };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_set_password", [state, pool](platform::Call& call) {
        auto args = arguments::SecuritySetPassword::read(call);
        if (!args) return ready(support::fail(std::move(args).error()));
        auto security = state();
        auto work = [security, current = std::move(args->current),
                     password = std::move(args->password)] {
            return security_set_password(*security, current, password);
        };
        return blocking_work(*pool, std::move(work));
    });
    // Locking waits for the security lock, which an unlock holds across key derivation.
    dispatcher.add_async("security_lock", [state, pool](platform::Call&) {
        auto security = state();
        auto work = [security] { return security_lock(*security); };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_retry", [state, pool](platform::Call&) {
        auto security = state();
        auto work = [security] { return security_retry(*security); };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_show_data_folder", [state, pool](platform::Call&) {
        auto security = state();
        // Only the environment is passed on. It goes to the pool because showing a folder waits
        // for the opener to end.
        auto work = [security] { return security_show_data_folder(security->environment()); };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_set_biometrics", [state, pool](platform::Call& call) {
        auto args = arguments::SecuritySetBiometrics::read(call);
        if (!args) return ready(support::fail(std::move(args).error()));
        auto security = state();
        auto work = [security, current = std::move(args->current), enabled = args->enabled] {
            return security_set_biometrics(*security, current, enabled);
        };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_unlock_biometric", [state, pool](platform::Call&) {
        auto security = state();
        // The state stays registered for the life of the process.
        return security_unlock_biometric(*security, *pool);
    });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    register_commands(dispatcher, app.runtime(), lookup(app));
}

}  // namespace kestrovan::security
