#include "kestrovan/manifest/manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "embedded_assets.hpp"

namespace kestrovan::manifest {

namespace {

constexpr std::array<std::string_view, 82> kCommands = {
    "app_build_profile",
    "authorization_delete",
    "authorization_discard_key",
    "authorization_pick_key",
    "authorization_save",
    "authorization_status",
    "automatic_backup_checkpoint",
    "automatic_backup_recover",
    "automatic_backup_status",
    "backup_cancel",
    "backup_export",
    "backup_finish",
    "backup_pending",
    "backup_preview",
    "backup_restore",
    "codex_access",
    "codex_begin",
    "codex_bulk_policy",
    "codex_catalog",
    "codex_command_folder",
    "codex_complete",
    "codex_configure",
    "codex_copy_prompt",
    "codex_decide",
    "codex_pause_all",
    "codex_pending",
    "codex_policy",
    "codex_privacy_ready",
    "codex_progress",
    "codex_publish",
    "codex_set_policy",
    "codex_share",
    "codex_status",
    "credential_delete",
    "credential_migrate",
    "credential_save",
    "credential_status",
    "detach_tab",
    "export_library_file",
    "import_library_file",
    "initial_window_tab",
    "list_server_tabs",
    "open_network_settings",
    "security_close_failed_instance",
    "security_lock",
    "security_retry",
    "security_set_biometrics",
    "security_set_password",
    "security_show_data_folder",
    "security_status",
    "security_unlock",
    "security_unlock_biometric",
    "server_tab_action",
    "set_menu_language",
    "ssh_ack",
    "ssh_attach",
    "ssh_connect",
    "ssh_disconnect",
    "ssh_duplicate",
    "ssh_input",
    "ssh_pause",
    "ssh_resize",
    "ssh_resume",
    "ssh_retry_network",
    "ssh_trust",
    "sync_layout_menu",
    "sync_server_tabs",
    "sync_tab_strip",
    "tab_transfer_ready",
    "updates_check",
    "updates_download",
    "updates_install",
    "updates_status",
    "updates_window_state",
    "window_ready",
    "wireguard_check",
    "wireguard_check_cancel",
    "wireguard_delete",
    "wireguard_import",
    "wireguard_organize",
    "wireguard_profiles",
    "wireguard_save",
};

// The window patterns of the one capability: "main" and "terminal-*".
constexpr std::array<std::string_view, 2> kWindowPatterns = {"main", "terminal-*"};

bool matches(std::string_view pattern, std::string_view label) {
    if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
    return label == pattern;
}

constexpr std::string_view kVersion = "0.2.8";

class EmbeddedAssets final : public platform::AssetSource {
  public:
    EmbeddedAssets() {
        for (std::size_t i = 0; i < embedded::entry_count; ++i)
            index_[embedded::entries[i].key] = i;
    }
    std::optional<platform::Asset> find(std::string_view path) const override {
        auto it = index_.find(path);
        if (it == index_.end()) return std::nullopt;
        const auto& entry = embedded::entries[it->second];
        return platform::Asset{{entry.begin, static_cast<std::size_t>(entry.end - entry.begin)},
                               entry.mime};
    }
    std::string content_security_policy() const override {
        return manifest::content_security_policy();
    }

  private:
    std::map<std::string_view, std::size_t, std::less<>> index_;
};

}  // namespace

support::Result<Version> parse_version(std::string_view text) {
    Version version;
    version.text = std::string(text);
    auto core = text.substr(0, text.find_first_of("-+"));
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    const char* at = core.data();
    const char* end = core.data() + core.size();
    for (int i = 0; i < 3; ++i) {
        if (at == end || (*at == '0' && at + 1 != end && at[1] != '.'))
            return support::fail("invalid version " + std::string(text));
        auto [next, error] = std::from_chars(at, end, *parts[i]);
        if (error != std::errc{}) return support::fail("invalid version " + std::string(text));
        at = next;
        if (i < 2) {
            if (at == end || *at != '.')
                return support::fail("invalid version " + std::string(text));
            ++at;
        }
    }
    if (at != end) return support::fail("invalid version " + std::string(text));
    return version;
}

support::Result<Context> build_context() {
    Context context;
    context.product_name = "Kestrovan";
    context.identifier = "com.orlenz.kestrovan";

    platform::WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Kestrovan";
    main.width = 1180;
    main.height = 760;
    main.min_width = 600;
    main.min_height = 400;
    main.visible = false;
    main.focus = true;
    main.overlay_title_bar = true;
    main.buttons_x = 16;
    main.buttons_y = 20;
    main.background = {38 / 255.0, 38 / 255.0, 38 / 255.0, 1.0};
    main.dark = true;
    context.windows.push_back(main);

    for (auto pattern : kWindowPatterns)
        if (pattern.empty()) return support::fail("invalid window label pattern");

    context.updater.endpoints = {
        "https://updates.kestrovan.app/kestrovan/stable/{{target}}/{{arch}}/{{current_version}}"};
    context.updater.require_signed_version = true;

    auto version = parse_version(kVersion);
    if (!version) return support::fail(version.error());
    context.version = std::move(*version);
    return context;
}

std::span<const std::string_view> application_commands() {
    return kCommands;
}

bool permitted(std::string_view label) {
    return std::any_of(kWindowPatterns.begin(), kWindowPatterns.end(),
                       [&](auto pattern) { return matches(pattern, label); });
}

std::string content_security_policy() {
    std::string scripts = "'self'";
    for (auto hash = embedded::script_hashes; *hash; ++hash) scripts += std::string(" ") + *hash;
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
           "connect-src ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; "
           "base-uri 'none'; form-action 'none'";
}

const platform::AssetSource& assets() {
    static const EmbeddedAssets source;
    return source;
}

}  // namespace kestrovan::manifest
