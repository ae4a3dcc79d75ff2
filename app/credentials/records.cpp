/*
 * Turns credential records between JSON and typed values. Reading goes through a strict parse and
 * the shared field shapes, moves the secret texts out of the JSON tree and then scrubs what is
 * left of it. Writing builds the JSON text by hand straight into a SecretBytes buffer, with no
 * JSON tree in between. Both directions use the same key names, so a change to the fields must be
 * made in the shapes, the index-based setters and write_record together.
 */
#include "credentials/records.hpp"

#include "core/record_fields.hpp"
#include "kestrovan/support/strict_json.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan::credentials {

namespace {

using Json = nlohmann::json;
using support::fail;

Result<std::string> text(const Json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    return value.get<std::string>();
}

// Takes whole numbers from 0 to 65535; 65536 or a text is refused as no "u16". Port 0 gets through
// here and is refused by validate.
Result<std::uint16_t> port(const Json& value) {
    auto number = support::integer_in(value, 0, 65535);
    if (!number) return fail(dispatch::invalid_type(value, "u16"));
    return static_cast<std::uint16_t>(*number);
}

// The identity fields in declaration order; no wireguardProfileId is a direct connection.
constexpr dispatch::Field kIdentityFields[] = {
    {"wireguardProfileId", false}, {"host"}, {"port"}, {"username"}, {"method"}, {"keyPath"}};
// The one optional field stands first, so the array form cannot leave it off: it needs all six
// values, with null for a direct connection.
constexpr dispatch::Shape kIdentity{"struct Identity", kIdentityFields};
constexpr dispatch::Field kSecretsFields[] = {{"password"}, {"passphrase"}, {"sudoPassword"}};
constexpr dispatch::Shape kSecrets{"struct Secrets", kSecretsFields};
// Keys of a stored record besides these are skipped.
constexpr dispatch::Field kRecordFields[] = {{"identity"}, {"secrets"}};
// Skipped keys do not survive a rewrite, because write_record puts out just the keys it knows.
constexpr dispatch::Shape kRecord{
    .name = "struct Record", .fields = kRecordFields, .other_keys_refused = false};

// The index is the position in kIdentityFields, so reordering that table without these cases would
// put values into the wrong members.
support::Status set_identity_field(Identity& identity, std::size_t index, const Json& value) {
    switch (index) {
        case 0:
            // An explicit null means the same as an absent key, for which read_fields does not
            // call this function at all.
            if (value.is_null()) {
                identity.wireguard_profile_id.reset();
                return {};
            }
            return dispatch::store(identity.wireguard_profile_id, text(value));
        case 1:
            return dispatch::store(identity.host, text(value));
        case 2:
            return dispatch::store(identity.port, port(value));
        case 3:
            return dispatch::store(identity.username, text(value));
        case 4:
            return dispatch::store(identity.method, text(value));
        // Index 5, the key path; read_fields passes no index beyond the table.
        default:
            return dispatch::store(identity.key_path, text(value));
    }
}

// Moves a secret text out of the JSON value, which is wiped where it stood.
Result<SecretString> take_secret(Json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    // get_ref reaches the string inside the tree, so the text is moved; get<std::string>() would
    // leave a second copy behind.
    return SecretString(std::move(value.get_ref<std::string&>()));
}

Result<Secrets> take_secrets(Json& value) {
    Secrets secrets;
    // Must follow the order of kSecretsFields, since the index read_fields passes selects the
    // target here.
    SecretString* fields[] = {&secrets.password, &secrets.passphrase, &secrets.sudo_password};
    auto read = dispatch::read_fields(value, kSecrets, [&](std::size_t i, Json& member) {
        return dispatch::store(*fields[i], take_secret(member));
    });
    if (!read) return fail(std::move(read).error());
    return secrets;
}

// Reads the identity at index 0 and the secrets at index 1. An object's keys may come in any
// order, as read_fields looks them up in field order.
Result<Record> take_record(Json& value) {
    Record record;
    auto read = dispatch::read_fields(value, kRecord, [&](std::size_t i, Json& member) {
        return i == 0 ? dispatch::store(record.identity, Identity::from_json(member))
                      : dispatch::store(record.secrets, take_secrets(member));
    });
    if (!read) return fail(std::move(read).error());
    return record;
}

void append(SecretBytes& out, std::string_view text) {
    out.append(text);
}

}  // namespace

Result<Identity> Identity::from_json(const Json& value) {
    Identity identity;
    auto read = dispatch::read_fields(value, kIdentity, [&](std::size_t i, const Json& member) {
        return set_identity_field(identity, i, member);
    });
    if (!read) return fail(std::move(read).error());
    return identity;
}

// Scrubs the value whether reading succeeded or not, so a failure at the third field does not
// leave texts in the tree. The caller gets its JSON back emptied of secrets.
Result<Secrets> Secrets::take(Json& value) {
    auto secrets = take_secrets(value);
    json_text::scrub(value);
    return secrets;
}

Result<Secrets> Secrets::from_json(const Json& value) {
    // The input is const and keeps its texts; the copy is what take empties and scrubs.
    Json copy = value;
    return take(copy);
}

// Reports just whether each secret is non-empty, so the page learns what is stored without seeing
// it.
Status Status::of(const Secrets& secrets) {
    return {!secrets.password.empty(), !secrets.passphrase.empty(), !secrets.sudo_password.empty()};
}

nlohmann::ordered_json Status::to_json() const {
    return {{"password", password}, {"passphrase", passphrase}, {"sudoPassword", sudo_password}};
}

// Every failure becomes the same kUnavailable, so the detailed parse and field messages, which may
// quote the record, stop here.
Result<Record> read_record(std::span<const std::uint8_t> bytes) {
    auto parsed = support::parse_strict(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) return fail(kUnavailable);
    auto record = take_record(*parsed);
    // Runs before the result is looked at, so the tree is wiped on both paths.
    json_text::scrub(*parsed);
    if (!record) return fail(kUnavailable);
    return record;
}

// Puts out a fixed key order without spaces, for example
// {"identity":{"wireguardProfileId":null,"host":"h","port":22,"username":"u","method":"key","keyPath":""},"secrets":{...}},
// which read_record accepts again.
Result<SecretBytes> write_record(const Record& record) {
    SecretBytes out;
    const Identity& id = record.identity;
    // Once a text fails, ok stays false and the later append_string calls are skipped. The fixed
    // pieces still go in, but the broken buffer is discarded at the end.
    bool ok = true;
    append(out, R"({"identity":{"wireguardProfileId":)");
    if (id.wireguard_profile_id)
        ok = ok && json_text::append_string(out, *id.wireguard_profile_id);
    else
        append(out, "null");
    append(out, R"(,"host":)");
    ok = ok && json_text::append_string(out, id.host);
    append(out, R"(,"port":)" + std::to_string(id.port) + R"(,"username":)");
    ok = ok && json_text::append_string(out, id.username);
    append(out, R"(,"method":)");
    ok = ok && json_text::append_string(out, id.method);
    append(out, R"(,"keyPath":)");
    ok = ok && json_text::append_string(out, id.key_path);
    append(out, R"(},"secrets":{"password":)");
    ok = ok && json_text::append_string(out, record.secrets.password.view());
    append(out, R"(,"passphrase":)");
    ok = ok && json_text::append_string(out, record.secrets.passphrase.view());
    append(out, R"(,"sudoPassword":)");
    ok = ok && json_text::append_string(out, record.secrets.sudo_password.view());
    append(out, "}}");
    if (!ok) return fail(kUnavailable);
    return out;
}

namespace json_text {

namespace {
// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    char32_t ignored = 0;
    return support::decode_utf8(text, i, ignored);
}
}  // namespace

// Appends the text as a quoted JSON string. On false the buffer keeps the opening quote and
// whatever came before the malformed byte, so the caller must throw it away.
bool append_string(SecretBytes& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = sequence_length(text, i);
        // Refuses malformed UTF-8, and also keeps the loop from standing still on a zero step.
        if (length == 0) return false;
        auto c = static_cast<unsigned char>(text[i]);
        if (length > 1) {
            out.append(text.substr(i, length));
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(c);
        }
        i += length;
    }
    out.push_back('"');
    return true;
}

void scrub(Json& value) {
    dispatch::wipe_strings(value);
}

}  // namespace json_text

// Both come in by value, so callers move them in, and the one not chosen ends with the call.
SecretString prefer_given(SecretString start, SecretString given) {
    return given.empty() ? std::move(start) : std::move(given);
}

}  // namespace kestrovan::credentials
