// Reading and writing the profile library in its vault record, and what the page sees of it.
#include "wireguard/library.hpp"

#include "kestrovan/support/uuid.hpp"

namespace kestrovan::wireguard {

using support::fail;

Result<StoredLibrary> read_library(const Vault& vault) {
    auto record = vault.get(kRecordName);
    if (!record) return fail(std::move(record).error());
    // Only a missing record counts as empty. Treating a failed read the same way would let the
    // next write replace the stored library with almost nothing.
    if (!record->has_value()) return StoredLibrary{};
    // The buffer wipes itself (spare capacity included) when it goes out of scope.
    support::SecretBytes text = std::move(**record);
    // The parser sees a view into `text`, so the result must own its strings, as StoredLibrary
    // does.
    return parse_record(text.view());
}

Status write_library(Vault& vault, const StoredLibrary& library) {
    auto text = serialise_record(library);
    if (!text) return fail(std::move(text).error());
    return vault.put(kRecordName, std::move(*text));
}

// Parses the whole record and drops the folders; the caller gets its own list, and changes to it
// reach the vault only through write().
Result<std::vector<Profile>> read(const Vault& vault) {
    auto library = read_library(vault);
    if (!library) return fail(std::move(library).error());
    return std::move(library->profiles);
}

Result<std::vector<Folder>> folders(const Vault& vault) {
    auto library = read_library(vault);
    if (!library) return fail(std::move(library).error());
    return std::move(library->folders);
}

Status write(Vault& vault, const std::vector<Profile>& profiles) {
    // The record is replaced as a whole, so the folders have to be read back first; if that fails,
    // nothing is written.
    auto library = read_library(vault);
    if (!library) return fail(std::move(library).error());
    library->profiles = profiles;
    return write_library(vault, *library);
}

Result<kestrovan_wireguard::config::Config> load(const Vault& vault, std::string_view id) {
    // Tested before the vault is read: a malformed id is "missing" even when the record itself
    // could not be read.
    if (!support::canonical_uuid(id)) return fail(code::missing);
    auto profiles = read(vault);
    if (!profiles) return fail(std::move(profiles).error());
    // The first match wins; its configuration can be moved out because the list is a local copy.
    for (auto& profile : *profiles)
        if (profile.id == id) return std::move(profile.config);
    return fail(code::missing);
}

Summary summarise(const Profile& profile) {
    return Summary{profile.id, profile.name, profile.config.endpoint, profile.folder_id};
}

nlohmann::ordered_json to_json(const Library& library) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Set before the loop, so a library without folders still yields an empty array.
    out["folders"] = nlohmann::ordered_json::array();
    // Each inner pair starts with a string, which makes nlohmann build an object, not an array of
    // arrays.
    for (const auto& folder : library.folders)
        out["folders"].push_back({{"id", folder.id}, {"name", folder.name}});
    out["profiles"] = nlohmann::ordered_json::array();
    for (const auto& summary : library.profiles) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = summary.id;
        item["name"] = summary.name;
        item["endpoint"] = summary.endpoint;
        // The key is present for each profile, with null for one outside any folder.
        item["folderId"] = summary.folder_id ? nlohmann::ordered_json(*summary.folder_id)
                                             : nlohmann::ordered_json(nullptr);
        out["profiles"].push_back(std::move(item));
    }
    return out;
}

}  // namespace kestrovan::wireguard
