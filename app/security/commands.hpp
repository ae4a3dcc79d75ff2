// The bodies of the security commands. None passes the guard: each takes the security
// lock itself and tests the vault state in its own order.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/runtime.hpp"
#include "kestrovan/support/secret.hpp"
#include "security/state.hpp"

namespace kestrovan::security {

using Reply = support::Result<nlohmann::ordered_json>;

// Inside the call.
Reply security_status(Security& security);
Reply security_lock(Security& security);
// Asks the application to end when the vault failed to open and no session is live.
Reply security_close_failed_instance(Security& security);

// Blocking work of the asynchronous commands (key derivation, files, the key store).
Reply security_unlock(Security& security, const support::SecretString& password);
// No new password removes the master password.
Reply security_set_password(Security& security, const support::SecretString& current,
                            const std::optional<support::SecretString>& password);
Reply security_retry(Security& security);
Reply security_show_data_folder(const Environment& environment);
Reply security_set_biometrics(Security& security, const support::SecretString& current,
                              bool enabled);

// Touch ID unlock: checks under the lock, the system's prompt on the blocking pool with
// no lock held, then the unlock under the lock again if nothing changed meanwhile.
asio::awaitable<Reply> security_unlock_biometric(Security& security, support::Runtime& runtime);

// The service of the Touch ID items: the application identity and ".vault-biometric".
std::string biometric_service(std::string_view identifier);

// Runs `work` on the blocking pool; a job that ends without an answer (it threw) gives
// "vault-unavailable". Not a coroutine itself: g++ 12 mishandles lambda captures moved out
// of coroutine locals, so closures are built in plain functions and handed over by value.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking_work(support::Runtime& runtime, F work) {
    using R = std::invoke_result_t<F>;
    auto guarded = [work = std::move(work)]() mutable -> R {
        try {
            return work();
        } catch (...) {
            return R(support::fail(code::unavailable));
        }
    };
    return runtime.blocking(std::move(guarded));
}

// Work that follows a change and must not undo it by failing.
void quietly(const std::function<void()>& step);

// An answer that is ready at once, for the asynchronous commands' early refusals.
asio::awaitable<Reply> ready(Reply reply);

}  // namespace kestrovan::security
