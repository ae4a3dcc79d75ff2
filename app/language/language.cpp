#include "language/language.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrovan::language {

namespace {

constexpr std::array<std::string_view, 6> kLanguages = {"en", "de", "ru", "uk", "es", "pt"};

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

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    app.manage(std::make_shared<MenuLanguage>());
    dispatcher.add_sync("set_menu_language", [&app](platform::Call& call) -> dispatch::Reply {
        using dispatch::Key;
        auto args = dispatch::read(call, Key<Language>{"language"},
                                   Key<LanguagePreference>{"preference"}, Key<bool>{"broadcast"});
        if (!args) return support::fail(args.error());
        auto& [language, preference, broadcast] = *args;
        auto set = app.state<MenuLanguage>().current.with(
            [&](std::string& current) { current = language.code; });
        if (!set) return support::fail(set.error());
        if (broadcast) app.emit("language-changed", preference.code);
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::language
