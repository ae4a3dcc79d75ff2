/*
 * Builds one Context with the hidden main window, the updater settings and the parsed product
 * version, and hands out the data linked into the program. build_context fails as a whole when a
 * window pattern is empty or the version does not parse. permitted reads the same pattern list, so
 * an edit there changes which windows may call. The policy, the icon and the asset list are each
 * derived from linked tables on their own and need no Context.
 */
#include "kestrovan/manifest/manifest.hpp"
#include "kestrovan/manifest/version.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "embedded_assets.hpp"

extern "C" const std::uint8_t kestrovan_window_icon_begin[];
extern "C" const std::uint8_t kestrovan_window_icon_end[];

namespace kestrovan::manifest {

namespace {

// The window patterns of the one capability: "main" and "terminal-*".
constexpr std::array<std::string_view, 2> kWindowPatterns = {"main", "terminal-*"};

// A star counts only at the end, where the rest becomes a prefix: "terminal-*" takes "terminal-"
// and "terminal-0b5c-4e" but not "terminal". Other patterns need an exact, case-sensitive match.
bool matches(std::string_view pattern, std::string_view label) {
    if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
    return label == pattern;
}

}  // namespace

support::Result<Version> parse_version(std::string_view text) {
    Version version;
    version.text = std::string(text);
    // The numbers end at the first "-" or "+": "1.0.0-beta.1" is read as "1.0.0", and the suffix
    // survives only in version.text.
    auto core = text.substr(0, text.find_first_of("-+"));
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    const char* at = core.data();
    const char* end = core.data() + core.size();
    for (int i = 0; i < 3; ++i) {
        // A part may be a lone zero but may not start with one, so "0.2.8" passes and "01.2.3"
        // fails. The check against end comes first, because at[1] must not be read past the core.
        if (at == end || (*at == '0' && at + 1 != end && at[1] != '.'))
            return support::fail("invalid version " + std::string(text));
        // For an unsigned target from_chars takes no sign or space, and a number too large for it
        // is an error, not a wrapped value.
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

    WindowDescription main;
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
    // Dividing by 255.0 keeps the fraction, about 0.149; with a plain 255 the integer division
    // would give 0.
    main.background = {38 / 255.0, 38 / 255.0, 38 / 255.0, 1.0};
    main.dark = true;
    context.windows.push_back(main);

    for (auto pattern : kWindowPatterns)
        if (pattern.empty()) return support::fail("invalid window label pattern");

    context.updater.origin = KESTROVAN_UPDATE_ORIGIN;
    context.updater.endpoints = {context.updater.origin +
                                 "/releases/admin/kestrovan/stable/{{target}}/{{arch}}/"
                                 "{{current_version}}"};
    context.updater.public_key = KESTROVAN_UPDATE_PUBKEY;
    context.updater.require_signed_version = true;

    auto version = parse_version(kProductVersion);
    if (!version) return support::fail(version.error());
    context.version = std::move(*version);
    return context;
}

bool permitted(std::string_view label) {
    return std::any_of(kWindowPatterns.begin(), kWindowPatterns.end(),
                       [&](auto pattern) { return matches(pattern, label); });
}

std::string content_security_policy() {
    std::string scripts = "'self'";
    // The list has no count, so its closing nullptr is what stops the loop. With no hashes
    // script-src stays at 'self' alone.
    for (auto hash = embedded::script_hashes; *hash; ++hash) scripts += std::string(" ") + *hash;
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
           "connect-src ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; "
           "base-uri 'none'; form-action 'none'";
}

std::span<const std::uint8_t> window_icon() {
    return {kestrovan_window_icon_begin,
            static_cast<std::size_t>(kestrovan_window_icon_end - kestrovan_window_icon_begin)};
}

std::span<const EmbeddedAsset> embedded_assets() {
    // Built on the first call and kept until the program ends, so the returned span stays valid
    // and later calls share one table.
    static const std::vector<EmbeddedAsset> table = [] {
        std::vector<EmbeddedAsset> assets;
        for (std::size_t i = 0; i < embedded::entry_count; ++i) {
            const auto& entry = embedded::entries[i];
            assets.push_back({entry.key,
                              entry.mime,
                              {entry.begin, static_cast<std::size_t>(entry.end - entry.begin)}});
        }
        return assets;
    }();
    return table;
}

}  // namespace kestrovan::manifest
