/*
 * Carries out the vault commands: status, lock, unlock, password change, reopening after a
 * failure, showing the data folder and ending a failed instance. Commands that change the vault
 * work inside security.locked and follow one order: test, change, raise the generation, run the
 * follow-up hooks, then publish the state that becomes the reply. The raised generation voids a
 * Touch ID attempt in progress. Status and closing use the gate instead of the lock, so they do
 * not wait behind a slow key derivation.
 */
#include "security/commands.hpp"

#include "device_keys/identity.hpp"
#include "security/data_folder.hpp"

namespace kestrovan::security {

// Accepts an empty function, so optional hooks can be passed without a test. Exceptions end here:
// the change has already happened, and a throwing hook must not turn its reply into a failure.
void quietly(const std::function<void()>& step) {
    if (!step) return;
    try {
        step();
    } catch (...) {
    }
}

asio::awaitable<Reply> ready(Reply reply) {
    co_return reply;
}

// Enrolling, reading and removing an item must all use this same name, or an item stored under one
// would not be found by the others.
std::string biometric_service(std::string_view identifier) {
    return device_keys::application_identity(identifier) + ".vault-biometric";
}

Reply security_status(Security& security) {
    // From the gate: the main thread never waits behind a key derivation.
    auto status = security.current_status();
    if (!status) return support::fail(std::move(status).error());
    return status->to_json();
}

Reply security_lock(Security& security) {
    const auto& environment = security.environment();
    return security.locked([&](Inner& inner) -> Reply {
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        // Locking is not subject to the throttle test that the password commands make. If it
        // fails, the generation stays and no dependent work is stopped.
        if (auto locked = (*vault)->lock(); !locked) return support::fail(locked.error());
        ++inner.generation;
        // Gated work (a session about to start) now sees the vault locked, then what
        // already runs is stopped.
        security.settle(inner);
        quietly(environment.clear_pending_keys);
        quietly(environment.stop_dependent_work);
        return inner.publish(environment).to_json();
    });
}

Reply security_unlock(Security& security, const support::SecretString& password) {
    const auto& environment = security.environment();
    return security.locked([&](Inner& inner) -> Reply {
        // The throttle is asked before the vault, so a refused attempt never reaches the password
        // check.
        if (auto allowed = inner.throttle(); !allowed) return support::fail(allowed.error());
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        if (auto unlocked = (*vault)->unlock(password.view()); !unlocked)
            return support::fail(unlocked.error());
        ++inner.generation;
        quietly(environment.clear_pending_keys);
        return inner.publish(environment).to_json();
    });
}

Reply security_set_password(Security& security, const support::SecretString& current,
                            const std::optional<support::SecretString>& password) {
    const auto& environment = security.environment();
    return security.locked([&](Inner& inner) -> Reply {
        if (auto allowed = inner.throttle(); !allowed) return support::fail(allowed.error());
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        // Taken as a copy before the password changes, because re-keying drops the reference from
        // the vault.
        auto old_reference = (*vault)->biometric();
        // Left empty when no new password was given, which is how removal reaches the vault.
        // Otherwise it is a view into `password`, which outlives the call.
        std::optional<std::string_view> next;
        if (password) next = password->view();
        if (auto changed = (*vault)->set_password(current.view(), next); !changed)
            return support::fail(changed.error());
        ++inner.generation;
        quietly(environment.clear_pending_keys);
        // The re-keyed vault no longer names the Touch ID item; its key is stale.
        if (old_reference && environment.biometrics)
            quietly([&] {
                (void)environment.biometrics->remove(biometric_service(environment.identifier),
                                                     *old_reference);
            });
        return inner.publish(environment).to_json();
    });
}

Reply security_retry(Security& security) {
    const auto& environment = security.environment();
    // The folder is worked out before the lock is taken. A missing hook and a failing one give the
    // same refusal.
    auto folder = environment.vault_directory
                      ? environment.vault_directory()
                      : support::Result<std::filesystem::path>(support::fail(code::unavailable));
    if (!folder) return support::fail(code::unavailable);
    return security.locked([&](Inner& inner) -> Reply {
        if (auto allowed = inner.throttle(); !allowed) return support::fail(allowed.error());
        // A string in the vault state is the error of a failed open. When a vault is already
        // there, nothing is reopened and the call just publishes the current state.
        if (std::holds_alternative<std::string>(inner.vault_state)) {
            auto store = environment.device_store ? environment.device_store() : nullptr;
            // A new failure is stored as the state in place of the old error and is published, not
            // returned as this command's error.
            auto vault =
                Vault::open_with_device_store(*folder, std::move(store), environment.open_options);
            if (vault)
                inner.vault_state = std::move(vault).value();
            else
                inner.vault_state = std::move(vault).error();
            // Counted for either outcome, since the stored state was replaced in both.
            ++inner.generation;
        }
        return inner.publish(environment).to_json();
    });
}

Reply security_show_data_folder(const Environment& environment) {
    if (!environment.vault_directory) return support::fail(code::unavailable);
    auto folder = environment.vault_directory();
    if (!folder) return support::fail(code::unavailable);
    // The vault folder itself may not exist yet, so the closest folder that does is shown.
    auto existing = nearest_existing_folder(*folder);
    if (!existing) return support::fail(code::unavailable);
    // A hook supplied by the environment takes precedence over the built-in file manager call.
    auto reveal = environment.reveal_folder ? environment.reveal_folder : reveal_in_file_manager;
    if (auto shown = reveal(*existing); !shown) return support::fail(code::unavailable);
    return nlohmann::ordered_json(nullptr);
}

// Refuses unless it can establish both that the vault did not open and that no session is live. A
// session count that cannot be obtained is a refusal, not a zero.
Reply security_close_failed_instance(Security& security) {
    const auto& environment = security.environment();
    // From the gate, without waiting for the security lock: a retry that opens the vault
    // meanwhile leaves nothing behind when this instance then ends.
    auto opened = security.vault_opened();
    if (!opened) return support::fail(std::move(opened).error());
    if (*opened) return support::fail(code::already_open);
    if (!environment.live_sessions) return support::fail(code::unavailable);
    auto live = environment.live_sessions();
    if (!live) return support::fail(code::unavailable);
    if (*live > 0) return support::fail(code::already_open);
    // The request to end is optional: without the hook the reply is still null.
    if (environment.exit_application) environment.exit_application();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kestrovan::security
