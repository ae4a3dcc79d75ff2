// Applying one sidebar action to the stored library.
#include "wireguard/organize.hpp"

#include <algorithm>

#include "kestrovan/support/uuid.hpp"
#include "wireguard/profiles.hpp"

namespace kestrovan::wireguard {

namespace {

using support::fail;
using Action = OrganizeAction;

const std::string& folder_id(const Folder& folder) {
    return folder.id;
}
const std::string& profile_id(const Profile& profile) {
    return profile.id;
}

// Stores the trimmed name, so " Work " is saved as "Work". A new folder goes to the end of the
// list; an existing one is replaced in place and keeps its position.
Status apply(StoredLibrary& library, const Action::SaveFolder& action) {
    const std::string name(trim(action.item.name));
    // A malformed id and an unusable name share this one code.
    if (!support::canonical_uuid(action.item.id) || !valid_name(name))
        return fail(code::invalid_name);
    auto& list = library.folders;
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const Folder& folder) { return folder.id == action.item.id; });
    if (action.create) {
        if (found != list.end()) return fail(code::duplicate);
        list.push_back(Folder{action.item.id, name});
    } else {
        if (found == list.end()) return fail(code::missing);
        *found = Folder{action.item.id, name};
    }
    return {};
}

Status apply(StoredLibrary& library, const Action::DeleteFolder& action) {
    std::erase_if(library.folders, [&](const Folder& folder) { return folder.id == action.id; });
    // The folder's profiles go with it. A profile without a folder never matches, since an empty
    // optional differs from every string. An id that matches nothing still succeeds.
    std::erase_if(library.profiles,
                  [&](const Profile& profile) { return profile.folder_id == action.id; });
    return {};
}

Status apply(StoredLibrary& library, const Action::DeleteCommand& action) {
    std::erase_if(library.profiles,
                  [&](const Profile& profile) { return profile.id == action.id; });
    return {};
}

Status apply(StoredLibrary& library, const Action::MoveFolder& action) {
    return reorder(library.folders, folder_id, action.id, action.before_id);
}

Status apply(Vault& vault, StoredLibrary& library, const Action::MoveCommand& action) {
    // Looks the folder up in the vault's stored record, which still equals `library` here because
    // organize writes only after the step succeeds.
    if (auto folder = require_folder(vault, action.folder_id); !folder) return folder;
    auto& list = library.profiles;
    // The neighbour must already sit in the target folder. A profile named as its own neighbour
    // skips this test, because it may be coming from another folder; reorder then leaves its place
    // alone.
    if (action.before_id && *action.before_id != action.id) {
        bool placed = std::any_of(list.begin(), list.end(), [&](const Profile& profile) {
            return profile.id == *action.before_id && profile.folder_id == action.folder_id;
        });
        if (!placed) return fail(code::missing);
    }
    auto moved = std::find_if(list.begin(), list.end(),
                              [&](const Profile& profile) { return profile.id == action.id; });
    if (moved == list.end()) return fail(code::missing);
    // Places are positions in the one list shared by all folders. With A in f1 and B, C in f2,
    // moving A to f2 before C gives B, A, C.
    moved->folder_id = action.folder_id;
    return reorder(list, profile_id, action.id, action.before_id);
}

}  // namespace

Status organize(Vault& vault, const OrganizeAction& action) {
    auto library = read_library(vault);
    if (!library) return fail(std::move(library).error());
    auto applied = std::visit(
        [&](const auto& step) -> Status {
            if constexpr (std::is_same_v<std::decay_t<decltype(step)>, Action::MoveCommand>)
                return apply(vault, *library, step);
            else
                return apply(*library, step);
        },
        action.value);
    // A failed step may have changed the local copy already, as when reorder has taken an item
    // out; returning here keeps that copy from being written.
    if (!applied) return applied;
    return write_library(vault, *library);
}

}  // namespace kestrovan::wireguard
