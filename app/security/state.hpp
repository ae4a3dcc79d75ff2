// The security state: the one open vault of the process (or why it did not open), the
// unlock throttle and the counters, behind the security lock; and the vault-access guard
// through which every command that needs secrets reaches the vault.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "biometrics/biometrics.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/vault/vault.hpp"
#include "security/status.hpp"

namespace kestrovan::security {

using Clock = std::chrono::steady_clock;
using kestrovan_vault::Vault;

namespace code {
inline constexpr const char* unavailable = manifest::rejections::kVaultUnavailable;
inline constexpr const char* locked = manifest::rejections::kVaultLocked;
inline constexpr const char* backup_pending = manifest::rejections::kBackupPending;
inline constexpr const char* rate_limited = manifest::rejections::kVaultRateLimited;
inline constexpr const char* already_open = manifest::rejections::kVaultAlreadyOpen;
}  // namespace code

// What the security state needs of the rest of the application. The application fills it
// from its shell and managed states; tests fill it with their own recorders.
struct Environment {
    std::string identifier;  // the manifest's application identifier
    // Sends an event to every window.
    std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;
    std::shared_ptr<biometrics::Biometrics> biometrics;
    // The vault folder, or "vault-unavailable" when no data folder can be named.
    std::function<support::Result<std::filesystem::path>()> vault_directory;
    // A device key store, or none when the system offers no key store.
    std::function<std::unique_ptr<kestrovan_vault::device::DeviceKeyStore>()> device_store;
    kestrovan_vault::OpenOptions open_options;
    // Drops the picked, unsaved key files of every window (called with the lock held).
    std::function<void()> clear_pending_keys;
    // Stops what must not go on behind a locked vault: pending agent operations,
    // connectivity checks, agent shares and unconnected sessions (lock held).
    std::function<void()> stop_dependent_work;
    // The number of live sessions, or an error when the registry is unusable.
    std::function<support::Result<std::size_t>()> live_sessions;
    // Shows a folder in the file manager and waits for the opener.
    std::function<support::Status(const std::filesystem::path&)> reveal_folder;
    // Ends the application with exit status 0.
    std::function<void()> exit_application;
};

// Opens the vault of the environment's folder: the open vault or the opening error.
std::variant<std::string, Vault> open_vault(const Environment& environment);

// The fields behind the security lock; every member is used with the lock held.
class Inner {
  public:
    // The open vault whatever its lock state, or a copy of the opening error.
    support::Result<Vault*> vault();
    // Lets one unlock-type attempt through per second; a refused attempt does not move
    // the next allowed moment.
    support::Status throttle();
    // The status now, without publishing it.
    Status status(const Environment& environment) const;
    // Raises the revision and announces the new status to every window.
    Status publish(const Environment& environment);

    std::variant<std::string, Vault> vault_state;
    Clock::time_point next_attempt = Clock::now();
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;  // moves with every lock, unlock and protection change
};

namespace detail {
template <class R>
struct guard_result {
    using type = support::Result<R>;
};
template <>
struct guard_result<void> {
    using type = support::Status;
};
template <class T, class E>
struct guard_result<support::Result<T, E>> {
    using type = support::Result<T, E>;
};
template <class R>
using guard_result_t = typename guard_result<R>::type;
}  // namespace detail

class Security {
  public:
    // Opens the vault; an opening failure is kept as the vault state.
    explicit Security(Environment environment);
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    const Environment& environment() const { return environment_; }

    // Runs `step(inner)` under the security lock; `step` answers a support::Result.
    // An unusable lock gives "vault-unavailable"; an exception escaping `step` makes the
    // lock unusable for good and gives the same.
    template <class F>
    std::invoke_result_t<F, Inner&> locked(F&& step);

    // The vault-access guard: runs `work(vault)` on the open, unlocked vault without a
    // pending restore, holding the lock throughout, and answers its result; otherwise
    // "vault-unavailable", the opening error, "vault-locked" or "backup-pending". When the
    // work wrote the vault, "automatic-backup-needed" follows once the lock is released.
    template <class F>
    detail::guard_result_t<std::invoke_result_t<F, Vault&>> with_access(F&& work);

    // Whether the guard would let work through now (read from the gate; never waits).
    bool unlocked();

    // The gate: what the guard would answer now, for callers that must never wait for the
    // security lock, which unlocking and password changes hold across key derivations
    // (the main thread). It changes only inside `locked`, under a lock of its own that is
    // never held across slow work, so gated work does not overlap a change of the vault's
    // state. Runs `work()` under the gate's lock while the guard would let work through
    // (and, with `generation`, while the vault is still in that generation, else
    // "vault-locked"), or answers the refusal. `work` must not reach for the security lock.
    template <class F>
    detail::guard_result_t<std::invoke_result_t<F>> gated(
        F&& work, std::optional<std::uint64_t> generation = std::nullopt);
    // The vault's generation while the gate is open, or the refusal.
    support::Result<std::uint64_t> open_generation();
    // The status as of the last change (biometrics' availability as it is now);
    // "vault-unavailable" once the lock is unusable.
    support::Result<Status> current_status();
    // Whether the vault opened (whatever its lock state); "vault-unavailable" once the lock
    // is unusable.
    support::Result<bool> vault_opened();
    // Brings the gate up to date with `inner` before the step goes on (locking closes it
    // before it stops dependent work). Only inside `locked`.
    void settle(const Inner& inner);

  private:
    void announce(const char* event);
    void settle_gate();

    struct Gate {
        bool usable = true;
        std::optional<std::string> refusal;  // none: the guard lets work through
        std::uint64_t generation = 0;
        bool opened = false;
        Status status;
    };

    std::mutex mutex_;
    bool unusable_ = false;
    Environment environment_;
    Inner inner_;
    std::mutex gate_mutex_;  // after mutex_ when both are held; never held across slow work
    Gate gate_;
};

// The security state, found when a command runs rather than handed over at registration:
// the application makes it (opening the vault) in its set-up, after the commands are
// registered. Never answers null.
using StateLookup = std::function<std::shared_ptr<Security>()>;

// Sends an event; a failure to send is not the sender's concern.
void emit_quietly(const Environment& environment, const std::string& event,
                  const nlohmann::ordered_json& payload);

template <class F>
std::invoke_result_t<F, Inner&> Security::locked(F&& step) {
    using R = std::invoke_result_t<F, Inner&>;
    std::lock_guard guard(mutex_);
    if (unusable_) return R(support::fail(code::unavailable));
    // However the step ends, the gate follows what it changed before the lock is let go.
    struct Settle {
        Security& security;
        ~Settle() { security.settle_gate(); }
    } settle{*this};
    try {
        return step(inner_);
    } catch (...) {
        unusable_ = true;
        return R(support::fail(code::unavailable));
    }
}

template <class F>
detail::guard_result_t<std::invoke_result_t<F, Vault&>> Security::with_access(F&& work) {
    using R = std::invoke_result_t<F, Vault&>;
    using Out = detail::guard_result_t<R>;
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> after;
    Out out = locked([&](Inner& inner) -> Out {
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        Vault& open = **vault;
        if (!open.is_unlocked()) return support::fail(code::locked);
        if (open.has_pending_restore()) return support::fail(code::backup_pending);
        before = open.write_counter();
        // Read again however the work ends, a throw included.
        struct ReadAgain {
            Vault& vault;
            std::optional<std::uint64_t>& into;
            ~ReadAgain() { into = vault.write_counter(); }
        } read_again{open, after};
        if constexpr (std::is_void_v<R>) {
            work(open);
            return Out();
        } else {
            return Out(work(open));
        }
    });
    if (before && after && *before != *after) announce(manifest::events::kAutomaticBackupNeeded);
    return out;
}

template <class F>
detail::guard_result_t<std::invoke_result_t<F>> Security::gated(
    F&& work, std::optional<std::uint64_t> generation) {
    using R = std::invoke_result_t<F>;
    using Out = detail::guard_result_t<R>;
    std::lock_guard guard(gate_mutex_);
    if (!gate_.usable) return support::fail(code::unavailable);
    if (gate_.refusal) return support::fail(*gate_.refusal);
    if (generation && *generation != gate_.generation) return support::fail(code::locked);
    if constexpr (std::is_void_v<R>) {
        work();
        return Out();
    } else {
        return Out(work());
    }
}

}  // namespace kestrovan::security
