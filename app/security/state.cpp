#include "security/state.hpp"

#include "kestrovan/support/delays.hpp"

namespace kestrovan::security {

void emit_quietly(const Environment& environment, const std::string& event,
                  const nlohmann::ordered_json& payload) {
    if (!environment.emit) return;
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
    if (auto* open = std::get_if<Vault>(&vault_state)) return open;
    return support::fail(std::get<std::string>(vault_state));
}

support::Status Inner::throttle() {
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
        out.biometric_enabled = open.biometric().has_value();
    }
    out.biometric_available = environment.biometrics && environment.biometrics->available();
    return out;
}

Status Inner::publish(const Environment& environment) {
    ++revision;
    auto out = status(environment);
    emit_quietly(environment, kStateEvent, out.to_json());
    return out;
}

Security::Security(Environment environment) : environment_(std::move(environment)) {
    inner_.vault_state = open_vault(environment_);
    inner_.next_attempt = Clock::now();
}

bool Security::unlocked() {
    auto passes = locked([](Inner& inner) -> support::Status {
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        if (!(*vault)->is_unlocked()) return support::fail(code::locked);
        if ((*vault)->has_pending_restore()) return support::fail(code::backup_pending);
        return {};
    });
    return passes.has_value();
}

void Security::announce(const char* event) {
    emit_quietly(environment_, event, nullptr);
}

}  // namespace kestrovan::security
