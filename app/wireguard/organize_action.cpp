// Reading a sidebar action from the page's JSON, in its object or its array form.
#include <array>

#include "wireguard/organize.hpp"

namespace kestrovan::wireguard {

namespace {

using support::fail;

// A variant's keys in the order of its array form.
struct Variant {
    const char* type;
    std::vector<const char*> fields;
};

// The field order here is the contract between the two JSON forms and the fixed indices in build,
// so changing one means changing the other. The table is static, which keeps the pointers from
// find_variant valid.
const std::array<Variant, 5>& variants() {
    static const std::array<Variant, 5> table{{
        {"save-folder", {"item", "create"}},
        {"delete-folder", {"id"}},
        {"delete-command", {"id"}},
        {"move-command", {"id", "folderId", "beforeId"}},
        {"move-folder", {"id", "beforeId"}},
    }};
    return table;
}

Result<std::string> text(const nlohmann::json& value, const char* key) {
    if (!value.is_string()) return fail(std::string("\"") + key + "\" must be a string");
    return value.get<std::string>();
}

// A null pointer stands for an absent key and is treated like a JSON null: both succeed with an
// empty optional. The outer Result fails only for a value of another type.
Result<std::optional<std::string>> optional_text(const nlohmann::json* value, const char* key) {
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return fail(std::string("\"") + key + "\" must be a string or null");
    return std::optional<std::string>(value->get<std::string>());
}

Result<Folder> item(const nlohmann::json& value) {
    const nlohmann::json* id = nullptr;
    const nlohmann::json* name = nullptr;
    // The exact size of two refuses extra values or keys in either form.
    if (value.is_array() && value.size() == 2) {
        id = &value[0];
        name = &value[1];
    } else if (value.is_object() && value.size() == 2 && value.contains("id") &&
               value.contains("name")) {
        // Indexing a const object requires the key to exist, which the contains checks above
        // ensure.
        id = &value["id"];
        name = &value["name"];
    } else {
        return fail("\"item\" must be {\"id\", \"name\"} or [id, name]");
    }
    auto folder_id = text(*id, "id");
    if (!folder_id) return fail(std::move(folder_id).error());
    auto folder_name = text(*name, "name");
    if (!folder_name) return fail(std::move(folder_name).error());
    return Folder{std::move(*folder_id), std::move(*folder_name)};
}

// The variant's values by key, in table order; null where an optional value is absent.
Result<OrganizeAction> build(const Variant& variant,
                             const std::vector<const nlohmann::json*>& values) {
    auto at = [&](std::size_t i) { return values[i]; };
    // Reports an absent value separately from one of the wrong type. Only the object form can
    // leave a slot null, as from_json checks the length of an array first.
    auto required = [&](std::size_t i) -> Result<std::string> {
        if (!at(i)) return fail(std::string("missing \"") + variant.fields[i] + "\"");
        return text(*at(i), variant.fields[i]);
    };
    std::string_view type = variant.type;
    if (type == "save-folder") {
        // Both presence checks come before either value is read, so a missing "create" is reported
        // even when "item" is malformed too.
        if (!at(0)) return fail("missing \"item\"");
        if (!at(1)) return fail("missing \"create\"");
        auto folder = item(*at(0));
        if (!folder) return fail(std::move(folder).error());
        if (!at(1)->is_boolean()) return fail("\"create\" must be a boolean");
        return OrganizeAction{OrganizeAction::SaveFolder{std::move(*folder), at(1)->get<bool>()}};
    }
    // The four remaining types all have "id" as their first field.
    auto id = required(0);
    if (!id) return fail(std::move(id).error());
    if (type == "delete-folder")
        return OrganizeAction{OrganizeAction::DeleteFolder{std::move(*id)}};
    if (type == "delete-command")
        return OrganizeAction{OrganizeAction::DeleteCommand{std::move(*id)}};
    if (type == "move-folder") {
        auto before = optional_text(at(1), "beforeId");
        if (!before) return fail(std::move(before).error());
        return OrganizeAction{OrganizeAction::MoveFolder{std::move(*id), std::move(*before)}};
    }
    // Only "move-command" is left at this point, with its folder in slot 1 and its neighbour in
    // slot 2. A type added to the table needs its own branch above, or it would be built as a
    // move.
    auto folder = optional_text(at(1), "folderId");
    if (!folder) return fail(std::move(folder).error());
    auto before = optional_text(at(2), "beforeId");
    if (!before) return fail(std::move(before).error());
    return OrganizeAction{
        OrganizeAction::MoveCommand{std::move(*id), std::move(*folder), std::move(*before)}};
}

const Variant* find_variant(const nlohmann::json& type) {
    // Checked first because get_ref throws on a value that is not a string.
    if (!type.is_string()) return nullptr;
    for (const auto& variant : variants())
        if (type.get_ref<const std::string&>() == variant.type) return &variant;
    return nullptr;
}

}  // namespace

Result<OrganizeAction> OrganizeAction::from_json(const nlohmann::json& json) {
    if (json.is_array()) {
        if (json.empty()) return fail("the action names no type");
        const Variant* variant = find_variant(json[0]);
        if (!variant) return fail("unknown action type");
        // The array form has no way to skip a value, so optional ones are written as null:
        // "move-command" has three fields and needs four elements, as in ["move-command", "p1",
        // null, null].
        if (json.size() != variant->fields.size() + 1)
            return fail("the action array must hold the type and every value");
        std::vector<const nlohmann::json*> values;
        // The pointers refer into `json`, which outlives the call to build; the strings are copied
        // out there.
        for (std::size_t i = 1; i < json.size(); ++i) values.push_back(&json[i]);
        return build(*variant, values);
    }
    if (!json.is_object()) return fail("the action must be an object or an array");
    auto type = json.find("type");
    if (type == json.end()) return fail("the action names no type");
    const Variant* variant = find_variant(*type);
    if (!variant) return fail("unknown action type");
    // Slots start as null so that build can tell an absent key. {"type": "move-folder", "id": "a"}
    // fills slot 0 and leaves slot 1 null, which means a move to the end.
    std::vector<const nlohmann::json*> values(variant->fields.size(), nullptr);
    for (const auto& [key, value] : json.items()) {
        if (key == "type") continue;
        std::size_t i = 0;
        while (i < variant->fields.size() && key != variant->fields[i]) ++i;
        // A misspelt key is refused instead of passing for an absent optional value: "beforeID"
        // would otherwise turn into a move to the end.
        if (i == variant->fields.size()) return fail("unknown key \"" + key + "\" in the action");
        values[i] = &value;
    }
    return build(*variant, values);
}

}  // namespace kestrovan::wireguard
