#include "security/security.hpp"

#include "authorizations/authorizations.hpp"
#include "biometrics/biometrics.hpp"
#include "codex/automation.hpp"
#include "device_keys/identity.hpp"
#include "device_keys/system_device_keys.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "security/commands.hpp"
#include "security/data_folder.hpp"
#include "sessions/registry.hpp"
#include "wireguard/checks.hpp"

namespace kestrovan::security {

namespace {

std::string application_identifier() {
    if (auto context = manifest::build_context()) return context->identifier;
    return "com.orlenz.kestrovan";
}

Environment application_environment(App& app) {
    Environment environment;
    environment.identifier = application_identifier();
    environment.emit = [&app](const std::string& event, const nlohmann::ordered_json& payload) {
        app.emit(event, payload);
    };
    environment.biometrics = biometrics::system_biometrics();
    environment.vault_directory = [&app] { return vault_directory(app); };
    environment.device_store = [identifier = environment.identifier] {
        return device_store(identifier);
    };
    // Picked keys, then agent operations, checks and sessions: the lock order.
    environment.clear_pending_keys = [&app] { authorizations::clear_pending(app, std::nullopt); };
    environment.stop_dependent_work = [&app] {
        codex::automation::cancel_pending(app);
        if (auto checks = app.try_state<wireguard::Checks>()) checks->cancel_all();
        if (auto backend = app.try_state<Backend>()) backend->pause_for_lock();
    };
    environment.live_sessions = [&app]() -> support::Result<std::size_t> {
        auto backend = app.try_state<Backend>();
        if (!backend) return std::size_t{0};
        return backend->live_count();
    };
    environment.reveal_folder = reveal_in_file_manager;
    environment.exit_application = [&app] {
        platform::Application::post([&app] { app.shell().quit(); });
    };
    return environment;
}

}  // namespace

support::Result<std::filesystem::path> vault_directory(App& app) {
    auto data = app.shell().app_data_dir();
    if (!data) return support::fail(code::unavailable);
    return *data / "vault";
}

std::unique_ptr<kestrovan_vault::device::DeviceKeyStore> device_store(std::string_view identifier) {
    if (!device_keys::secret_service_answers()) return nullptr;
    return std::make_unique<device_keys::SystemDeviceKeys>(device_keys::device_service(identifier));
}

void setup(App& app) {
    app.manage(std::make_shared<Security>(application_environment(app)));
}

bool unlocked(App& app) {
    auto security = app.try_state<Security>();
    return security && security->unlocked();
}

void register_commands(dispatch::Dispatcher& dispatcher, support::Runtime& runtime,
                       StateLookup state) {
    using dispatch::Key;
    using support::SecretString;
    auto* pool = &runtime;

    dispatcher.add_sync("security_status", [state](platform::Call&) -> Reply {
        auto security = state();
        if (!security) return support::fail(code::unavailable);
        return security_status(*security);
    });
    dispatcher.add_sync("security_lock", [state](platform::Call&) -> Reply {
        auto security = state();
        if (!security) return support::fail(code::unavailable);
        return security_lock(*security);
    });
    dispatcher.add_sync("security_close_failed_instance", [state](platform::Call&) -> Reply {
        auto security = state();
        if (!security) return support::fail(code::unavailable);
        return security_close_failed_instance(*security);
    });

    // The asynchronous bodies are plain functions that hand a finished closure to the
    // blocking pool (see blocking_work).
    dispatcher.add_async("security_unlock", [state, pool](platform::Call& call) {
        auto args = dispatch::read(call, Key<SecretString>{"password"});
        if (!args) return ready(support::fail(std::move(args).error()));
        auto security = state();
        if (!security) return ready(support::fail(code::unavailable));
        auto work = [security, password = std::get<0>(std::move(*args))] {
            return security_unlock(*security, password);
        };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_set_password", [state, pool](platform::Call& call) {
        auto args = dispatch::read(call, Key<SecretString>{"current"},
                                   Key<std::optional<SecretString>>{"password"});
        if (!args) return ready(support::fail(std::move(args).error()));
        auto security = state();
        if (!security) return ready(support::fail(code::unavailable));
        auto work = [security, current = std::get<0>(std::move(*args)),
                     password = std::get<1>(std::move(*args))] {
            return security_set_password(*security, current, password);
        };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_retry", [state, pool](platform::Call&) {
        auto security = state();
        if (!security) return ready(support::fail(code::unavailable));
        auto work = [security] { return security_retry(*security); };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_show_data_folder", [state, pool](platform::Call&) {
        auto security = state();
        if (!security) return ready(support::fail(code::unavailable));
        auto work = [security] { return security_show_data_folder(security->environment()); };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_set_biometrics", [state, pool](platform::Call& call) {
        auto args = dispatch::read(call, Key<SecretString>{"current"}, Key<bool>{"enabled"});
        if (!args) return ready(support::fail(std::move(args).error()));
        auto security = state();
        if (!security) return ready(support::fail(code::unavailable));
        auto work = [security, current = std::get<0>(std::move(*args)),
                     enabled = std::get<1>(*args)] {
            return security_set_biometrics(*security, current, enabled);
        };
        return blocking_work(*pool, std::move(work));
    });
    dispatcher.add_async("security_unlock_biometric", [state, pool](platform::Call&) {
        auto security = state();
        if (!security) return ready(support::fail(code::unavailable));
        // The state stays registered for the life of the process.
        return security_unlock_biometric(*security, *pool);
    });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    register_commands(dispatcher, app.runtime(), [&app] { return app.try_state<Security>(); });
}

}  // namespace kestrovan::security
