/*
 * Checks how JSON from the page becomes a connection request, as an object with named keys or as
 * an array read by position, and the exact texts given when it does not. Cases start from a valid
 * object or array and change a little of it, so the outcome can be put down to that change.
 * `from_json` does the reading; `take` also empties the secrets in the JSON it was given, whether
 * or not the reading succeeds. The last test goes the way a command does, through the dispatcher's
 * reader, which puts its own words in front of the error.
 */
#include <gtest/gtest.h>

#include "sessions/request.hpp"

namespace session_request_test {

using namespace kestrovan;
using Json = nlohmann::json;

namespace {

// Holds the required keys and no others. An empty string counts as present, so `keyPath` and
// `passphrase` can stay empty here but cannot be left out.
Json minimal() {
    return Json{{"host", "example.test"}, {"port", 22},       {"username", "ada"},
                {"method", "password"},   {"password", "pw"}, {"keyPath", ""},
                {"passphrase", ""},       {"cols", 80},       {"rows", 24}};
}

// Position is the only link between value and field, so the order must match the request's
// declaration. The wiping test below relies on it as well: 11 is the password, 13 the passphrase
// and 14 the sudo password.
Json full_array() {
    return Json::array({"3f1c2a4e-0000-4000-8000-000000000001",
                        "tab",
                        "Title",
                        "server",
                        "operation",
                        true,
                        "3f1c2a4e-0000-4000-8000-000000000002",
                        "example.test",
                        2222,
                        "ada",
                        "key",
                        "pw",
                        "vault-key:abc",
                        "phrase",
                        "sudo",
                        false,
                        "/srv",
                        "uptime",
                        true,
                        "credential",
                        "authorization",
                        120,
                        40});
}

TEST(RequestRecord, AMinimalObjectTakesTheDefaults) {
    auto request = Request::from_json(minimal());
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->host, "example.test");
    EXPECT_EQ(request->port, 22);
    EXPECT_EQ(request->username, "ada");
    EXPECT_EQ(request->method, "password");
    EXPECT_EQ(request->password.view(), "pw");
    EXPECT_EQ(request->cols, 80u);
    EXPECT_EQ(request->rows, 24u);
    // Absent fields come in two sorts: those that may be null end up without a value, while plain
    // strings and booleans become "" and false.
    EXPECT_FALSE(request->previous_session_id);
    EXPECT_EQ(request->codex_tab_id, "");
    EXPECT_EQ(request->codex_title, "");
    EXPECT_FALSE(request->saved_server_id);
    EXPECT_FALSE(request->codex_operation_id);
    EXPECT_FALSE(request->reconnecting);
    EXPECT_FALSE(request->wireguard_profile_id);
    EXPECT_TRUE(request->sudo_password.empty());
    EXPECT_FALSE(request->sudo_use_login_password);
    EXPECT_EQ(request->working_directory, "");
    EXPECT_EQ(request->startup_command, "");
    EXPECT_FALSE(request->elevate_to_root);
    EXPECT_FALSE(request->credential_id);
    EXPECT_FALSE(request->authorization_id);
}

TEST(RequestRecord, TheArrayFormReadsEveryFieldInDeclarationOrder) {
    auto request = Request::from_json(full_array());
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(*request->previous_session_id, "3f1c2a4e-0000-4000-8000-000000000001");
    EXPECT_EQ(request->codex_tab_id, "tab");
    EXPECT_EQ(request->codex_title, "Title");
    EXPECT_EQ(*request->saved_server_id, "server");
    EXPECT_EQ(*request->codex_operation_id, "operation");
    EXPECT_TRUE(request->reconnecting);
    EXPECT_EQ(*request->wireguard_profile_id, "3f1c2a4e-0000-4000-8000-000000000002");
    EXPECT_EQ(request->host, "example.test");
    EXPECT_EQ(request->port, 2222);
    EXPECT_EQ(request->username, "ada");
    EXPECT_EQ(request->method, "key");
    EXPECT_EQ(request->password.view(), "pw");
    EXPECT_EQ(request->key_path, "vault-key:abc");
    EXPECT_EQ(request->passphrase.view(), "phrase");
    EXPECT_EQ(request->sudo_password.view(), "sudo");
    EXPECT_FALSE(request->sudo_use_login_password);
    EXPECT_EQ(request->working_directory, "/srv");
    EXPECT_EQ(request->startup_command, "uptime");
    EXPECT_TRUE(request->elevate_to_root);
    EXPECT_EQ(*request->credential_id, "credential");
    EXPECT_EQ(*request->authorization_id, "authorization");
    EXPECT_EQ(request->cols, 120u);
    EXPECT_EQ(request->rows, 40u);
}

TEST(RequestRecord, TheObjectFormReadsTheSameAsTheArrayForm) {
    // Must run in the same order as `full_array`: the loop pairs them by index, so that "port" at
    // 8 gets 2222.
    const char* keys[] = {"previousSessionId",
                          "codexTabId",
                          "codexTitle",
                          "savedServerId",
                          "codexOperationId",
                          "reconnecting",
                          "wireguardProfileId",
                          "host",
                          "port",
                          "username",
                          "method",
                          "password",
                          "keyPath",
                          "passphrase",
                          "sudoPassword",
                          "sudoUseLoginPassword",
                          "workingDirectory",
                          "startupCommand",
                          "elevateToRoot",
                          "credentialId",
                          "authorizationId",
                          "cols",
                          "rows"};
    auto array = full_array();
    Json object = Json::object();
    for (std::size_t i = 0; i < 23; ++i) object[keys[i]] = array[i];
    auto a = Request::from_json(array);
    auto o = Request::from_json(object);
    // Both must have been read before either is used below.
    ASSERT_TRUE(a && o);
    // A sample from the start, middle and end is enough here, since the test above checks the
    // array form field by field.
    EXPECT_EQ(a->previous_session_id, o->previous_session_id);
    EXPECT_EQ(a->saved_server_id, o->saved_server_id);
    EXPECT_EQ(a->sudo_password, o->sudo_password);
    EXPECT_EQ(a->authorization_id, o->authorization_id);
    EXPECT_EQ(a->rows, o->rows);
}

// Two kinds of refusal are told apart: "invalid type" for a value of the wrong sort and "invalid
// value" for a whole number outside the field's range. Null is fine for a field that may have no
// value, but not for a string or boolean, even though those may be left out altogether.
TEST(RequestRecord, ValuesAreCheckedAgainstTheirFieldTypes) {
    struct Case {
        const char* key;
        Json value;
        const char* error;  // empty: the request reads
    };
    // The limits are tried from both sides: 65535 is the largest port that fits u16, and
    // 4294967296 is one more than u32 can hold. Port 0 is accepted at this stage. The last case
    // adds a key the request does not know, which is ignored whatever it contains.
    std::vector<Case> cases = {
        {"previousSessionId", nullptr, ""},
        {"savedServerId", nullptr, ""},
        {"codexTabId", nullptr, "invalid type: null, expected a string"},
        {"workingDirectory", nullptr, "invalid type: null, expected a string"},
        {"reconnecting", nullptr, "invalid type: null, expected a boolean"},
        {"reconnecting", "true", "invalid type: string \"true\", expected a boolean"},
        {"previousSessionId", 5, "invalid type: integer `5`, expected a string"},
        {"port", 70000, "invalid value: integer `70000`, expected u16"},
        {"port", -1, "invalid value: integer `-1`, expected u16"},
        {"port", 22.5, "invalid type: floating point `22.5`, expected u16"},
        {"port", 0, ""},
        {"port", 65535, ""},
        {"cols", 1000, ""},
        {"cols", 4294967296LL, "invalid value: integer `4294967296`, expected u32"},
        {"rows", -3, "invalid value: integer `-3`, expected u32"},
        {"password", 1, "invalid type: integer `1`, expected a string"},
        {"name", Json::array({1, {{"x", nullptr}}}), ""},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(std::string(test.key) + " = " + test.value.dump());
        auto value = minimal();
        // Replaces the key if the minimal object has it and adds it otherwise, so optional and
        // unknown keys can be tried in the same way.
        value[test.key] = test.value;
        auto request = Request::from_json(value);
        if (std::string(test.error).empty()) {
            EXPECT_TRUE(request) << request.error();
        } else {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error(), test.error);
        }
    }
}

// Only one missing field is reported, the first by declaration and not by the order of removal:
// without "rows" and "passphrase" the text names "passphrase", which is declared earlier.
TEST(RequestRecord, MissingFieldsAreNamedInDeclarationOrder) {
    struct Case {
        std::vector<const char*> removed;
        const char* named;
    };
    std::vector<Case> cases = {
        {{"password"}, "password"},
        {{"host", "cols"}, "host"},
        {{"rows", "passphrase"}, "passphrase"},
        {{"keyPath"}, "keyPath"},
        {{"rows"}, "rows"},
        {{"port", "username"}, "port"},
    };
    for (auto& test : cases) {
        auto value = minimal();
        // With the key method the password still has to be present, as the first case shows.
        value["method"] = "key";
        for (auto* key : test.removed) value.erase(key);
        auto request = Request::from_json(value);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), std::string("missing field `") + test.named + "`");
    }
}

// The last field, "rows", is itself required, so only the full 23 elements are accepted: 22
// already fails. One element too many gets a different text from too few.
TEST(RequestRecord, ArraysMayEndAfterTheLastRequiredField) {
    struct Case {
        std::size_t length;
        const char* error;
    };
    std::vector<Case> cases = {
        {23, ""},
        {22, "invalid length 22, expected struct Request with 23 elements"},
        {21, "invalid length 21, expected struct Request with 23 elements"},
        {7, "invalid length 7, expected struct Request with 23 elements"},
        {0, "invalid length 0, expected struct Request with 23 elements"},
        {24, "invalid length 24, expected fewer elements in array"},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.length);
        // Shortening from the end keeps the remaining values at their positions, so the length is
        // the only thing wrong.
        auto array = full_array();
        while (array.size() > test.length) array.erase(array.size() - 1);
        while (array.size() < test.length) array.push_back(nullptr);
        auto request = Request::from_json(array);
        if (std::string(test.error).empty()) {
            EXPECT_TRUE(request);
        } else {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error(), test.error);
        }
    }
}

TEST(RequestRecord, OtherShapesAreRefused) {
    for (Json value : {Json("host"), Json(1), Json(true), Json(nullptr)}) {
        auto request = Request::from_json(value);
        ASSERT_FALSE(request);
        // Looks only for the part that says what was expected; the rest of the text is left open
        // for the different kinds of value.
        EXPECT_NE(request.error().find("expected struct Request"), std::string::npos)
            << request.error();
    }
}

TEST(RequestRecord, TakingTheRequestWipesTheSecretsWhereTheyStood) {
    for (bool readable : {true, false}) {
        auto value = minimal();
        // The minimal object has an empty passphrase and no sudo password, so both are filled in
        // to give the wiping something to remove.
        value["passphrase"] = "phrase";
        value["sudoPassword"] = "sudo";
        if (!readable) value["port"] = -1;  // refused before the secrets are read
        // Works on the caller's own JSON, which is why the test can look at `value` afterwards.
        // The secrets are emptied in both rounds, also when the port makes the request fail.
        auto request = Request::take(value);
        EXPECT_EQ(bool(request), readable);
        for (auto* key : {"password", "passphrase", "sudoPassword"})
            EXPECT_EQ(value[key], "") << key;
    }
    auto array = full_array();
    // A number where the first field expects a string: the request is refused at position 0, far
    // ahead of the secrets, and these are still emptied at their positions.
    array[0] = 5;
    ASSERT_FALSE(Request::take(array));
    EXPECT_EQ(array[11], "");
    EXPECT_EQ(array[13], "");
    EXPECT_EQ(array[14], "");
}

TEST(RequestRecord, TheCommandArgumentUsesTheDispatcherTexts) {
    auto call_with = [](Json args) {
        platform::Call call;
        call.name = "ssh_connect";
        call.args = std::move(args);
        return call;
    };
    // As the command's argument reader reads it.
    auto from_command = [](platform::Call& call) {
        return dispatch::read(call, dispatch::Key<Request>{"request"});
    };
    auto missing = call_with(Json::object());
    // The key itself is absent here, so no request is read and the text comes from the dispatcher
    // alone. In the next case the key is there and the request's own error follows the same
    // prefix.
    EXPECT_EQ(from_command(missing).error(),
              "invalid args `request` for command `ssh_connect`: command ssh_connect missing "
              "required key request");

    auto broken = minimal();
    broken.erase("host");
    auto refused = call_with(Json{{"request", broken}});
    EXPECT_EQ(from_command(refused).error(),
              "invalid args `request` for command `ssh_connect`: missing field `host`");
    // The refused request has had its password emptied inside the call's arguments too, so it does
    // not linger there after the error.
    EXPECT_EQ(refused.args["request"]["password"], "");

    auto good = call_with(Json{{"request", minimal()}});
    auto request = from_command(good);
    ASSERT_TRUE(request);
    // The reader answers with a tuple, one place per key asked for. The password has moved into
    // the request while its place in the arguments is empty.
    EXPECT_EQ(std::get<0>(*request).password.view(), "pw");
    EXPECT_EQ(good.args["request"]["password"], "");
}

}  // namespace

}  // namespace session_request_test
