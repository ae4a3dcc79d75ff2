/*
 * Turns the JSON arguments for opening a session into a Request, from an object by key or from an
 * array by position. One table, kFields, ties each key to its setter and to whether it must be
 * present; it drives both readers and the order of their errors. Request::take uses up the value
 * it reads: secrets are moved out and whatever is left of them is wiped, on success and on
 * failure, while from_json spends a copy. At the end, the settings that describe a connection are
 * copied into the agent's target.
 */
#include "sessions/request.hpp"

#include <array>

#include "codex/session/connection_target.hpp"
#include "core/arguments.hpp"

namespace kestrovan {

namespace {

using Json = nlohmann::json;
using support::fail;
using support::Status;
using Setter = Status (*)(Request&, Json&);

// The member is a template argument, so each field gets a plain function of its own that fits the
// table's Setter pointer.
template <auto Member>
Status text(Request& request, Json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    request.*Member = value.get<std::string>();
    return {};
}

template <auto Member>
Status optional_text(Request& request, Json& value) {
    // Null clears the member here, whereas the plain text setter refuses null as a wrong type.
    if (value.is_null()) {
        request.*Member = std::nullopt;
        return {};
    }
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    request.*Member = value.get<std::string>();
    return {};
}

// Moves the text out of the JSON value, which is wiped where it stood.
template <auto Member>
Status secret(Request& request, Json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    // get_ref reaches the string inside the JSON value itself; get would make another copy of the
    // secret that scrub could not reach.
    request.*Member = support::SecretString(std::move(value.get_ref<std::string&>()));
    return {};
}

template <auto Member>
Status boolean(Request& request, Json& value) {
    if (!value.is_boolean()) return fail(dispatch::invalid_type(value, "a boolean"));
    request.*Member = value.get<bool>();
    return {};
}

template <auto Member, class U>
Status number(Request& request, Json& value) {
    auto read = dispatch::Convert<U>::from(value);
    if (!read) return fail(std::move(read).error());
    request.*Member = *read;
    return {};
}

// `required` asks only for presence: an empty host passes the readers.
struct Field {
    const char* key;
    bool required;
    Setter set;
};

// Declaration order: the array form's element order, and the order in which missing
// required fields are named.
constexpr std::array<Field, Request::kFieldCount> kFields{{
    {"previousSessionId", false, optional_text<&Request::previous_session_id>},
    {"codexTabId", false, text<&Request::codex_tab_id>},
    {"codexTitle", false, text<&Request::codex_title>},
    {"savedServerId", false, optional_text<&Request::saved_server_id>},
    {"codexOperationId", false, optional_text<&Request::codex_operation_id>},
    {"reconnecting", false, boolean<&Request::reconnecting>},
    {"wireguardProfileId", false, optional_text<&Request::wireguard_profile_id>},
    {"host", true, text<&Request::host>},
    {"port", true, number<&Request::port, std::uint16_t>},
    {"username", true, text<&Request::username>},
    {"method", true, text<&Request::method>},
    {"password", true, secret<&Request::password>},
    {"keyPath", true, text<&Request::key_path>},
    {"passphrase", true, secret<&Request::passphrase>},
    {"sudoPassword", false, secret<&Request::sudo_password>},
    {"sudoUseLoginPassword", false, boolean<&Request::sudo_use_login_password>},
    {"workingDirectory", false, text<&Request::working_directory>},
    {"startupCommand", false, text<&Request::startup_command>},
    {"elevateToRoot", false, boolean<&Request::elevate_to_root>},
    {"credentialId", false, optional_text<&Request::credential_id>},
    {"authorizationId", false, optional_text<&Request::authorization_id>},
    {"cols", true, number<&Request::cols, std::uint32_t>},
    {"rows", true, number<&Request::rows, std::uint32_t>},
}};

// The number is part of the text and must change together with kFieldCount.
constexpr const char* kExpecting = "struct Request with 23 elements";

// A field added with the `secret` setter must be named here too, or scrub passes over its text.
bool is_secret(std::string_view key) {
    return key == "password" || key == "passphrase" || key == "sudoPassword";
}

// Wipes the secret texts still standing in the JSON value (after a refusal part-way).
void scrub(Json& value) {
    auto wipe = [](Json& item) {
        if (item.is_string()) support::wipe(item.get_ref<std::string&>());
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (is_secret(it.key())) wipe(it.value());
    } else if (value.is_array()) {
        // In the array form a secret is known only by its place in the table: elements 11, 13 and
        // 14, counted from zero.
        for (std::size_t i = 0; i < value.size() && i < kFields.size(); ++i)
            if (is_secret(kFields[i].key)) wipe(value[i]);
    }
}

support::Result<Request> read_object(Json& value) {
    Request request;
    std::array<bool, kFields.size()> present{};
    // Walks the table and not the object, so unknown keys are ignored and the first wrong type is
    // reported in table order, whatever the order in the JSON.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        auto it = value.find(kFields[i].key);
        if (it == value.end()) continue;
        if (auto set = kFields[i].set(request, *it); !set) return fail(std::move(set).error());
        present[i] = true;
    }
    // Runs after the loop above, so a wrong type in "cols" is reported before a missing "host".
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (kFields[i].required && !present[i])
            return fail("missing field `" + std::string(kFields[i].key) + "`");
    return request;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

support::Result<Request> read_array(Json& value) {
    Request request;
    std::size_t length = value.size();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (i >= length) {
            // With 10 elements the first required field past the end is "method" at index 10, and
            // the error names length 10. As the last field, "rows", is required, no array shorter
            // than 23 gets through.
            if (kFields[i].required) return fail(invalid_length(length, kExpecting));
            continue;
        }
        if (auto set = kFields[i].set(request, value[i]); !set) return fail(std::move(set).error());
    }
    // Checked last: in an array of 24, a wrong type among the first 23 is reported before the
    // length.
    if (length > kFields.size()) return fail(invalid_length(length, "fewer elements in array"));
    return request;
}

}  // namespace

support::Result<Request> Request::take(nlohmann::json& value) {
    // This refusal stands when the value is neither an object nor an array.
    support::Result<Request> out = fail(dispatch::invalid_type(value, "struct Request"));
    if (value.is_object())
        out = read_object(value);
    else if (value.is_array())
        out = read_array(value);
    // Needed on both outcomes: a reader that stops early leaves the secrets after that point in
    // the value.
    scrub(value);
    return out;
}

support::Result<Request> Request::from_json(const nlohmann::json& value) {
    // take empties and wipes secrets where they stand, so it is given a copy and the caller's
    // value stays whole.
    Json copy = value;
    return take(copy);
}

}  // namespace kestrovan

namespace kestrovan::codex {

// The password, the passphrase and the sudo password are not carried over.
ConnectionTarget ConnectionTarget::from_request(const Request& request) {
    ConnectionTarget target;
    target.host = request.host;
    target.username = request.username;
    target.method = request.method;
    target.key_path = request.key_path;
    target.wireguard_profile_id = request.wireguard_profile_id;
    target.port = request.port;
    target.elevate_to_root = request.elevate_to_root;
    return target;
}

}  // namespace kestrovan::codex
