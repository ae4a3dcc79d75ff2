// The About panel's update line and button follow the published update state.
#include <gtest/gtest.h>

#include "about/about.hpp"
#include "updates/state.hpp"
#include "updates/updates.hpp"

using namespace kestrovan;

namespace {

// Renders the panel's texts first without an update state, then once for each phase of that state.
// One App serves all cases, so each must set every field it depends on.
TEST(AboutUpdateLine, FollowsThePublishedState) {
    support::Runtime runtime{1, 1};
    App app{runtime};
    // Placeholder texts the panel would not produce itself, so finding them again proves that
    // render left them alone.
    about::Texts before;
    before.status = "kept";
    before.update_button = "kept";
    // Without an update state the line keeps what it showed.
    auto none = about::render(app, before);
    EXPECT_EQ(none.status, "kept");
    EXPECT_EQ(none.update_button, "kept");

    // Registers the state that the loop fetches and edits; from here on render no longer returns
    // the kept texts.
    updates::manage(app, updates::Settings{});
    // The target decides the button: with a version it reads "Update…", without one "Check for
    // Updates…", even in the error phase. There, the error code picks the sentence.
    struct Case {
        const char* phase;
        std::optional<std::string> target, error;
        std::string status, button;
    } cases[] = {
        {"idle", std::nullopt, std::nullopt, "", "Check for Updates…"},
        {"checking", std::nullopt, std::nullopt, "Checking for updates…", "Check for Updates…"},
        {"current", std::nullopt, std::nullopt, "You are up to date.", "Check for Updates…"},
        {"available", "9.9.9", std::nullopt, "Update 9.9.9 is available.", "Update…"},
        {"downloading", "9.9.9", std::nullopt, "Downloading update…", "Update…"},
        {"ready", "9.9.9", std::nullopt, "Update 9.9.9 is ready to install.", "Update…"},
        {"installing", "9.9.9", std::nullopt, "Installing update…", "Update…"},
        {"error", std::nullopt, "update-key-missing", "Updates are not configured for this build.",
         "Check for Updates…"},
        {"error", "9.9.9", "update-check-failed",
         "Could not check or download the update. Try again.", "Update…"},
        {"error", "9.9.9", "update-manual-install",
         "This copy cannot update itself. Install the update by hand.", "Update…"},
    };
    for (const auto& c : cases) {
        // Target and error are overwritten even when empty, so "9.9.9" from one case cannot leak
        // into the next.
        ASSERT_TRUE(app.state<updates::Updates>().inner.with([&](updates::Inner& state) {
            state.status.phase = c.phase;
            state.status.target_version = c.target;
            state.status.error = c.error;
        }));
        auto texts = about::render(app, before);
        EXPECT_EQ(texts.status, c.status) << c.phase;
        EXPECT_EQ(texts.update_button, c.button) << c.phase;
        // No vault here: the button never acts.
        EXPECT_FALSE(texts.update_enabled) << c.phase;
    }
}

}  // namespace
