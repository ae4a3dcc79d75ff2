// The About panel's update line and button follow the published update state, with the
// sentence the page's updates section shows for the same state.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "about/about.hpp"
#include "fixtures/vault_security.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

namespace about_update_line_test {

using namespace kestrovan;

namespace {

std::optional<std::string> text_or_none(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

void set_state(App& app, const std::string& phase, std::optional<std::string> target,
               std::optional<std::string> error) {
    ASSERT_TRUE(app.state<updates::Updates>().inner.with([&](updates::Inner& state) {
        state.status.phase = phase;
        state.status.target_version = std::move(target);
        state.status.error = std::move(error);
    }));
}

TEST(AboutUpdateLine, KeepsItsLineWhileTheUpdateStateIsUnusable) {
    support::Runtime runtime{1, 1};
    App app{runtime};
    updates::manage(app, updates::Settings{});
    app.manage(fixtures::unopened_security());
    // A step that throws leaves the state's lock unusable for good.
    (void)app.state<updates::Updates>().inner.with([](updates::Inner&) { throw 1; });
    about::Texts before;
    before.status = "kept";
    before.update_button = "kept";
    auto none = about::render(app, before);
    EXPECT_EQ(none.status, "kept");
    EXPECT_EQ(none.update_button, "kept");
}

// One table, shared with the page's test of its updates section.
TEST(AboutUpdateLine, SaysWhatTheUpdatesSectionSaysForEachState) {
    support::Runtime runtime{1, 1};
    App app{runtime};
    updates::manage(app, updates::Settings{});
    app.manage(fixtures::unopened_security());
    std::ifstream file(KESTROVAN_UPDATE_SENTENCES);
    auto table = nlohmann::json::parse(file);
    ASSERT_GE(table["states"].size(), 10u);
    for (const auto& row : table["states"]) {
        const auto phase = row["phase"].get<std::string>();
        auto target = text_or_none(row["targetVersion"]);
        set_state(app, phase, target, text_or_none(row["error"]));
        auto texts = about::render(app, {});
        EXPECT_EQ(texts.status, row["sentence"].get<std::string>()) << row.dump();
        EXPECT_EQ(texts.update_button, target ? "Update…" : "Check for Updates…") << row.dump();
        // No vault here: the button never acts.
        EXPECT_FALSE(texts.update_enabled) << row.dump();
    }
}

// A check asked for in the panel shows as running before the service publishes anything,
// and then the state speaks again; a release found meanwhile wins.
TEST(AboutUpdateLine, ShowsItsOwnCheckAsRunningAtOnce) {
    support::Runtime runtime{1, 1};
    App app{runtime};
    updates::manage(app, updates::Settings{});
    app.manage(fixtures::unopened_security());
    set_state(app, "error", std::nullopt, "update-key-missing");
    auto asked = about::render(app, {}, true);
    EXPECT_EQ(asked.status, "Checking for updates…");
    EXPECT_FALSE(asked.update_enabled);
    EXPECT_EQ(about::render(app, {}, false).status, "Updates are not configured for this build.");
    set_state(app, "available", "9.9.9", std::nullopt);
    EXPECT_EQ(about::render(app, {}, true).status, "Version 9.9.9 is available.");
}

}  // namespace

}  // namespace about_update_line_test
