// The security state around the vault as the application uses it: set-up, the
// vault-access guard and the security commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/vault/device.hpp"
#include "security/state.hpp"

namespace kestrovan::security {

// The "vault" folder inside the application data folder.
support::Result<std::filesystem::path> vault_directory(App& app);

// The device key store for this application: the Secret Service when one answers,
// otherwise none (the vault then keeps its device key in "device.key").
std::unique_ptr<kestrovan_vault::device::DeviceKeyStore> device_store(std::string_view identifier);

// The vault-access guard (see Security::with_access).
template <class F>
detail::guard_result_t<std::invoke_result_t<F, Vault&>> with_access(App& app, F&& work) {
    return app.state<Security>().with_access(std::forward<F>(work));
}

// The gate (see Security::gated): for the main thread, which must never wait for the
// security lock.
template <class F>
detail::guard_result_t<std::invoke_result_t<F>> gated(App& app, F&& work) {
    return app.state<Security>().gated(std::forward<F>(work));
}

// Whether the guard would let work through now.
bool unlocked(App& app);

// The application's security state, found at call time (see StateLookup).
StateLookup lookup(App& app);

// The security commands, on the state `state` finds at call time.
void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime,
                       StateLookup state);
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::security
