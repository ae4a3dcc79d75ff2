/*
 * Connects the security state to the running application by filling an Environment with callbacks
 * and registering a Security built from it. The callbacks look up the session, check and agent
 * states only when called, so those need not exist at set-up, but the App must outlive the
 * Security state.
 */
#include "startup/security_setup.hpp"

#include "authorizations/authorizations.hpp"
#include "biometrics/biometrics.hpp"
#include "codex/automation/automation.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "security/data_folder.hpp"
#include "security/security.hpp"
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
        (void)app.emit(event, payload);
    };
    environment.biometrics = biometrics::system_biometrics();
    environment.vault_directory = [&app] { return vault_directory(app); };
    // Captures its own copy of the identifier, so the callback does not depend on the Environment,
    // which is handed on to Security.
    environment.device_store = [identifier = environment.identifier] {
        return device_store(identifier);
    };
    // Picked keys, then agent operations, checks and sessions: the lock order.
    environment.clear_pending_keys = [&app] { authorizations::clear_pending(app, std::nullopt); };
    // Agent operations are cancelled before the sessions they may be using are paused; keep this
    // order.
    environment.stop_dependent_work = [&app] {
        codex::automation::cancel_pending(app);
        app.state<wireguard::Checks>().cancel_all();
        app.state<Backend>().pause_for_lock();
    };
    environment.live_sessions = [&app] { return app.state<Backend>().live_count(); };
    environment.reveal_folder = reveal_in_file_manager;
    // Quitting is posted rather than called directly, so the shell is not shut down from within
    // the security code that asks for it.
    environment.exit_application = [&app] {
        platform::Application::post([&app] { app.shell().quit(); });
    };
    return environment;
}

}  // namespace

void setup(App& app) {
    app.manage(std::make_shared<Security>(application_environment(app)));
}

}  // namespace kestrovan::security
