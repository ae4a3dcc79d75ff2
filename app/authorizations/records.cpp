#include "authorizations/authorizations.hpp"
#include "core/record_fields.hpp"
#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::authorizations {

namespace {

using support::fail;

constexpr dispatch::Field kIdentityFields[] = {{"username"}, {"method"}, {"keyPath"}};
constexpr dispatch::Shape kIdentity{"struct Identity", kIdentityFields};
// A password login has no private key; keys besides these are skipped.
constexpr dispatch::Field kRecordFields[] = {{"identity"}, {"secrets"}, {"private_key", false}};
constexpr dispatch::Shape kRecord{
    .name = "struct Record", .fields = kRecordFields, .other_keys_refused = false};

Result<SecretString> text(const nlohmann::json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    return SecretString(value.get_ref<const std::string&>());
}

Result<Record> parse(const nlohmann::json& value) {
    Record record;
    auto read =
        dispatch::read_fields(value, kRecord, [&](std::size_t i, const nlohmann::json& member) {
            switch (i) {
                case 0:
                    return dispatch::store(record.identity, Identity::from_json(member));
                case 1:
                    return dispatch::store(record.secrets, credentials::Secrets::from_json(member));
                default:
                    return dispatch::store(record.private_key, text(member));
            }
        });
    if (!read) return fail(std::move(read).error());
    return record;
}

}  // namespace

Result<Identity> Identity::from_json(const nlohmann::json& value) {
    Identity identity;
    SecretString* fields[] = {&identity.username, &identity.method, &identity.key_path};
    auto read =
        dispatch::read_fields(value, kIdentity, [&](std::size_t i, const nlohmann::json& member) {
            return dispatch::store(*fields[i], text(member));
        });
    if (!read) return fail(std::move(read).error());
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
