#include <array>

#include "authorizations/authorizations.hpp"
#include "core/arguments.hpp"
#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::authorizations {

namespace {

using Json = nlohmann::json;
using support::fail;

constexpr std::array<std::string_view, 3> kIdentityKeys{"username", "method", "keyPath"};

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Result<SecretString> text(const Json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    return SecretString(value.get_ref<const std::string&>());
}

Result<Record> parse(const Json& value) {
    const Json* identity = nullptr;
    const Json* secrets = nullptr;
    const Json* private_key = nullptr;
    if (value.is_array()) {
        if (value.size() != 2 && value.size() != 3)
            return fail(invalid_length(value.size(), "2 or 3 elements"));
        identity = &value[0];
        secrets = &value[1];
        if (value.size() == 3) private_key = &value[2];
    } else if (value.is_object()) {
        auto found = value.find("identity");
        if (found == value.end()) return fail("missing field `identity`");
        identity = &*found;
        found = value.find("secrets");
        if (found == value.end()) return fail("missing field `secrets`");
        secrets = &*found;
        found = value.find("private_key");
        if (found != value.end()) private_key = &*found;
    } else {
        return fail(dispatch::invalid_type(value, "struct Record"));
    }
    Record record;
    auto read_identity = Identity::from_json(*identity);
    if (!read_identity) return fail(std::move(read_identity).error());
    record.identity = std::move(*read_identity);
    auto read_secrets = credentials::Secrets::from_json(*secrets);
    if (!read_secrets) return fail(std::move(read_secrets).error());
    record.secrets = std::move(*read_secrets);
    if (private_key) {
        auto key = text(*private_key);
        if (!key) return fail(std::move(key).error());
        record.private_key = std::move(*key);
    }
    return record;
}

}  // namespace

Result<Identity> Identity::from_json(const Json& value) {
    Identity identity;
    SecretString* fields[] = {&identity.username, &identity.method, &identity.key_path};
    if (value.is_array()) {
        if (value.size() != kIdentityKeys.size())
            return fail(invalid_length(value.size(), "3 elements"));
        for (std::size_t i = 0; i < kIdentityKeys.size(); ++i) {
            auto read = text(value[i]);
            if (!read) return fail(std::move(read).error());
            *fields[i] = std::move(*read);
        }
        return identity;
    }
    if (!value.is_object()) return fail(dispatch::invalid_type(value, "struct Identity"));
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (auto key : kIdentityKeys) known = known || it.key() == key;
        if (!known) return fail("unknown field `" + it.key() + "`");
    }
    for (std::size_t i = 0; i < kIdentityKeys.size(); ++i) {
        auto it = value.find(kIdentityKeys[i]);
        if (it == value.end()) return fail("missing field `" + std::string(kIdentityKeys[i]) + "`");
        auto read = text(*it);
        if (!read) return fail(std::move(read).error());
        *fields[i] = std::move(*read);
    }
    return identity;
}

Result<Record> read_record(std::span<const std::uint8_t> bytes) {
    auto parsed = support::parse_strict(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) return fail(kUnavailable);
    auto record = parse(*parsed);
    credentials::json_text::scrub(*parsed);
    if (!record) return fail(kUnavailable);
    return record;
}

Result<SecretBytes> write_record(const Record& record) {
    using credentials::json_text::append_string;
    SecretBytes out;
    bool ok = true;
    out.append(R"({"identity":{"username":)");
    ok = ok && append_string(out, record.identity.username.view());
    out.append(R"(,"method":)");
    ok = ok && append_string(out, record.identity.method.view());
    out.append(R"(,"keyPath":)");
    ok = ok && append_string(out, record.identity.key_path.view());
    out.append(R"(},"secrets":{"password":)");
    ok = ok && append_string(out, record.secrets.password.view());
    out.append(R"(,"passphrase":)");
    ok = ok && append_string(out, record.secrets.passphrase.view());
    out.append(R"(,"sudoPassword":)");
    ok = ok && append_string(out, record.secrets.sudo_password.view());
    out.append(R"(},"private_key":)");
    ok = ok && append_string(out, record.private_key.view());
    out.append("}");
    if (!ok) return fail(kUnavailable);
    return out;
}

}  // namespace kestrovan::authorizations
