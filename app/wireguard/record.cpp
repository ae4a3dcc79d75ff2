// The text forms of the "wireguard:profiles:v1" record. The record holds private and
// preshared keys, so every parsed tree and every written byte is wiped once used.
#include "core/record_fields.hpp"
#include "credentials/records.hpp"
#include "kestrovan/support/strict_json.hpp"
#include "wireguard/library.hpp"

namespace kestrovan::wireguard {

namespace {

using support::fail;
using support::SecretBytes;
namespace config = kestrovan_wireguard::config;

// Wipes every string of the parsed record, however reading ends.
struct Scrubbed {
    nlohmann::json value;
    ~Scrubbed() { credentials::json_text::scrub(value); }
};

std::optional<Folder> read_folder(const nlohmann::json& value) {
    static constexpr dispatch::Field keys[] = {{"id"}, {"name"}};
    auto fields = dispatch::members(value, "struct Folder", keys);
    // Fields are reached by their position in `keys`, so the two must be kept in step.
    if (!fields || !(*fields)[0]->is_string() || !(*fields)[1]->is_string()) return std::nullopt;
    return Folder{(*fields)[0]->get<std::string>(), (*fields)[1]->get<std::string>()};
}

std::optional<Profile> read_profile(const nlohmann::json& value) {
    static constexpr dispatch::Field keys[] = {{"id"}, {"name"}, {"config"}, {"folder_id", false}};
    auto fields = dispatch::members(value, "struct Profile", keys);
    if (!fields) return std::nullopt;
    const auto& [id, name, stored, folder] = *fields;
    if (!id->is_string() || !name->is_string()) return std::nullopt;
    // An absent folder and a null one both mean that the profile is in no folder; a value of any
    // other type than string makes the profile unreadable.
    if (folder && !folder->is_null() && !folder->is_string()) return std::nullopt;
    // The configuration is checked again by the wireguard library's own reader, so a stored one
    // that it refuses fails the profile.
    auto parsed = config::from_json(*stored);
    if (!parsed) return std::nullopt;
    Profile profile{id->get<std::string>(), name->get<std::string>(), std::move(*parsed),
                    std::nullopt};
    if (folder && folder->is_string()) profile.folder_id = folder->get<std::string>();
    return profile;
}

// Reads all items or none. Skipping a bad item would lose it for good at the next save, because
// serialise_record writes just what the library holds.
template <class T, class Reader>
std::optional<std::vector<T>> read_list(const nlohmann::json& value, Reader reader) {
    if (!value.is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto read = reader(item);
        if (!read) return std::nullopt;
        out.push_back(std::move(*read));
    }
    return out;
}

// The current form is an object with both lists; if either cannot be read, there is no result and
// parse_record tries the older form.
std::optional<StoredLibrary> read_current(const nlohmann::json& value) {
    static constexpr dispatch::Field keys[] = {{"folders"}, {"profiles"}};
    auto fields = dispatch::members(value, "struct Library", keys);
    if (!fields) return std::nullopt;
    auto folders = read_list<Folder>(*(*fields)[0], read_folder);
    if (!folders) return std::nullopt;
    auto profiles = read_list<Profile>(*(*fields)[1], read_profile);
    if (!profiles) return std::nullopt;
    return StoredLibrary{std::move(*folders), std::move(*profiles)};
}

bool append_value(SecretBytes& out, const nlohmann::ordered_json& value);

bool append_string(SecretBytes& out, std::string_view text) {
    return credentials::json_text::append_string(out, text);
}

// The configuration object as the wireguard library forms it, copied compactly.
bool append_value(SecretBytes& out, const nlohmann::ordered_json& value) {
    // Writes straight into the wiped buffer, recursing into objects and arrays. A false from any
    // depth ends the whole walk, leaving partial text in `out` that the caller must discard.
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                // A comma goes before every member but the first, and no spaces are added:
                // {"a":1,"b":[2,3]} comes out exactly so.
                if (!first) out.push_back(',');
                first = false;
                if (!append_string(out, key)) return false;
                out.push_back(':');
                if (!append_value(out, item)) return false;
            }
            out.push_back('}');
            return true;
        }
        case nlohmann::ordered_json::value_t::array: {
            out.push_back('[');
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out.push_back(',');
                if (!append_value(out, value[i])) return false;
            }
            out.push_back(']');
            return true;
        }
        case nlohmann::ordered_json::value_t::string:
            return append_string(out, value.get_ref<const std::string&>());
        case nlohmann::ordered_json::value_t::number_unsigned:
        case nlohmann::ordered_json::value_t::number_integer:
        case nlohmann::ordered_json::value_t::boolean:
        case nlohmann::ordered_json::value_t::null:
            // dump returns an ordinary string that is not wiped, so only numbers, booleans and
            // null take this path; strings go through append_string.
            out.append(value.dump());
            return true;
        // Floating-point and binary values have no form here and fail the write.
        default:
            return false;
    }
}

// Runs in a destructor, so it uses nothing that throws: get_ptr answers null for a
// value that is not a string where get_ref would throw.
void scrub(nlohmann::ordered_json& value) noexcept {
    // Wipes strings in value position and descends into arrays and objects; object keys are left
    // as they are.
    if (auto* text = value.get_ptr<std::string*>()) {
        support::wipe(*text);
    } else if (auto* array = value.get_ptr<nlohmann::ordered_json::array_t*>()) {
        for (auto& item : *array) scrub(item);
    } else if (auto* object = value.get_ptr<nlohmann::ordered_json::object_t*>()) {
        for (auto& [key, item] : *object) scrub(item);
    }
}

bool append_config(SecretBytes& out, const config::Config& stored) {
    // The JSON form is a second copy of the keys. Its destructor wipes it whether append_value
    // succeeds, fails or throws.
    struct Form {
        nlohmann::ordered_json value;
        ~Form() { scrub(value); }
    } form{config::to_json(stored)};
    return append_value(out, form.value);
}

}  // namespace

// Accepts two shapes: the object with "folders" and "profiles", and an older bare array of
// profiles, which becomes a library with no folders. Text that fits neither answers the storage
// code, without saying which part was wrong.
Result<StoredLibrary> parse_record(std::string_view text) {
    auto parsed = support::parse_strict(text);
    if (!parsed) return fail(code::storage);
    // Takes over the tree before any reading, so each return below wipes it. The library keeps its
    // own copies of the strings and is not affected.
    Scrubbed tree{std::move(*parsed)};
    if (auto current = read_current(tree.value)) return std::move(*current);
    if (auto legacy = read_list<Profile>(tree.value, read_profile))
        return StoredLibrary{{}, std::move(*legacy)};
    return fail(code::storage);
}

// Builds the text by hand so that names and keys go directly into a wiped buffer. An empty library
// gives {"folders":[],"profiles":[]}, and parse_record reads the same field names back.
Result<SecretBytes> serialise_record(const StoredLibrary& library) {
    SecretBytes out;
    out.reserve(4096);
    // Once a value fails, `ok` stays false: later values are skipped and the loops stop. Some
    // punctuation may still be added, but the text is then given up at the end.
    bool ok = true;
    out.append(R"({"folders":[)");
    for (std::size_t i = 0; ok && i < library.folders.size(); ++i) {
        const auto& folder = library.folders[i];
        if (i > 0) out.push_back(',');
        out.append(R"({"id":)");
        ok = append_string(out, folder.id);
        out.append(R"(,"name":)");
        ok = ok && append_string(out, folder.name);
        out.push_back('}');
    }
    out.append(R"(],"profiles":[)");
    for (std::size_t i = 0; ok && i < library.profiles.size(); ++i) {
        const auto& profile = library.profiles[i];
        if (i > 0) out.push_back(',');
        out.append(R"({"id":)");
        ok = append_string(out, profile.id);
        out.append(R"(,"name":)");
        ok = ok && append_string(out, profile.name);
        out.append(R"(,"config":)");
        ok = ok && append_config(out, profile.config);
        out.append(R"(,"folder_id":)");
        // No folder is written as an explicit null, which read_profile turns back into an empty
        // optional.
        if (profile.folder_id)
            ok = ok && append_string(out, *profile.folder_id);
        else
            out.append("null");
        out.push_back('}');
    }
    out.append("]}");
    if (!ok) return fail(code::storage);
    return out;
}

}  // namespace kestrovan::wireguard
