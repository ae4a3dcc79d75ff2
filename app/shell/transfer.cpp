/*
 * Reads a moved tab from JSON into typed records and writes it back with its keys in a fixed
 * order. Each record's `from_json` pairs a table of field names with a callback that stores the
 * member for a given table index, and `dispatch::read_fields` drives the two; a failed read
 * returns the error instead of a record. Reading nests from `Transfer` through `Tab` into the
 * connection, recovery, editor and session records, and writing follows the same path. Only form
 * is judged here: lengths, identifiers and allowed combinations are left to `validate_transfer`.
 */
#include "shell/transfer.hpp"

#include "core/record_fields.hpp"

namespace kestrovan::shell {

namespace {

using dispatch::Convert;
using dispatch::Field;
using dispatch::invalid_type;
using dispatch::Shape;
using dispatch::store;
using Json = nlohmann::json;

// Absent and null both give none.
template <class T>
support::Status read_optional(std::optional<T>& target, const Json& member) {
    if (member.is_null()) {
        target.reset();
        return {};
    }
    // Chosen at compile time: a record such as `SessionRecovery` reads itself through its own
    // `from_json`, while plain strings, numbers and flags go through `Convert`.
    if constexpr (requires { T::from_json(member); }) {
        auto read = T::from_json(member);
        if (!read) return support::fail(std::move(read).error());
        target = std::move(*read);
    } else {
        auto read = Convert<T>::from(member);
        if (!read) return support::fail(std::move(read).error());
        target = std::move(*read);
    }
    return {};
}

// Unlike `read_optional`, this gives null no special treatment: it goes to the type's reader like
// any other value.
template <class T>
support::Status read_required(T& target, const Json& member) {
    if constexpr (requires { T::from_json(member); })
        return store(target, T::from_json(member));
    else
        return store(target, Convert<T>::from(member));
}

// The array form must hold every field up to the last one that is always written.
support::Status array_length(const Json& value, std::size_t least, std::size_t most) {
    // Anything but an array passes, as this judges only the length of the array form. An editor
    // state with 5 elements gives "invalid length 5, expected 6 elements", a tab with 7 gives
    // "invalid length 7, expected 8 or 9 elements". The "or" wording suits only bounds that differ
    // by one.
    if (!value.is_array() || (value.size() >= least && value.size() <= most)) return {};
    return support::fail("invalid length " + std::to_string(value.size()) + ", expected " +
                         (least == most ? std::to_string(most)
                                        : std::to_string(least) + " or " + std::to_string(most)) +
                         " elements");
}

// Leaves the key out when there is no value, where `or_null` writes the key with null. The choice
// between the two fixes the written form of each field, so swapping them changes what the
// receiving page gets.
template <class T>
void put_optional(nlohmann::ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    // Records have to be turned into JSON by their own `to_json`; plain values convert directly.
    if constexpr (requires { value->to_json(); })
        return value->to_json();
    else
        return *value;
}

// Must stay the inverse of `read_tab_kind`. The default branch answers "terminal", so a kind added
// to the enum needs its own case here, or it would be written as a terminal tab.
const char* kind_text(TabKind kind) {
    switch (kind) {
        case TabKind::settings:
            return "settings";
        case TabKind::editor:
            return "editor";
        default:
            return "terminal";
    }
}

}  // namespace

support::Result<TabKind> read_tab_kind(const Json& value) {
    // {"settings": null} names the same kind as "settings".
    bool named_key = value.is_object() && value.size() == 1 && value.begin().value().is_null();
    // The object form needs exactly one key, with null as its value: {"settings": 1} and an object
    // with two keys are both refused as an invalid type. The size is tested before `begin()` is
    // read, so an empty object is never dereferenced.
    if (!named_key && !value.is_string()) return support::fail(invalid_type(value, "a tab kind"));
    auto text = named_key ? value.begin().key() : value.get<std::string>();
    if (text == "terminal") return TabKind::terminal;
    if (text == "settings") return TabKind::settings;
    if (text == "editor") return TabKind::editor;
    // Names are matched exactly, so "Settings" ends here and is quoted back in the message.
    return support::fail("unknown variant `" + text +
                         "`, expected one of `terminal`, `settings`, `editor`");
}

support::Result<ServerConnection> ServerConnection::from_json(const Json& value) {
    // The position in this table is the index the callback below switches on, so adding or moving
    // a field means renumbering the cases with it. The entries marked false are those that may be
    // missing, and they are the ones read with `read_optional`.
    static constexpr Field kFields[] = {{"wireguardProfileId", false},
                                        {"authorizationId", false},
                                        {"name"},
                                        {"host"},
                                        {"port"},
                                        {"username"},
                                        {"authentication"},
                                        {"keyPath"},
                                        {"workingDirectory", false},
                                        {"startupCommand", false},
                                        {"elevateToRoot", false},
                                        {"sudoUseLoginPassword", false}};
    static constexpr Shape kShape{.name = "struct ServerConnection", .fields = kFields};
    ServerConnection c;
    auto read = dispatch::read_fields(value, kShape, [&](std::size_t i, const Json& m) {
        switch (i) {
            case 0:
                return read_optional(c.wireguard_profile_id, m);
            case 1:
                return read_optional(c.authorization_id, m);
            case 2:
                return read_required(c.name, m);
            case 3:
                return read_required(c.host, m);
            case 4:
                return read_required(c.port, m);
            case 5:
                return read_required(c.username, m);
            case 6:
                return read_required(c.authentication, m);
            case 7:
                return read_required(c.key_path, m);
            case 8:
                return read_optional(c.working_directory, m);
            case 9:
                return read_optional(c.startup_command, m);
            case 10:
                return read_optional(c.elevate_to_root, m);
            default:
                // The default branch stands for the last index, 11. A field appended to the table
                // without a case of its own would land here and overwrite this one.
                return read_optional(c.sudo_use_login_password, m);
        }
    });
    if (!read) return support::fail(std::move(read).error());
    return c;
}

nlohmann::ordered_json ServerConnection::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Unset optionals leave no key behind, so a member that arrived as null is missing from the
    // output. The ordered JSON type keeps keys in the order they are inserted, which makes the
    // order of these statements the order of the written text.
    put_optional(out, "wireguardProfileId", wireguard_profile_id);
    put_optional(out, "authorizationId", authorization_id);
    out["name"] = name;
    out["host"] = host;
    out["port"] = port;
    out["username"] = username;
    out["authentication"] = authentication;
    out["keyPath"] = key_path;
    put_optional(out, "workingDirectory", working_directory);
    put_optional(out, "startupCommand", startup_command);
    put_optional(out, "elevateToRoot", elevate_to_root);
    put_optional(out, "sudoUseLoginPassword", sudo_use_login_password);
    return out;
}

support::Result<EditorState> EditorState::from_json(const Json& value) {
    static constexpr Field kFields[] = {{"type"},         {"entityId"},
                                        {"create"},       {"folderId", false},
                                        {"draft", false}, {"dirty", false}};
    static constexpr Shape kShape{
        .name = "struct EditorState", .fields = kFields, .other_keys_refused = false};
    // In array form all six elements are needed, with null standing for a missing folder, draft or
    // dirty flag, just as `to_json` writes those three even when unset. In object form they may be
    // left out.
    if (auto length = array_length(value, 6, 6); !length) return support::fail(length.error());
    EditorState e;
    auto read = dispatch::read_fields(value, kShape, [&](std::size_t i, const Json& m) {
        switch (i) {
            case 0:
                return read_required(e.type, m);
            case 1:
                return read_required(e.entity_id, m);
            case 2:
                return read_required(e.create, m);
            case 3:
                return read_optional(e.folder_id, m);
            case 4: {
                if (m.is_null()) return support::Status{};
                // The wrapping in `Status` is needed because the lambda's return type is deduced,
                // and every return must then have the same type.
                if (!m.is_object()) return support::Status(support::fail(invalid_type(m, "a map")));
                // Filled apart from the record and moved in at the end, so one bad entry never
                // leaves half a draft: {"name": "a", "port": 22} is refused because 22 is not a
                // string.
                std::map<std::string, std::string> draft;
                for (const auto& [key, text] : m.items()) {
                    if (!text.is_string())
                        return support::Status(support::fail(invalid_type(text, "a string")));
                    draft[key] = text.get<std::string>();
                }
                e.draft = std::move(draft);
                return support::Status{};
            }
            default:
                return read_optional(e.dirty, m);
        }
    });
    if (!read) return support::fail(std::move(read).error());
    return e;
}

nlohmann::ordered_json EditorState::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = type;
    out["entityId"] = entity_id;
    out["create"] = create;
    out["folderId"] = or_null(folder_id);
    if (draft) {
        // Created before the loop so that an empty draft is written as {} and stays distinct from
        // no draft, which is null. Keys come out sorted, since the draft is a `std::map`, and not
        // in the order they arrived.
        out["draft"] = nlohmann::ordered_json::object();
        for (const auto& [key, text] : *draft) out["draft"][key] = text;
    } else {
        out["draft"] = nullptr;
    }
    out["dirty"] = or_null(dirty);
    return out;
}

support::Result<SessionRecovery> SessionRecovery::from_json(const Json& value) {
    static constexpr Field kFields[] = {{"directory", false}, {"reconnecting"}};
    static constexpr Shape kShape{.name = "struct SessionRecovery", .fields = kFields};
    SessionRecovery r;
    auto read = dispatch::read_fields(value, kShape, [&](std::size_t i, const Json& m) {
        // Index 0 is the directory, which may be missing or null; the only other index is the
        // required `reconnecting` flag.
        return i == 0 ? read_optional(r.directory, m) : read_required(r.reconnecting, m);
    });
    if (!read) return support::fail(std::move(read).error());
    return r;
}

nlohmann::ordered_json SessionRecovery::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    put_optional(out, "directory", directory);
    out["reconnecting"] = reconnecting;
    return out;
}

support::Result<SessionTransfer> SessionTransfer::from_json(const Json& value) {
    // No entry is marked false and each is read with `read_required`. The nested connection is
    // read by `ServerConnection::from_json`, so a fault inside it fails the whole session.
    static constexpr Field kFields[] = {{"id"},         {"snapshot"},  {"cols"}, {"rows"},
                                        {"viewport"},   {"connected"}, {"step"}, {"phase"},
                                        {"connection"}, {"sequence"}};
    static constexpr Shape kShape{.name = "struct SessionTransfer", .fields = kFields};
    SessionTransfer s;
    auto read = dispatch::read_fields(value, kShape, [&](std::size_t i, const Json& m) {
        switch (i) {
            case 0:
                return read_required(s.id, m);
            case 1:
                return read_required(s.snapshot, m);
            case 2:
                return read_required(s.cols, m);
            case 3:
                return read_required(s.rows, m);
            case 4:
                return read_required(s.viewport, m);
            case 5:
                return read_required(s.connected, m);
            case 6:
                return read_required(s.step, m);
            case 7:
                return read_required(s.phase, m);
            case 8:
                return read_required(s.connection, m);
            default:
                return read_required(s.sequence, m);
        }
    });
    if (!read) return support::fail(std::move(read).error());
    return s;
}

nlohmann::ordered_json SessionTransfer::to_json() const {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array. The connection is converted explicitly because it is a record.
    return {{"id", id},
            {"snapshot", snapshot},
            {"cols", cols},
            {"rows", rows},
            {"viewport", viewport},
            {"connected", connected},
            {"step", step},
            {"phase", phase},
            {"connection", connection.to_json()},
            {"sequence", sequence}};
}

support::Result<Tab> Tab::from_json(const Json& value) {
    static constexpr Field kFields[] = {{"id"},
                                        {"title", false},
                                        {"kind", false},
                                        {"serverId", false},
                                        {"connection", false},
                                        {"directory", false},
                                        {"recovery", false},
                                        {"editor", false},
                                        {"session", false}};
    static constexpr Shape kShape{
        .name = "struct Tab", .fields = kFields, .other_keys_refused = false};
    // The ninth element, the session, may be missing from an array, because `to_json` writes it
    // only when there is one; the editor in eighth place is always written. Directory and recovery
    // come earlier and still need null as a placeholder.
    if (auto length = array_length(value, 8, 9); !length) return support::fail(length.error());
    Tab t;
    auto read = dispatch::read_fields(value, kShape, [&](std::size_t i, const Json& m) {
        switch (i) {
            case 0:
                return read_required(t.id, m);
            case 1:
                return read_optional(t.title, m);
            case 2:
                // The kind is not an optional: `read_tab_kind` refuses null with a type error,
                // whereas null for the neighbouring fields means none.
                return store(t.kind, read_tab_kind(m));
            case 3:
                return read_optional(t.server_id, m);
            case 4:
                return read_optional(t.connection, m);
            case 5:
                return read_optional(t.directory, m);
            case 6:
                return read_optional(t.recovery, m);
            case 7:
                return read_optional(t.editor, m);
            default:
                return read_optional(t.session, m);
        }
    });
    if (!read) return support::fail(std::move(read).error());
    return t;
}

// Title, kind, server, connection and editor are written for every tab, with null where unset,
// while directory, recovery and session appear only when present. A plain settings tab therefore
// has six keys, counting its id.
nlohmann::ordered_json Tab::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id;
    out["title"] = or_null(title);
    out["kind"] = kind_text(kind);
    out["serverId"] = or_null(server_id);
    out["connection"] = or_null(connection);
    put_optional(out, "directory", directory);
    if (recovery) out["recovery"] = recovery->to_json();
    out["editor"] = or_null(editor);
    if (session) out["session"] = session->to_json();
    return out;
}

support::Result<Transfer> Transfer::from_json(const Json& value) {
    static constexpr Field kFields[] = {{"tab"}, {"layout"}};
    static constexpr Shape kShape{
        .name = "struct Transfer", .fields = kFields, .other_keys_refused = false};
    Transfer t;
    auto read = dispatch::read_fields(value, kShape, [&](std::size_t i, const Json& m) {
        // Both parts are required. The tab and the layout each read themselves, so an error from
        // either is passed on unchanged.
        return i == 0 ? read_required(t.tab, m) : read_required(t.layout, m);
    });
    if (!read) return support::fail(std::move(read).error());
    return t;
}

nlohmann::ordered_json Transfer::to_json() const {
    return {{"tab", tab.to_json()}, {"layout", layout.to_json()}};
}

}  // namespace kestrovan::shell
