// The pure step of connecting: which secret wins, which check answers first, where the
// known-hosts file lies. The request itself must come out unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kestrovan/manifest/contract.hpp"
#include "sessions/connect_options.hpp"

namespace session_connect_plan_test {

using namespace kestrovan;
using namespace std::string_view_literals;
using support::SecretString;

namespace {

// A well-formed UUID, so it gets past the check that turns away "../elsewhere". The tunnel cases
// expect this same text back in the known-hosts file name and in the opener's route.
constexpr const char* kProfile = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The baseline that every case edits. It must plan successfully as it stands, because the
// direct-server case changes nothing and expects no error. The password is left empty so that a
// stored one has something to fill.
Request password_request() {
    Request request;
    request.host = "example.test";
    request.port = 22;
    request.username = "alice";
    request.method = "password";
    request.cols = 80;
    request.rows = 24;
    return request;
}

// The order is password, key passphrase, sudo password, and all three have the same type, so a
// swapped pair would still compile. Pass "" for a secret that is not there, not nullptr: a
// string_view cannot be built from a null pointer.
credentials::Secrets secrets(const char* password, const char* passphrase, const char* sudo) {
    return {SecretString(std::string_view(password)), SecretString(std::string_view(passphrase)),
            SecretString(std::string_view(sudo))};
}

// The user name repeats the one in password_request(), so a key case can differ from its record in
// the key path alone. The passphrase is "stored phrase" so that it can be told apart from the one
// kept under the server's credential.
sessions::AuthorizationRecord key_authorization(const char* key_path) {
    sessions::AuthorizationRecord record;
    record.username = "alice";
    record.method = "key";
    record.key_path = key_path;
    // The length is given by hand: 5 dashes, 3 letters and 5 dashes make 13 bytes, which leaves
    // out the literal's terminating zero. Change the number together with the text, or the span
    // cuts the key short or reads past it.
    record.private_key = support::SecretBytes(
        std::span(reinterpret_cast<const std::uint8_t*>("-----KEY-----"), std::size_t{13}));
    record.secrets = secrets("", "stored phrase", "");
    return record;
}

// The login form is a variant, and get_if gives null when it holds another alternative. The marker
// text then shows up in the failed comparison, where reading the variant directly would throw or
// crash.
std::string password_of(const kestrovan_ssh::ConnectOptions& options) {
    auto* form = std::get_if<kestrovan_ssh::Authentication::Password>(&options.authentication.form);
    return form ? std::string(form->password.view()) : "(not a password login)";
}

std::string passphrase_of(const kestrovan_ssh::ConnectOptions& options) {
    auto* form = std::get_if<kestrovan_ssh::Authentication::Key>(&options.authentication.form);
    return form ? std::string(form->passphrase.view()) : "(not a key login)";
}

// One row of the table. A row sets either error or check and passes nullptr for the other; an
// empty std::function throws when called, so the loop must not reach check for a row that expects
// an error.
struct Case {
    const char* name;
    std::function<void(Request&, sessions::Stored&)> given;
    const char* error;  // nullptr when the plan succeeds
    std::function<void(const kestrovan_ssh::ConnectOptions&)> check;
};

}  // namespace

TEST(ConnectPlan, SecretsChecksAndFilesInOrder) {
    std::vector<Case> cases = {
        {"a stored password fills an empty one",
         [](Request& r, sessions::Stored& s) {
             r.credential_id = "server";
             s.credential = secrets("stored", "", "");
         },
         nullptr, [](auto& o) { EXPECT_EQ(password_of(o), "stored"); }},
        {"a typed password wins over the stored one",
         [](Request& r, sessions::Stored& s) {
             // The stored password below is the same as in the case before, so this typed value is
             // the only difference and must be what decides the result.
             r.password = SecretString("typed"sv);
             r.credential_id = "server";
             s.credential = secrets("stored", "", "");
         },
         nullptr, [](auto& o) { EXPECT_EQ(password_of(o), "typed"); }},
        {"a server bound to an authorization logs in with the authorization's secrets",
         [](Request& r, sessions::Stored& s) {
             r.method = "key";
             r.key_path = "vault-key:one";
             r.credential_id = "server";
             r.authorization_id = "login";
             // Both sources hold a passphrase here: "server phrase" under the credential and
             // "stored phrase" in the authorization. With only one of them filled, the case could
             // not show which one wins.
             s.credential = secrets("", "server phrase", "");
             s.authorization = key_authorization("vault-key:one");
         },
         nullptr, [](auto& o) { EXPECT_EQ(passphrase_of(o), "stored phrase"); }},
        {"a changed key path refuses the authorization",
         [](Request& r, sessions::Stored& s) {
             r.method = "key";
             // The record below was made for "vault-key:one". User name and method still agree, so
             // the path alone causes the refusal.
             r.key_path = "vault-key:two";
             r.authorization_id = "login";
             s.authorization = key_authorization("vault-key:one");
         },
         "authorization-changed", nullptr},
        {"a key login needs an authorization",
         [](Request& r, sessions::Stored&) {
             r.method = "key";
             r.key_path = "vault-key:one";
         },
         "authorization-missing", nullptr},
        {"no method", [](Request& r, sessions::Stored&) { r.method = ""; },
         sessions::text::kNoAuthentication, nullptr},
        {"sudo from the login password of a key login",
         [](Request& r, sessions::Stored& s) {
             // Path and authorization match, so the login part is in order and the error can only
             // come from the sudo choice: a key login has no login password to reuse.
             r.method = "key";
             r.key_path = "vault-key:one";
             r.authorization_id = "login";
             r.elevate_to_root = true;
             r.sudo_use_login_password = true;
             s.authorization = key_authorization("vault-key:one");
         },
         "Invalid sudo password source.", nullptr},
        {"sudo from the login password",
         [](Request& r, sessions::Stored&) {
             r.password = SecretString("typed"sv);
             r.elevate_to_root = true;
             r.sudo_use_login_password = true;
         },
         nullptr, [](auto& o) { EXPECT_EQ(o.startup.sudo_password.view(), "typed"); }},
        {"a stored sudo password only when elevating",
         [](Request& r, sessions::Stored& s) {
             // The request does not ask to elevate, so "root secret" must stay out of the start-up
             // options even though it is at hand.
             r.credential_id = "server";
             s.credential = secrets("stored", "", "root secret");
         },
         nullptr, [](auto& o) { EXPECT_TRUE(o.startup.sudo_password.empty()); }},
        {"a tunnel profile that is no UUID",
         [](Request& r, sessions::Stored&) { r.wireguard_profile_id = "../elsewhere"; },
         "wireguard-missing", nullptr},
        {"a tunnel profile the vault could not give",
         [](Request& r, sessions::Stored& s) {
             // The id is valid, so the plan gets past the UUID check and meets the failed Result
             // set below, whose error it must pass on.
             r.wireguard_profile_id = kProfile;
             s.tunnel = support::Result<sessions::TunnelConfig>(support::fail("wireguard-missing"));
         },
         "wireguard-missing", nullptr},
        {"a login fault answers before a tunnel fault",
         [](Request& r, sessions::Stored&) {
             // Two faults at once. Each has its own case above, so the answer here shows only the
             // order: the login is checked before the tunnel.
             r.method = "";
             r.wireguard_profile_id = "../elsewhere";
         },
         sessions::text::kNoAuthentication, nullptr},
        {"a tunnelled server keeps its own known hosts",
         [](Request& r, sessions::Stored& s) {
             r.wireguard_profile_id = kProfile;
             s.tunnel =
                 sessions::TunnelConfig(std::make_shared<kestrovan_wireguard::config::Config>());
         },
         nullptr,
         [](auto& o) {
             EXPECT_EQ(o.known_hosts.filename(),
                       std::string("known-hosts-wireguard-") + kProfile + ".json");
             // ASSERT, not EXPECT, because the next line dereferences the opener. It returns from
             // this lambda only, and the loop then goes on.
             ASSERT_TRUE(o.opener);
             EXPECT_EQ(o.opener->route, kProfile);
         }},
        {"a direct server uses the common known hosts", [](Request&, sessions::Stored&) {}, nullptr,
         [](auto& o) {
             // "/data" is the folder the loop below hands to plan_connection.
             EXPECT_EQ(o.known_hosts, std::filesystem::path("/data/known-hosts.json"));
             EXPECT_FALSE(o.opener);
         }},
        {"a bad terminal size", [](Request& r, sessions::Stored&) { r.cols = 1; },
         "Invalid terminal size.", nullptr},
        {"a start-up command whose quoted line no server takes",
         [](Request& r, sessions::Stored&) { r.startup_command = std::string(2000, '\''); },
         manifest::rejections::kStartupCommandTooLong, nullptr},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        Request request = password_request();
        sessions::Stored stored;
        test.given(request, stored);
        // Copied before the call so there is something to compare with afterwards. In the first
        // case this is "" and must still be "" although the options carry "stored": the plan fills
        // its own options, not the caller's request.
        std::string typed(request.password.view());

        // The stored secrets are moved in, so nothing after this line may read them. The request
        // is still needed for the comparisons below.
        auto plan =
            sessions::plan_connection(request, std::move(stored), std::filesystem::path("/data"));
        EXPECT_EQ(request.password.view(), typed);
        if (test.error) {
            // A failed ASSERT leaves the whole test, so later rows do not run; the trace names the
            // row that stopped it.
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), test.error);
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        test.check(plan->options);
        // The target is worked out again from the request, which the check above has shown to keep
        // its password.
        EXPECT_EQ(plan->target, codex::ConnectionTarget::from_request(request));
    }
}

// The same request plans well with a folder, as the direct-server case shows, so the missing
// folder is the only possible cause of the error.
TEST(ConnectPlan, NeedsTheDataFolder) {
    auto plan = sessions::plan_connection(password_request(), {}, std::nullopt);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), sessions::text::kNoDataFolder);
}

}  // namespace session_connect_plan_test
