// The manifest's data as the shell receives it.
#include <gtest/gtest.h>

#include <string>

#include "core/manifest_adapter.hpp"

namespace manifest_adapter_test {

using namespace kestrovan;

// The sizes, the button offsets and the colour parts all differ from one another, so two such
// fields swapped in the adapter would show, for example 600 and 400 for the minimum size. A field
// added to the description needs a line in both halves of this test.
TEST(ManifestAdapter, WindowConfigCarriesEveryField) {
    manifest::WindowDescription window;
    window.label = "main";
    window.page = "page.html";
    window.title = "Title";
    window.width = 1180;
    window.height = 760;
    window.min_width = 600;
    window.min_height = 400;
    window.visible = false;
    window.focus = false;
    window.overlay_title_bar = true;
    window.buttons_x = 11;
    window.buttons_y = 22;
    // In the order red, green, blue, alpha, as the checks below read them back.
    window.background = {0.1, 0.2, 0.3, 0.4};
    window.dark = true;
    auto config = manifest_adapter::window_config(window);
    EXPECT_EQ(config.label, "main");
    EXPECT_EQ(config.page, "page.html");
    EXPECT_EQ(config.title, "Title");
    EXPECT_EQ(config.width, 1180);
    EXPECT_EQ(config.height, 760);
    EXPECT_EQ(config.min_width, 600);
    EXPECT_EQ(config.min_height, 400);
    EXPECT_FALSE(config.visible);
    EXPECT_FALSE(config.focus);
    EXPECT_TRUE(config.overlay_title_bar);
    EXPECT_EQ(config.buttons_x, 11);
    EXPECT_EQ(config.buttons_y, 22);
    EXPECT_DOUBLE_EQ(config.background.red, 0.1);
    EXPECT_DOUBLE_EQ(config.background.green, 0.2);
    EXPECT_DOUBLE_EQ(config.background.blue, 0.3);
    EXPECT_DOUBLE_EQ(config.background.alpha, 0.4);
    EXPECT_TRUE(config.dark);
}

TEST(ManifestAdapter, AssetsIncludeThePageAndServeByExactKey) {
    const auto& assets = manifest_adapter::assets();
    auto page = assets.find("/index.html");
    ASSERT_TRUE(page);
    // Assets are kept compressed, so the page has to be unpacked before its text can be searched.
    auto html = platform::decompress(page->compressed);
    ASSERT_TRUE(html);
    std::string text(html->begin(), html->end());
    EXPECT_NE(text.find("<div id=\"app\">"), std::string::npos);
    // A key matches only as a whole and with its leading slash: neither a shortened name nor one
    // without the slash finds the page.
    EXPECT_FALSE(assets.find("/index.htm"));
    EXPECT_FALSE(assets.find("index.html"));
    EXPECT_EQ(assets.content_security_policy(), manifest::content_security_policy());
}

}  // namespace manifest_adapter_test
