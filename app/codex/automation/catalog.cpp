// The catalogue records: reading the page's value, writing compact JSON.
#include <string>
#include <string_view>
#include <unordered_set>

#include "codex/automation/operations.hpp"
#include "codex/bridge/protocol.hpp"
#include "core/record_fields.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// An entry's position here is the index that the switch in Command::from_json receives: 0 is id, 4
// is folderId, and 6, serverFolderId, falls to the default branch. Reordering or inserting entries
// means changing that switch and the length 7 passed to exact_length as well.
constexpr dispatch::Field kCommandFields[] = {
    {"id", true},        {"name", true},      {"command", true},         {"description", false},
    {"folderId", false}, {"serverId", false}, {"serverFolderId", false},
};
constexpr dispatch::Field kFolderFields[] = {{"id", true}, {"name", true}};
// Paired by position with the switch in Catalog::from_json. The two folder lists have the same
// type, so swapping indexes 2 and 3 would still compile and silently exchange them.
constexpr dispatch::Field kCatalogFields[] = {
    {"servers", true}, {"commands", true}, {"commandFolders", false}, {"folders", false}};

// Writes `out` only when the value is a string; on a type error it keeps what it held.
Status text(const json& value, std::string& out) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

// Accepts exactly two kinds of value: null clears the optional and a string fills it. An empty
// string stays a present value, distinct from null.
Status nullable(const json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string or null"));
    out = value.get<std::string>();
    return {};
}

Status exact_length(const json& value, std::size_t length) {
    // Only arrays are measured; every other kind of value passes here and is left to read_fields.
    // An array of 6 elements given for a command fails with "invalid length 6, expected 7
    // elements".
    if (value.is_array() && value.size() != length)
        return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                    std::to_string(length) + " elements");
    return {};
}

// Appends to `out` without clearing it, so callers pass an empty vector. The first bad item ends
// the reading and leaves the earlier ones in `out`; Catalog::from_json then returns the error and
// drops the half-filled catalogue.
template <class T>
Status records(const json& value, std::vector<T>& out) {
    if (!value.is_array()) return fail(dispatch::invalid_type(value, "a sequence"));
    out.reserve(value.size());
    for (const auto& item : value) {
        auto read = T::from_json(item);
        if (!read) return fail(std::move(read).error());
        out.push_back(std::move(*read));
    }
    return {};
}

// An absent optional becomes an explicit null, so the key stays in the object.
json nullable_value(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Indent -1 puts everything on one line. The strict handler throws on text that is not valid
// UTF-8, so the caller has to catch, as write_catalog does.
std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

nlohmann::ordered_json ordered_command(const Command& command) {
    // ordered_json keeps insertion order, where plain json sorts its keys, so the order of these
    // assignments is the order of the members in the written text.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = command.id;
    out["name"] = command.name;
    out["command"] = command.command;
    out["description"] = command.description;
    out["folderId"] = command.folder_id ? nlohmann::ordered_json(*command.folder_id) : nullptr;
    out["serverId"] = command.server_id ? nlohmann::ordered_json(*command.server_id) : nullptr;
    out["serverFolderId"] =
        command.server_folder_id ? nlohmann::ordered_json(*command.server_folder_id) : nullptr;
    return out;
}

}  // namespace

Result<Command> Command::from_json(const json& value) {
    if (auto length = exact_length(value, 7); !length) return fail(std::move(length).error());
    Command command;
    auto read = dispatch::read_fields(value, dispatch::Shape{"struct Command", kCommandFields},
                                      [&](std::size_t i, const json& member) -> Status {
                                          switch (i) {
                                              case 0:
                                                  return text(member, command.id);
                                              case 1:
                                                  return text(member, command.name);
                                              case 2:
                                                  return text(member, command.command);
                                              case 3:
                                                  return text(member, command.description);
                                              case 4:
                                                  return nullable(member, command.folder_id);
                                              case 5:
                                                  return nullable(member, command.server_id);
                                              default:
                                                  return nullable(member, command.server_folder_id);
                                          }
                                      });
    if (!read) return fail(std::move(read).error());
    return command;
}

Result<Folder> Folder::from_json(const json& value) {
    if (auto length = exact_length(value, 2); !length) return fail(std::move(length).error());
    Folder folder;
    auto read = dispatch::read_fields(value, dispatch::Shape{"struct Folder", kFolderFields},
                                      [&](std::size_t i, const json& member) {
                                          // With two fields, index 0 is the id and the other one
                                          // is the name, matching kFolderFields.
                                          return text(member, i == 0 ? folder.id : folder.name);
                                      });
    if (!read) return fail(std::move(read).error());
    return folder;
}

Result<Catalog> Catalog::from_json(const json& value) {
    Catalog catalog;
    auto read = dispatch::read_fields(
        value, dispatch::Shape{"struct Catalog", kCatalogFields},
        [&](std::size_t i, const json& member) -> Status {
            switch (i) {
                case 0:
                    // The check has to come first: iterating a json object yields its values and
                    // iterating a scalar yields the scalar itself, so assign would take either as
                    // a list of servers.
                    if (!member.is_array())
                        return fail(dispatch::invalid_type(member, "a sequence"));
                    // Servers are kept as raw json with no check of the elements, so later readers
                    // must expect entries that are not objects or have no id.
                    catalog.servers.assign(member.begin(), member.end());
                    return {};
                case 1:
                    return records(member, catalog.commands);
                case 2:
                    return records(member, catalog.command_folders);
                default:
                    return records(member, catalog.folders);
            }
        });
    if (!read) return fail(std::move(read).error());
    return catalog;
}

std::string write_command(const Command& command) {
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so a command
    // with damaged text is still written, while write_catalog refuses it.
    return ordered_command(command).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> write_catalog(const Catalog& catalog) {
    try {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        auto folders = [](const std::vector<Folder>& list) {
            nlohmann::ordered_json array = nlohmann::ordered_json::array();
            // Each pair starts with a string, so the initializer list becomes an object and not an
            // array of arrays.
            for (const auto& folder : list)
                array.push_back(nlohmann::ordered_json{{"id", folder.id}, {"name", folder.name}});
            return array;
        };
        out["servers"] = nlohmann::ordered_json::array();
        // Going through text turns plain json into ordered_json. The members of a server come out
        // sorted by key, since plain json already holds them that way, and dump throws on invalid
        // UTF-8.
        for (const auto& server : catalog.servers)
            out["servers"].push_back(nlohmann::ordered_json::parse(server.dump()));
        out["commands"] = nlohmann::ordered_json::array();
        for (const auto& command : catalog.commands)
            out["commands"].push_back(ordered_command(command));
        out["commandFolders"] = folders(catalog.command_folders);
        out["folders"] = folders(catalog.folders);
        return compact(out);
    } catch (const std::exception&) {
        // An exception from either dump or from the parse ends here, so the caller gets a whole
        // catalogue or an error, never partial text.
        return fail(kInvalidRequest);
    }
}

// All seven keys are present in every snapshot, with null for an unset optional. This is plain
// json, so its keys are sorted, unlike the output of write_command.
json snapshot(const Command& command) {
    return {{"id", command.id},
            {"name", command.name},
            {"command", command.command},
            {"description", command.description},
            {"folderId", nullable_value(command.folder_id)},
            {"serverId", nullable_value(command.server_id)},
            {"serverFolderId", nullable_value(command.server_folder_id)}};
}

// When ids repeat, the earliest command wins. The pointer leads into `catalog` and is valid only
// while its command list is neither changed nor destroyed.
const Command* first_command(const Catalog& catalog, const std::string& id) {
    for (const auto& command : catalog.commands)
        if (command.id == id) return &command;
    return nullptr;
}

std::vector<const Command*> distinct_commands(const Catalog& catalog) {
    // The views point at the ids inside `catalog`, which spares copies and holds because the list
    // does not change during the loop.
    std::unordered_set<std::string_view> seen;
    std::vector<const Command*> out;
    out.reserve(catalog.commands.size());
    // insert reports false for an id already seen, so ids a, b, a give two pointers, to the first
    // a and to b. This keeps catalogue order and picks the same command as first_command does.
    for (const auto& command : catalog.commands)
        if (seen.insert(command.id).second) out.push_back(&command);
    return out;
}

const json* find_server(const std::vector<json>& servers, const std::string& id) {
    for (const auto& entry : servers) {
        // Entries that are not objects, or whose id is missing or not a string, are skipped
        // without an error, since the catalogue takes servers unchecked.
        if (!entry.is_object()) continue;
        auto it = entry.find("id");
        if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id)
            return &entry;
    }
    return nullptr;
}

}  // namespace kestrovan::codex::automation
