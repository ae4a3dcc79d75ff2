/*
 * Chooses the menu's language and translates its labels. setup parses the catalogues, walks the
 * menu bar once for labels that have a translation, and stores both as managed state. The command
 * "set_menu_language" then sets each of those labels anew from its English text, and text serves
 * single strings from the same state. The command needs that state, so setup has to run before it
 * is called; text falls back to English without it.
 */
#include "language/language.hpp"
#include "kestrovan/manifest/contract.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "language/catalogues.hpp"

#include "arguments/set_menu_language.hpp"

namespace kestrovan::language {

namespace {

// "en" has no catalogue; translated then gives the English text back. The error text in read_code
// lists these codes by hand and must change with them.
constexpr std::array<std::string_view, 6> kLanguages = {"en", "de", "ru", "uk", "es", "pt"};

// The match is exact, so "DE" is refused. "system" is accepted only for a preference, since a
// language to show must be a concrete one.
support::Result<std::string> read_code(const nlohmann::json& value, bool allow_system) {
    if (!value.is_string()) return support::fail(dispatch::invalid_type(value, "a language"));
    auto code = value.get<std::string>();
    bool known = std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end() ||
                 (allow_system && code == "system");
    if (!known)
        return support::fail("unknown variant `" + code + "`, expected one of " +
                             (allow_system ? "`system`, " : "") +
                             "`en`, `de`, `ru`, `uk`, `es`, `pt`");
    return code;
}

// Menu texts mark their access key with '&', while lookups go by the plain text: "&Open" is looked
// up as "Open".
std::string without_marks(std::string text) {
    std::erase(text, '&');
    return text;
}

// `path` is shared by the whole walk: each entry pushes its index and pops it again, so it holds
// the way from the bar to the current entry. The third entry of the second menu has the path {1,
// 2}.
void collect_into(const std::vector<platform::MenuEntry>& entries, const Catalogues& catalogues,
                  platform::MenuPath& path, std::vector<Label>& labels) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        path.push_back(i);
        if (entry.kind == platform::MenuKind::submenu)
            collect_into(entry.entries, catalogues, path, labels);
        auto key = without_marks(entry.text);
        bool known = std::any_of(catalogues.begin(), catalogues.end(),
                                 [&](const auto& one) { return one.second.contains(key); });
        // One catalogue with the key is enough. The label keeps its marks, so a fall back to
        // English shows the access key again.
        if (known) labels.push_back({path, entry.text});
        path.pop_back();
    }
}

}  // namespace

support::Result<Language> Language::from_json(const nlohmann::json& value) {
    auto code = read_code(value, false);
    if (!code) return support::fail(code.error());
    return Language{*code};
}

support::Result<LanguagePreference> LanguagePreference::from_json(const nlohmann::json& value) {
    auto code = read_code(value, true);
    if (!code) return support::fail(code.error());
    return LanguagePreference{*code};
}

// The first name with a known primary part wins: {"fr_FR", "pt_BR.UTF-8"} gives "pt", as "fr" is
// not offered. The cast to unsigned char matters because tolower is undefined for negative values.
std::string system_language(const std::vector<std::string>& preferred) {
    for (const auto& name : preferred) {
        std::string primary = name.substr(0, name.find_first_of("-_.@"));
        std::transform(primary.begin(), primary.end(), primary.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::find(kLanguages.begin(), kLanguages.end(), primary) != kLanguages.end())
            return primary;
    }
    return "en";
}

std::string system_language() {
    std::vector<std::string> preferred;
    // GLib's list is ordered by preference, ends with a null pointer and belongs to GLib, so the
    // names are copied and nothing is freed.
    for (const char* const* name = g_get_language_names(); *name; ++name)
        preferred.emplace_back(*name);
    return system_language(preferred);
}

support::Result<Catalogues> catalogs() {
    Catalogues catalogues;
    for (const auto& [language, text] : catalogue_texts()) {
        // With exceptions off, bad JSON gives a discarded value, which is not an object, so the
        // next test catches both cases. One damaged catalogue fails the whole load.
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object())
            return support::fail("the " + std::string(language) + " menu catalogue is damaged");
        auto& table = catalogues[std::string(language)];
        for (const auto& [key, value] : parsed.items()) {
            if (!value.is_string())
                return support::fail("the " + std::string(language) + " menu catalogue is damaged");
            table[key] = value.get<std::string>();
        }
    }
    return catalogues;
}

std::vector<Label> collect(const std::vector<platform::MenuEntry>& entries,
                           const Catalogues& catalogues) {
    std::vector<Label> labels;
    platform::MenuPath path;
    collect_into(entries, catalogues, path, labels);
    return labels;
}

// An unknown language or a missing key gives `english` back unchanged, marks included.
std::string translated(const Catalogues& catalogues, const std::string& language,
                       const std::string& english) {
    auto table = catalogues.find(language);
    if (table == catalogues.end()) return english;
    auto found = table->second.find(without_marks(english));
    return found == table->second.end() ? english : found->second;
}

std::string text(App& app, const std::string& english) {
    // The update service, set up before the menu, may already have the About texts made.
    auto state = app.try_state<MenuLanguage>();
    if (!state) return english;
    // Copies the code out, so the lookup does not work on the shared string.
    auto current = state->current.with([](const std::string& code) { return code; });
    if (!current) return english;
    return translated(state->translations, *current, english);
}

support::Status setup(App& app, const std::vector<platform::MenuEntry>& bar,
                      std::function<void()> changed) {
    auto catalogues = catalogs();
    if (!catalogues) return support::fail(catalogues.error());
    auto state = std::make_shared<MenuLanguage>();
    // Has to come before the move below, which takes the tables away. Labels are kept as index
    // paths, so they fit only while the menu keeps the structure it has here.
    state->labels = collect(bar, *catalogues);
    state->translations = std::move(*catalogues);
    state->changed = std::move(changed);
    app.manage(std::move(state));
    return {};
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // The handler keeps a reference to `app`, which must outlive the dispatcher's use of it.
    dispatcher.add_sync("set_menu_language", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::SetMenuLanguage::read(call);
        if (!args) return support::fail(args.error());
        auto& [language, preference, broadcast] = *args;
        auto* state = &app.state<MenuLanguage>();
        auto set = state->current.with([&](std::string& current) { current = language.code; });
        if (!set) return support::fail(set.error());
        // Starts from the kept English text, not from what is shown, so going from "de" to "ru"
        // works and "en" restores the original labels.
        for (const auto& label : state->labels) {
            auto shown = app.shell().set_menu_text(
                label.path, translated(state->translations, language.code, label.english));
            if (!shown) return support::fail(shown.error());
        }
        // Runs after the new code is stored, so a callback that asks text gets the new language.
        if (state->changed) state->changed();
        // Sends the preference, which may be "system", and not the concrete language the menu was
        // given.
        if (broadcast)
            if (auto sent = app.emit(manifest::events::kLanguageChanged, preference.code); !sent)
                return support::fail(sent.error());
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::language
