/*
 * Opens the vault and keeps two views of it: the Inner fields behind the security lock, and the
 * gate, a small copy behind its own mutex. Steps run through Security::locked change Inner, and
 * the gate is settled from it before the lock is released. Quick questions such as unlocked,
 * current_status and vault_opened read the gate alone, so they do not wait for a key derivation. A
 * vault that fails to open is kept as an error string in the same variant.
 */
#include "security/state.hpp"

#include "kestrovan/support/delays.hpp"

namespace kestrovan::security {

void emit_quietly(const Environment& environment, const std::string& event,
                  const nlohmann::ordered_json& payload) {
    if (!environment.emit) return;
    // publish runs under the security lock, where an exception leaving the step would make the
    // state unusable for good; a failed send must therefore end here.
    try {
        environment.emit(event, payload);
    } catch (...) {
    }
}

std::variant<std::string, Vault> open_vault(const Environment& environment) {
    auto folder = environment.vault_directory
                      ? environment.vault_directory()
                      : support::Result<std::filesystem::path>(support::fail(code::unavailable));
    if (!folder) return std::string(code::unavailable);
    auto store = environment.device_store ? environment.device_store() : nullptr;
    auto vault = Vault::open_with_device_store(*folder, std::move(store), environment.open_options);
    if (!vault) return std::move(vault).error();
    return std::move(vault).value();
}

support::Result<Vault*> Inner::vault() {
    // The pointer leads into vault_state, so it is valid only until that variant is assigned again
    // and must not outlive the lock.
    if (auto* open = std::get_if<Vault>(&vault_state)) return open;
    return support::fail(std::get<std::string>(vault_state));
}

support::Status Inner::throttle() {
    // With an unscaled delay, an attempt at 10.0 s moves the limit to 11.0 s; one at 10.4 s is
    // refused and leaves it there; one at exactly 11.0 s passes.
    if (Clock::now() < next_attempt) return support::fail(code::rate_limited);
    next_attempt = Clock::now() + support::scaled(std::chrono::seconds(1));
    return {};
}

Status Inner::status(const Environment& environment) const {
    Status out;
    out.revision = revision;
    if (const auto* error = std::get_if<std::string>(&vault_state)) {
        out.locked = true;
        out.error = *error;
    } else {
        const auto& open = std::get<Vault>(vault_state);
        out.locked = !open.is_unlocked();
        out.is_protected = open.protection() == kestrovan_vault::ProtectionKind::password;
        if (open.protection() == kestrovan_vault::ProtectionKind::system)
            out.key_store = "keyring";
        else if (open.protection() == kestrovan_vault::ProtectionKind::device)
            out.key_store = "file";
        out.biometric_enabled = open.biometric().has_value();
    }
    out.biometric_available = environment.biometrics && environment.biometrics->available();
    return out;
}

Status Inner::publish(const Environment& environment) {
    // Raised before the status is built, so the announced status already carries the new number.
    ++revision;
    auto out = status(environment);
    emit_quietly(environment, manifest::events::kSecurityState, out.to_json());
    return out;
}

Security::Security(Environment environment) : environment_(std::move(environment)) {
    inner_.vault_state = open_vault(environment_);
    inner_.next_attempt = Clock::now();
    // A fresh Gate has no refusal and would let work through, so it must be settled before the
    // constructor ends.
    settle_gate();
}

bool Security::unlocked() {
    return gated([] {}).has_value();
}

support::Result<std::uint64_t> Security::open_generation() {
    // The gate's mutex is already held here and is not recursive, so the field is read directly.
    return gated([this] { return gate_.generation; });
}

support::Result<Status> Security::current_status() {
    Status out;
    {
        std::lock_guard guard(gate_mutex_);
        if (!gate_.usable) return support::fail(code::unavailable);
        out = gate_.status;
    }
    // Asked after the gate's mutex is released, so a slow biometrics check holds up no gated work.
    out.biometric_available = environment_.biometrics && environment_.biometrics->available();
    return out;
}

support::Result<bool> Security::vault_opened() {
    std::lock_guard guard(gate_mutex_);
    if (!gate_.usable) return support::fail(code::unavailable);
    return gate_.opened;
}

void Security::settle(const Inner& inner) {
    // Built completely before the gate's mutex is taken, which is then held only for the move. The
    // refusals follow the same order as in with_access; the two must stay in step.
    Gate next;
    try {
        next.generation = inner.generation;
        next.status = inner.status(environment_);
        if (const auto* error = std::get_if<std::string>(&inner.vault_state)) {
            next.refusal = *error;
        } else {
            const auto& open = std::get<Vault>(inner.vault_state);
            next.opened = true;
            if (!open.is_unlocked())
                next.refusal = code::locked;
            else if (open.has_pending_restore())
                next.refusal = code::backup_pending;
        }
    } catch (...) {
        next.usable = false;
    }
    std::lock_guard guard(gate_mutex_);
    gate_ = std::move(next);
}

void Security::settle_gate() {
    // After a step has thrown, inner_ may be half changed, so it is not read again; the gate is
    // just closed.
    if (unusable_) {
        std::lock_guard guard(gate_mutex_);
        gate_.usable = false;
        return;
    }
    settle(inner_);
}

void Security::announce(const char* event) {
    emit_quietly(environment_, event, nullptr);
}

}  // namespace kestrovan::security
