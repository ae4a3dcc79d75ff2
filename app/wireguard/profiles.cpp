// Saving a profile: a new one from configuration text, or a new name and folder for a
// saved one. A saved configuration never changes.
#include "wireguard/profiles.hpp"

#include <algorithm>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"
#include "security/security.hpp"

namespace kestrovan::wireguard {

namespace {

using kestrovan_wireguard::PublicKey;
using kestrovan_wireguard::config::Config;
using support::fail;

bool blank(std::string_view text) {
    // Text that is not valid UTF-8 comes back from trim unchanged, so unless it is empty it does
    // not count as blank and goes on to the parser.
    return trim(text).empty();
}

}  // namespace

Status require_folder(const Vault& vault, const std::optional<std::string>& folder_id) {
    if (!folder_id) return {};
    auto stored = folders(vault);
    if (!stored) return fail(std::move(stored).error());
    bool found = std::any_of(stored->begin(), stored->end(),
                             [&](const Folder& folder) { return folder.id == *folder_id; });
    if (!found) return fail(code::missing);
    return {};
}

Result<std::string> save_profile(Vault& vault, const std::optional<std::string>& id,
                                 const std::string& name,
                                 const std::optional<std::string>& folder_id,
                                 const std::optional<Config>& config) {
    // All checks run before the write at the end, so a refused save leaves the stored record as it
    // was.
    if (auto folder = require_folder(vault, folder_id); !folder)
        return fail(std::move(folder).error());
    auto library = read_library(vault);
    if (!library) return fail(std::move(library).error());
    auto& profiles = library->profiles;

    auto target = profiles.end();
    // The iterator found here stays valid until it is used, because the list grows only in the
    // branch without an id.
    if (id) {
        target = std::find_if(profiles.begin(), profiles.end(),
                              [&](const Profile& profile) { return profile.id == *id; });
        if (target == profiles.end()) return fail(code::missing);
    }

    // The configuration's public key serves as its identity: the same key under another name is
    // still a duplicate.
    std::optional<PublicKey> identity;
    if (config) {
        auto key = config->client_public_key();
        if (!key) return fail(std::move(key).error());
        identity = *key;
    }

    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        // The profile being saved is not compared with itself, so it can change folder and keep
        // its name.
        if (id && it->id == *id) continue;
        // Names are unique across the whole library, not per folder, and are compared exactly:
        // "Home" and "home" can both exist.
        if (it->name == name) return fail(code::duplicate);
        if (identity) {
            auto stored = it->config.client_public_key();
            // A stored profile that yields no public key is passed over here and does not block
            // the save.
            if (stored && *stored == *identity) return fail(code::duplicate);
        }
    }

    std::string result;
    // A saved profile takes a new name and folder only, so an id together with a configuration is
    // refused.
    if (id && config) return fail(kestrovan_wireguard::config::unsupported_config);
    if (!id) {
        if (!config) return fail(kestrovan_wireguard::config::invalid_config);
        result = support::new_uuid_v4();
        profiles.push_back(Profile{result, name, *config, folder_id});
    } else {
        target->name = name;
        target->folder_id = folder_id;
        result = *id;
    }
    if (auto written = write(vault, profiles); !written) return fail(std::move(written).error());
    return result;
}

dispatch::Refusal refused(const kestrovan_wireguard::config::Fault& fault) {
    return dispatch::Refusal(fault.code, kestrovan_wireguard::config::to_json(fault));
}

Result<std::string, dispatch::Refusal> save(security::Security& security,
                                            const std::optional<std::string>& id,
                                            std::string_view name,
                                            const std::optional<std::string>& folder_id,
                                            support::SecretString text) {
    // `text` is a wiped buffer and this function owns it, so every return wipes it.
    const std::string trimmed(trim(name));
    // The rule sees the trimmed name, so surrounding white space does not count towards the 120
    // characters.
    if (!valid_name(trimmed)) return fail(code::invalid_name);

    std::optional<Config> config;
    // Blank text with an id means a rename or move, and `config` stays empty. Without an id even
    // blank text goes to the parser, so the caller gets the parser's own fault.
    if (!(id && blank(text.view()))) {
        auto parsed = Config::parse_detailed(text.view());
        if (!parsed) return fail(refused(parsed.error()));
        config = std::move(*parsed);
    }
    // Only the parsed form is needed from here on, so the text is wiped before the vault is opened
    // rather than at return.
    text.clear();

    auto saved = security.with_access(
        [&](Vault& vault) { return save_profile(vault, id, trimmed, folder_id, config); });
    if (!saved) return fail(std::move(saved).error());
    // Announced only after the change has succeeded and with_access has returned; a refused save
    // emits nothing.
    security::emit_quietly(security.environment(), manifest::events::kWireguardProfilesChanged,
                           nullptr);
    return std::move(*saved);
}

}  // namespace kestrovan::wireguard
