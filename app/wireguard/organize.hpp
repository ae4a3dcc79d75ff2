// Organizing the profile library from the page's sidebar: folders made, renamed, moved and
// deleted, profiles deleted and moved between folders and places.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wireguard/library.hpp"

namespace kestrovan::wireguard {

// One sidebar action. The sidebar calls every library item a "command"; here that is a
// profile, named by its id.
struct OrganizeAction {
    struct SaveFolder {
        Folder item;
        bool create = false;
    };
    struct DeleteFolder {
        std::string id;
    };
    struct DeleteCommand {
        std::string id;
    };
    struct MoveCommand {
        std::string id;
        std::optional<std::string> folder_id;
        std::optional<std::string> before_id;
    };
    struct MoveFolder {
        std::string id;
        std::optional<std::string> before_id;
    };
    std::variant<SaveFolder, DeleteFolder, DeleteCommand, MoveCommand, MoveFolder> value;

    // An object tagged by "type", or an array of the type name and the values in order.
    static Result<OrganizeAction> from_json(const nlohmann::json& json);
};

// Moves the first item with `id` before the first other item with `before`, or to the end
// without one; "wireguard-missing" when either is not there.
template <class T, class IdOf>
Status reorder(std::vector<T>& list, IdOf id_of, std::string_view id,
               const std::optional<std::string>& before) {
    auto found =
        std::find_if(list.begin(), list.end(), [&](const T& item) { return id_of(item) == id; });
    if (found == list.end()) return support::fail(code::missing);
    if (before && *before == id) return {};
    T moved = std::move(*found);
    list.erase(found);
    if (!before) {
        list.push_back(std::move(moved));
        return {};
    }
    auto place = std::find_if(list.begin(), list.end(),
                              [&](const T& item) { return id_of(item) == *before; });
    if (place == list.end()) return support::fail(code::missing);
    list.insert(place, std::move(moved));
    return {};
}

// Reads the library, applies the action and writes the library back, also when nothing
// changed. Must run inside the vault-access guard.
Status organize(Vault& vault, const OrganizeAction& action);

}  // namespace kestrovan::wireguard
