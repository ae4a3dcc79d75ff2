/*
 * Turns the stored permission policy into a Policy and back. Policy::read_text parses raw bytes,
 * watching for excessive depth and repeated members that the finished JSON no longer shows, and
 * then calls Policy::from_json. That hands each member by its index to a small typed reader, and
 * the first failure refuses the whole record, so callers never get a half-read policy. In the
 * other direction to_value builds the record in a fixed member order and to_text writes it on one
 * line.
 */
#include "codex/automation/policy.hpp"

#include <algorithm>
#include <vector>

#include "core/record_fields.hpp"
#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Result;
using support::Status;

// The position of an entry is the index that from_json switches on. Inserting one in the middle
// shifts all later cases, and the last entry is handled by the default case.
constexpr dispatch::Field kPolicyFields[] = {
    {"servers", true},           {"folders", true},           {"saveCommands", true},
    {"commandOnly", false},      {"commandFolders", false},   {"approvedCommands", false},
    {"serverVisibility", false}, {"folderVisibility", false}, {"serverAsk", false},
    {"folderAsk", false},
};
// approval relies on this order: index 0 fills folder_id, the other one fills fingerprint.
constexpr dispatch::Field kApprovalFields[] = {{"folderId", true}, {"fingerprint", true}};

Result<std::string> text(const json& value) {
    if (!value.is_string()) return fail(dispatch::invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> flag(const json& value) {
    if (!value.is_boolean()) return fail(dispatch::invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Fills either a list or a set. Items read before a bad one stay in the output, which is harmless
// only because from_json then discards the whole policy.
template <class Out>
Status strings(const json& value, Out& out) {
    if (!value.is_array()) return fail(dispatch::invalid_type(value, "a sequence"));
    for (const auto& item : value) {
        auto read = text(item);
        if (!read) return fail(std::move(read).error());
        // Decided at compile time: a container with push_back keeps order and repeats, any other
        // gets insert.
        if constexpr (requires { out.push_back(*read); })
            out.push_back(std::move(*read));
        else
            out.insert(std::move(*read));
    }
    return {};
}

Status flags(const json& value, std::unordered_map<std::string, bool>& out) {
    if (!value.is_object()) return fail(dispatch::invalid_type(value, "a map"));
    for (const auto& [key, item] : value.items()) {
        auto read = flag(item);
        if (!read) return fail(std::move(read).error());
        // Assigns rather than inserts, so an existing entry for the key is overwritten.
        out[key] = *read;
    }
    return {};
}

Result<ApprovedCommand> approval(const json& value) {
    ApprovedCommand out;
    auto read = dispatch::read_fields(
        value, dispatch::Shape{"struct ApprovedCommand", kApprovalFields},
        [&](std::size_t i, const json& member) {
            return dispatch::store(i == 0 ? out.folder_id : out.fingerprint, text(member));
        });
    // Tested before the reader's own error, so an array of three is always reported as "invalid
    // length 3, expected 2 elements", whatever else is wrong with it.
    if (value.is_array() && value.size() != 2)
        return fail("invalid length " + std::to_string(value.size()) + ", expected 2 elements");
    if (!read) return fail(std::move(read).error());
    return out;
}

Status approvals(const json& value, std::unordered_map<std::string, ApprovedCommand>& out) {
    if (!value.is_object()) return fail(dispatch::invalid_type(value, "a map"));
    for (const auto& [key, item] : value.items()) {
        auto read = approval(item);
        // One bad approval refuses the whole map, and with it the policy.
        if (!read) return fail(std::move(read).error());
        out[key] = std::move(*read);
    }
    return {};
}

// Marks repeated members of the record and of an approval (containers at depths 1 and 3,
// arrays counted); the maps (depth 2) keep the later of two equal keys.
struct Repeats {
    // A stack with one list of seen keys for each open container; its size is the current depth
    // and its last entry belongs to the innermost container.
    std::vector<std::vector<std::string>> keys;
    bool found = false;
    bool too_deep = false;
};

}  // namespace

Result<Policy> Policy::from_json(const json& value) {
    // Ten is the number of entries in kPolicyFields and must change along with it.
    if (value.is_array() && value.size() > 10)
        return fail("invalid length " + std::to_string(value.size()) +
                    ", expected at most 10 elements");
    Policy policy;
    auto read = dispatch::read_fields(
        value, dispatch::Shape{"struct Policy", kPolicyFields},
        [&](std::size_t i, const json& member) -> Status {
            switch (i) {
                case 0:
                    return strings(member, policy.servers);
                case 1:
                    return strings(member, policy.folders);
                case 2:
                    return dispatch::store(policy.save_commands, flag(member));
                case 3:
                    return dispatch::store(policy.command_only, flag(member));
                case 4:
                    return strings(member, policy.command_folders);
                case 5:
                    return approvals(member, policy.approved_commands);
                case 6:
                    return flags(member, policy.server_visibility);
                case 7:
                    return flags(member, policy.folder_visibility);
                case 8:
                    return flags(member, policy.server_ask);
                default:
                    return flags(member, policy.folder_ask);
            }
        });
    if (!read) return fail(std::move(read).error());
    return policy;
}

Result<Policy> Policy::read_text(std::string_view bytes) {
    Repeats repeats;
    // Returning false from the callback makes the parser drop the value, so nothing beyond the
    // depth limit is built up in memory.
    json::parser_callback_t watch = [&repeats](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // Past the readers' depth limit the value is dropped as it is read.
                if (repeats.keys.size() >= support::kJsonDepthLimit) repeats.too_deep = true;
                // Arrays get an entry too, though they have no keys; without it the depth test for
                // keys would be off by one inside them.
                repeats.keys.emplace_back();
                return !repeats.too_deep;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!repeats.keys.empty()) repeats.keys.pop_back();
                break;
            case json::parse_event_t::key: {
                auto& seen = repeats.keys.back();
                const auto& key = parsed.get_ref<const std::string&>();
                bool again = std::find(seen.begin(), seen.end(), key) != seen.end();
                // Size 2 means a key of a map such as serverAsk:
                // {"serverAsk":{"a":true,"a":false}} is accepted and leaves a as false. A second
                // "servers" at depth 1, or a second "folderId" inside an approval at depth 3,
                // marks the record as repeated.
                if (again && repeats.keys.size() != 2) repeats.found = true;
                if (!again) seen.push_back(key);
                break;
            }
            default:
                break;
        }
        return true;
    };
    // The JSON parser takes a null byte for the end of its input, so text after one would be
    // ignored without an error.
    if (bytes.find('\0') != std::string_view::npos) return fail("the stored policy is not JSON");
    // The final false turns exceptions off; a syntax error then comes back as a discarded value.
    json value = json::parse(bytes.begin(), bytes.end(), watch, false);
    // The flag is needed as well: dropping a nested value leaves the outer record looking well
    // formed.
    if (value.is_discarded() || repeats.too_deep) return fail("the stored policy is not JSON");
    // Must be decided here, because a parsed object holds only one value for each key and
    // from_json could not notice the repeat.
    if (repeats.found) return fail("duplicate field in the stored policy");
    return from_json(value);
}

nlohmann::ordered_json Policy::to_value() const {
    using ordered = nlohmann::ordered_json;
    // Entries follow the iteration order of the unordered map, so two equal policies may give
    // different text; compare the values, not the text.
    auto map = [](const std::unordered_map<std::string, bool>& from) {
        ordered out = ordered::object();
        for (const auto& [key, value] : from) out[key] = value;
        return out;
    };
    ordered approved = ordered::object();
    for (const auto& [id, entry] : approved_commands)
        approved[id] = ordered{{"folderId", entry.folder_id}, {"fingerprint", entry.fingerprint}};
    // The ordered type keeps members as they are added. Their names must match kPolicyFields for
    // from_json to read the record back.
    ordered out = ordered::object();
    out["servers"] = servers;
    out["folders"] = folders;
    out["saveCommands"] = save_commands;
    out["commandOnly"] = command_only;
    out["commandFolders"] =
        ordered(std::vector<std::string>(command_folders.begin(), command_folders.end()));
    out["approvedCommands"] = std::move(approved);
    out["serverVisibility"] = map(server_visibility);
    out["folderVisibility"] = map(folder_visibility);
    out["serverAsk"] = map(server_ask);
    out["folderAsk"] = map(folder_ask);
    return out;
}

std::string Policy::to_text() const {
    // Invalid UTF-8 in an id is written as a replacement character instead of throwing, so such an
    // id does not read back unchanged.
    return to_value().dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kestrovan::codex::automation
