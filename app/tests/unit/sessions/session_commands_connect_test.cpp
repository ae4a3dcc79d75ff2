#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "codex/automation/agent_link.hpp"
#include "core/restarting.hpp"
#include "fixtures/session_page.hpp"
#include "kestrovan/support/uuid.hpp"
#include "sessions/connect.hpp"

namespace session_commands_connect_test {

using namespace kestrovan;
using Json = nlohmann::json;
using kestrovan::testing::SessionPage;
namespace fs = std::filesystem;
namespace event = kestrovan_ssh::event;

namespace {

// What the stand-in session task was started with.
struct Started {
    // Guards the options, which session tasks add on runtime threads while the test thread counts
    // them.
    std::mutex mutex;
    std::vector<kestrovan_ssh::ConnectOptions> options;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return options.size();
    }
};

// Stands in for the SSH session task: keeps its options, reports "connected" and runs
// until it is cancelled.
asio::awaitable<void> recorded_session(std::shared_ptr<Started> started,
                                       kestrovan_ssh::ConnectOptions options,
                                       kestrovan_ssh::SessionChannels channels) {
    {
        // The inner block ends the lock before the first co_await. The coroutine may resume on
        // another thread, and a std::mutex has to be released by the thread that locked it.
        std::lock_guard lock(started->mutex);
        started->options.push_back(std::move(options));
    }
    kestrovan_ssh::Event connected = event::Connected{};
    co_await channels.events.send(std::move(connected));
    // Holding the task here keeps the session live for as long as a test needs it; only
    // cancellation leads on to the Closed event.
    co_await channels.cancel.wait();
    kestrovan_ssh::Event closed = event::Closed{};
    co_await channels.events.send(std::move(closed));
}

// Gives each test its own folder, vault, registry and runtime. Members are destroyed in reverse
// order, so the services, which point at the runtime and capture the fixture, go before the
// runtime does.
class Connect : public ::testing::Test {
  protected:
    fs::path folder;
    support::Runtime runtime{2};
    Backend backend;
    SessionPage page;
    std::shared_ptr<security::Security> security;
    std::shared_ptr<Started> started = std::make_shared<Started>();
    sessions::ConnectServices services;
    bool window_open = true;

    void SetUp() override {
        // mkdtemp writes the generated name into its argument, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kestrovan-connect-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        security::Environment environment;
        environment.identifier = "com.orlenz.kestrovan";
        environment.emit = [](const std::string&, const nlohmann::ordered_json&) {};
        environment.vault_directory = [this]() -> support::Result<fs::path> {
            return folder / "vault";
        };
        // An empty pointer means there is no device key store, so the vault in the test folder
        // does not depend on one offered by the machine.
        environment.device_store = [] {
            return std::unique_ptr<kestrovan_vault::device::DeviceKeyStore>();
        };
        // A low derivation cost keeps the test that sets a password quick.
        environment.open_options.kdf_cost = kestrovan_vault::KdfCost{256, 1};
        security = std::make_shared<security::Security>(std::move(environment));

        services.backend = backend;
        services.runtime = &runtime;
        // Built from an empty argument; a request that names a codexOperationId is then answered
        // with "codex-disabled".
        services.agent = codex::automation::connection_check({});
        services.security = [this] { return security; };
        // Asked by label, so a test can close the window through window_open, and any label other
        // than "main" counts as missing.
        services.window_exists = [this](const std::string& label) {
            return window_open && label == "main";
        };
        services.data_folder = [this] { return std::optional<fs::path>(folder); };
        // The lambda owns its own share of the record, so a task that is still running does not
        // depend on the fixture member.
        services.session_task = [started = started](kestrovan_ssh::ConnectOptions options,
                                                    kestrovan_ssh::SessionChannels channels) {
            return recorded_session(started, std::move(options), std::move(channels));
        };
    }
    void TearDown() override {
        (void)backend.close_all();
        // The flag belongs to the whole process. Resetting it here covers a test that stopped
        // before its own reset, which would otherwise make later connections fail.
        lifecycle::RESTARTING = false;
        security.reset();
        fs::remove_all(folder);
    }

    // A valid password request that the tests alter. The spaces around the host are deliberate:
    // the SSH options must carry the trimmed name, while the target kept for the session and for
    // credential lookups has the text as given.
    static Json request() {
        return Json{{"host", " example.test "}, {"port", 22},       {"username", "ada"},
                    {"method", "password"},     {"password", "pw"}, {"keyPath", ""},
                    {"passphrase", ""},         {"cols", 80},       {"rows", 24}};
    }

    // Spawns connect on the runtime and blocks on the future. That wait keeps the locals captured
    // by reference alive until connect has given its answer.
    support::Result<std::string> run(Json value, const std::string& window = "main") {
        auto request = Request::from_json(value);
        EXPECT_TRUE(request) << request.error();
        auto channel = page.channel();
        std::promise<support::Result<std::string>> done;
        auto answer = done.get_future();
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto id = co_await sessions::connect(services, window, *request, channel);
                done.set_value(std::move(id));
            },
            asio::detached);
        return answer.get();
    }

    // The task records its options on a runtime thread, so this polls until there is a record and
    // then returns the latest one.
    kestrovan_ssh::ConnectOptions& last_options() {
        EXPECT_TRUE(kestrovan::testing::eventually([&] { return started->count() > 0; }));
        return started->options.back();
    }

    std::size_t entries() { return *backend.live_count(); }

    // Runs the field function inside Backend::with, where map.at throws for an unknown id. The
    // plain auto return type hands back a copy, not a reference into the map.
    template <class F>
    auto read(const std::string& id, F&& field) {
        return *backend.with([&](SessionMap& map) { return field(map.at(id)); });
    }
};

// Another form of authentication yields a marker text, so a wrong form shows up as a readable
// mismatch and not as a null dereference.
std::string password_of(const kestrovan_ssh::ConnectOptions& options) {
    auto* form = std::get_if<kestrovan_ssh::Authentication::Password>(&options.authentication.form);
    return form ? std::string(form->password.view()) : "<not a password>";
}

TEST_F(Connect, OpensASessionAndStartsItsTask) {
    auto value = request();
    value["codexTitle"] = "Production";
    value["workingDirectory"] = "/srv";
    auto id = run(value);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(support::is_uuid(*id));
    auto& options = last_options();
    EXPECT_EQ(options.host, "example.test");
    EXPECT_EQ(options.port, 22);
    EXPECT_EQ(options.username, "ada");
    EXPECT_EQ(password_of(options), "pw");
    // Without a tunnel the connection uses the common known-hosts file in the data folder.
    EXPECT_EQ(options.known_hosts, folder / "known-hosts.json");
    EXPECT_EQ(options.startup.working_directory, "/srv");
    EXPECT_EQ(options.columns, 80u);
    EXPECT_EQ(options.rows, 24u);
    // No tunnel was named, so there is no opener to route the connection through.
    EXPECT_FALSE(options.opener);
    EXPECT_EQ((*page.next_message())["type"], "connected");
    EXPECT_EQ(read(*id, [](Active& a) { return a.title; }), "Production");
    // The target keeps the spaces that options.host has lost.
    EXPECT_EQ(read(*id, [](Active& a) { return a.codex.target->host; }), " example.test ");
}

TEST_F(Connect, RefusesRequestsItCannotServe) {
    struct Case {
        const char* name;
        Json changes;
        const char* error;
    };
    // The order of the checks matters in the third case: it also lacks an authorization, yet the
    // message about the sudo password source is expected, so that check comes before the one that
    // answers "authorization-missing".
    std::vector<Case> cases = {
        {"unknown method",
         {{"method", "agent"}},
         "Select an authentication method and an SSH key if required."},
        {"key without authorization", {{"method", "key"}}, "authorization-missing"},
        {"login password for a key",
         {{"method", "key"}, {"sudoUseLoginPassword", true}},
         "Invalid sudo password source."},
        {"port 0", {{"port", 0}}, "Enter a hostname or IP address and a port between 1 and 65535."},
        {"empty user", {{"username", " "}}, "Enter an SSH username."},
        {"terminal too wide", {{"cols", 1000}}, "Invalid terminal size."},
        {"agent operation", {{"codexOperationId", "op"}}, "codex-disabled"},
        {"unknown tunnel",
         {{"wireguardProfileId", "3f1c2a4e-0000-4000-8000-000000000002"}},
         "wireguard-missing"},
        {"credential not stored",
         {{"credentialId", "3f1c2a4e-0000-4000-8000-000000000003"}},
         "credential-unavailable"},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto value = request();
        // update() overwrites or adds only the listed keys, so each request differs from a valid
        // one just where its case says.
        value.update(test.changes);
        auto id = run(value);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), test.error);
    }
    // Checked once after the loop: none of the refusals may leave a registry entry behind or start
    // a task.
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(started->count(), 0u);
}

TEST_F(Connect, StoredCredentialsFillOnlyEmptySecrets) {
    codex::ConnectionTarget seen;
    // Offers both secrets on each call, so what reaches the options depends only on how connect
    // fills them in. The identity is kept to check what the lookup was asked for.
    services.vault.credential = [&](kestrovan_vault::Vault&, const std::string&,
                                    const codex::ConnectionTarget& identity)
        -> support::Result<std::optional<credentials::Secrets>> {
        seen = identity;
        credentials::Secrets secrets;
        secrets.password = support::SecretString(std::string_view("stored"));
        secrets.sudo_password = support::SecretString(std::string_view("stored-sudo"));
        return std::optional<credentials::Secrets>(std::move(secrets));
    };
    auto value = request();
    value["credentialId"] = "3f1c2a4e-0000-4000-8000-000000000003";
    ASSERT_TRUE(run(value));
    // The request brought "pw", so the stored password must not replace it.
    EXPECT_EQ(password_of(last_options()), "pw");
    EXPECT_EQ(seen.host, " example.test ");
    EXPECT_EQ(seen.username, "ada");

    // With the field empty the stored password steps in, and elevation is what lets the stored
    // sudo password through.
    value["password"] = "";
    value["elevateToRoot"] = true;
    ASSERT_TRUE(run(value));
    EXPECT_EQ(password_of(last_options()), "stored");
    EXPECT_EQ(last_options().startup.sudo_password.view(), "stored-sudo");

    // Without elevation the sudo password is dropped.
    value["elevateToRoot"] = false;
    value["sudoPassword"] = "given";
    ASSERT_TRUE(run(value));
    // Neither "given" from the request nor "stored-sudo" from the credential survives when no
    // elevation is asked for.
    EXPECT_TRUE(last_options().startup.sudo_password.empty());

    // The login password as the sudo password, once the credential has filled it.
    value["elevateToRoot"] = true;
    // Three values compete now: "given", "stored-sudo" and the login password. The last wins, and
    // it reads "stored" because the empty password field is filled before it is copied.
    value["sudoUseLoginPassword"] = true;
    ASSERT_TRUE(run(value));
    EXPECT_EQ(last_options().startup.sudo_password.view(), "stored");
}

TEST_F(Connect, AKeyAuthorizationSuppliesTheKeyAndItsSecrets) {
    std::string stored_path = "vault-key:0001";
    services.vault.authorization =
        [&](kestrovan_vault::Vault&, const std::string&, const std::string& username,
            const std::string& method,
            const std::string& key_path) -> support::Result<sessions::AuthorizationRecord> {
        sessions::AuthorizationRecord record;
        record.username = username;
        record.method = method;
        record.key_path = stored_path;
        // Mimics a vault whose record no longer matches the key path in the request.
        if (key_path != stored_path) return support::fail("authorization-changed");
        // The length of 3 leaves out the terminator of the literal.
        record.private_key = support::SecretBytes(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("KEY"), 3));
        record.secrets.passphrase = support::SecretString(std::string_view("phrase"));
        return record;
    };
    auto value = request();
    value["method"] = "key";
    value["password"] = "";
    value["keyPath"] = stored_path;
    value["authorizationId"] = "3f1c2a4e-0000-4000-8000-000000000004";
    ASSERT_TRUE(run(value));
    auto* key =
        std::get_if<kestrovan_ssh::Authentication::Key>(&last_options().authentication.form);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->private_key.view(), "KEY");
    // The request has an empty passphrase, so the one from the record fills it.
    EXPECT_EQ(key->passphrase.view(), "phrase");

    // A key reference that is not kept in the vault is refused.
    stored_path = "/home/ada/.ssh/id_ed25519";
    value["keyPath"] = stored_path;
    auto refused = run(value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "authorization-changed");
}

// When a request names both, the authorization alone is not enough, even if it already supplies a
// login password: the named credential has to be found as well. This holds for password and key
// authorizations alike.
TEST_F(Connect, ACredentialNamedBesideAnAuthorizationMustBeStored) {
    const std::string stored_path = "vault-key:0001";
    services.vault.authorization =
        [&](kestrovan_vault::Vault&, const std::string&, const std::string& username,
            const std::string& method,
            const std::string& key_path) -> support::Result<sessions::AuthorizationRecord> {
        sessions::AuthorizationRecord record;
        record.username = username;
        record.method = method;
        record.key_path = key_path;
        // Only the key method needs a private key, so the password record goes without one.
        if (method == "key")
            record.private_key = support::SecretBytes(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("KEY"), 3));
        record.secrets.password = support::SecretString(std::string_view("from-authorization"));
        return record;
    };
    // Captured by reference below, so the same lambda can answer first as if the credential were
    // gone and then as if it were there.
    bool credential_stored = false;
    services.vault.credential = [&](kestrovan_vault::Vault&, const std::string&,
                                    const codex::ConnectionTarget&)
        -> support::Result<std::optional<credentials::Secrets>> {
        // An empty optional inside a successful result means "not stored", which is different from
        // a lookup that fails, as tested at the end.
        if (!credential_stored) return std::optional<credentials::Secrets>();
        credentials::Secrets secrets;
        secrets.sudo_password = support::SecretString(std::string_view("stored-sudo"));
        return std::optional<credentials::Secrets>(std::move(secrets));
    };
    struct Case {
        const char* method;
        const char* key_path;
    };
    for (const Case& c : {Case{"password", ""}, Case{"key", "vault-key:0001"}}) {
        SCOPED_TRACE(c.method);
        auto value = request();
        value["method"] = c.method;
        value["keyPath"] = c.key_path;
        value["password"] = "";
        value["elevateToRoot"] = true;
        value["credentialId"] = "3f1c2a4e-0000-4000-8000-000000000003";
        value["authorizationId"] = "3f1c2a4e-0000-4000-8000-000000000004";

        // Named but gone: the call ends rather than going on without it.
        credential_stored = false;
        // The second round starts with a session from the first already recorded, so the count is
        // compared with its earlier value and not with zero.
        auto before = started->count();
        auto refused = run(value);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "credential-unavailable");
        EXPECT_EQ(started->count(), before);

        credential_stored = true;
        auto id = run(value);
        ASSERT_TRUE(id) << id.error();
        // The authorization record carries no sudo password, so this value can only come from the
        // credential.
        EXPECT_EQ(last_options().startup.sudo_password.view(), "stored-sudo");
    }

    // A credential that cannot be read ends the call too.
    services.vault.credential =
        [](kestrovan_vault::Vault&, const std::string&,
           const codex::ConnectionTarget&) -> support::Result<std::optional<credentials::Secrets>> {
        return support::fail("vault-io-error");
    };
    auto value = request();
    value["credentialId"] = "3f1c2a4e-0000-4000-8000-000000000003";
    value["authorizationId"] = "3f1c2a4e-0000-4000-8000-000000000004";
    // The error of the lookup is passed on as it is, not turned into "credential-unavailable".
    EXPECT_EQ(run(value).error(), "vault-io-error");
}

TEST_F(Connect, ATunnelledServerHasItsOwnKnownHostsFile) {
    const std::string profile = "3f1c2a4e-0000-4000-8000-000000000002";
    // Succeeds for every id, though with a null configuration, so a refusal below cannot come from
    // this lookup.
    services.vault.tunnel = [](kestrovan_vault::Vault&, const std::string&)
        -> support::Result<std::shared_ptr<const kestrovan_wireguard::config::Config>> {
        return std::shared_ptr<const kestrovan_wireguard::config::Config>();
    };
    auto value = request();
    // Whatever the reader says, an id that is no UUID never becomes part of a file name.
    value["wireguardProfileId"] = "../../elsewhere";
    EXPECT_EQ(run(value).error(), "wireguard-missing");
    value["wireguardProfileId"] = profile;
    ASSERT_TRUE(run(value));
    EXPECT_EQ(last_options().known_hosts, folder / ("known-hosts-wireguard-" + profile + ".json"));
    ASSERT_TRUE(last_options().opener);
    // The route of the opener is the profile id, so it tells which tunnel a connection takes.
    EXPECT_EQ(last_options().opener->route, profile);
}

TEST_F(Connect, TheWindowAndTheRegistryHaveTheLastWord) {
    window_open = false;
    EXPECT_EQ(run(request()).error(), "Connection window is closed.");
    window_open = true;
    // The window is open again, so this refusal comes from the restart flag alone.
    lifecycle::RESTARTING = true;
    EXPECT_EQ(run(request()).error(), "update-busy");
    lifecycle::RESTARTING = false;
    // Both refusals must leave nothing registered and nothing running.
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(started->count(), 0u);
}

TEST_F(Connect, ALockedVaultRefusesEveryConnection) {
    // Replaces the empty password and then locks the vault. The first step that fails ends the
    // lambda with its error, so the assertion stops the test before it could run against an
    // unlocked vault.
    ASSERT_TRUE(security->locked([](security::Inner& inner) -> support::Status {
        auto vault = inner.vault();
        if (!vault) return support::fail(vault.error());
        if (auto set = (*vault)->set_password("", "correct horse"); !set) return set;
        return (*vault)->lock();
    }));
    // The request brings its own password and names nothing stored, yet it is refused: the lock
    // applies to connecting as such.
    EXPECT_EQ(run(request()).error(), "vault-locked");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Connect, AReconnectingTabReplacesItsPreviousSession) {
    auto first = run(request());
    ASSERT_TRUE(first);
    // Still connected: the tab cannot hand it over.
    ASSERT_TRUE(kestrovan::testing::eventually(
        [&] { return read(*first, [](Active& a) { return a.connected; }); }));
    auto value = request();
    value["previousSessionId"] = *first;
    auto refused = run(value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "codex-session-changed");
    // The refused attempt neither removed the old session nor left a new entry beside it.
    EXPECT_EQ(entries(), 1u);

    // Once it has ended (shared with the agent, so it stays), the new one takes its place
    // and its share, since the server is the same.
    ASSERT_TRUE(backend.with([&](SessionMap& map) {
        // Sets the ended state directly in the map, so the test need not wait for a real
        // disconnect. The grant names "tab-1", the tab that the new request gives below.
        auto& old = map.at(*first);
        codex::Grant grant;
        grant.mode = "control";
        grant.tab_id = "tab-1";
        old.codex.grant = std::move(grant);
        old.keep_closed();
    }));
    value["codexTabId"] = "tab-1";
    auto second = run(value);
    ASSERT_TRUE(second) << second.error();
    // Still one entry: the new session has taken the place of the old one instead of standing next
    // to it.
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(read(*second, [](Active& a) { return a.codex.grant.has_value(); }));
    // Two starts for three calls, since the refused one never reached the session task.
    EXPECT_EQ(started->count(), 2u);
}

TEST_F(Connect, TheCommandReadsItsArgumentsInItsTask) {
    dispatch::Dispatcher dispatcher{runtime};
    sessions::register_connect(dispatcher, services);
    auto dispatch_call = [&](Json args) {
        // A promise cannot be copied, so the responder holds it through a shared pointer, which
        // also keeps it alive until the answer arrives.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answer = promise->get_future();
        platform::Call call;
        call.name = "ssh_connect";
        call.args = std::move(args);
        call.window = "main";
        call.responder = platform::Responder([promise](bool ok, std::string text) {
            promise->set_value({ok, std::move(text)});
        });
        call.open_channel = [this](std::uint32_t id) { return page.channel(id); };
        // dispatch() accepts the call even when its arguments are wrong; such errors arrive
        // through the responder.
        EXPECT_TRUE(dispatcher.dispatch(call));
        return answer.get();
    };
    auto missing = dispatch_call(Json{{"onEvent", {{"__kestrovanChannel", 3}}}});
    EXPECT_FALSE(missing.first);
    EXPECT_EQ(missing.second,
              "invalid args `request` for command `ssh_connect`: command ssh_connect missing "
              "required key request");
    // A channel reference is an object with the key __kestrovanChannel; the bare number 3 is
    // refused although the request itself is valid.
    auto no_channel = dispatch_call(Json{{"request", request()}, {"onEvent", 3}});
    EXPECT_FALSE(no_channel.first);
    EXPECT_EQ(no_channel.second,
              "invalid args `onEvent` for command `ssh_connect`: invalid type: integer `3`, "
              "expected a channel reference");
    auto opened =
        dispatch_call(Json{{"request", request()}, {"onEvent", {{"__kestrovanChannel", 3}}}});
    ASSERT_TRUE(opened.first) << opened.second;
    // The answer is JSON text, so the id comes in quotes and has to be parsed before the check.
    EXPECT_TRUE(support::is_uuid(Json::parse(opened.second).get<std::string>()));
    // The two calls with faulty arguments started no task.
    EXPECT_EQ(started->count(), 1u);
}

}  // namespace

}  // namespace session_commands_connect_test
