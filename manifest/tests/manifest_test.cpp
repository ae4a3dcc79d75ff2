/*
 * Checks the manifest's fixed data and its small parsers through their public functions, with no
 * window or display needed. Several tests run a table of cases in one loop and print the failing
 * input with the message. ASSERT guards whatever the next lines dereference or index, while EXPECT
 * lets the remaining checks run on. Some expectations are exact figures, so a deliberate change to
 * the window size or the command list must be made here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kestrovan/manifest/commands.hpp"
#include "kestrovan/manifest/manifest.hpp"
#include "kestrovan/manifest/version.hpp"

using namespace kestrovan;

TEST(Manifest, DeclaresTheHiddenMainWindow) {
    auto context = manifest::build_context();
    ASSERT_TRUE(context);
    // front() on an empty list is undefined, so the size must stop the test first.
    ASSERT_EQ(context->windows.size(), 1u);
    const auto& main = context->windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.width, 1180);
    EXPECT_EQ(main.height, 760);
    EXPECT_EQ(main.min_width, 600);
    EXPECT_EQ(main.min_height, 400);
    EXPECT_EQ(context->identifier, "com.orlenz.kestrovan");
    EXPECT_EQ(context->version.text, manifest::kProductVersion);
}

TEST(Manifest, CommandsAreTheEightySevenInAlphabeticalOrder) {
    std::vector<std::string_view> commands;
    for (const auto& command : manifest::command_catalogue()) commands.push_back(command.name);
    EXPECT_EQ(commands.size(), 87u);
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
    // is_sorted accepts equal neighbours, so a name listed twice needs this second check. In a
    // sorted list duplicates always stand side by side.
    EXPECT_TRUE(std::adjacent_find(commands.begin(), commands.end()) == commands.end());
}

// The near misses, "ssh_ac" one letter short and "ssh_ack " with a trailing space, show that
// neither prefixes nor padded names are found. A name that is not found must not travel on the
// stream either.
TEST(Manifest, CatalogueLookupFindsExactNamesWithTheirMarks) {
    struct Case {
        const char* name;
        bool found, stream, built;
    } cases[] = {
        {"ssh_ack", true, true, true},
        {"ssh_input", true, false, true},
        {"app_build_profile", true, false, true},
        {"wireguard_save", true, false, true},
        {"detach_tab", true, false, true},
        {"codex_copy_prompt", true, false, true},
        {"ssh_ac", false, false, false},
        {"ssh_ack ", false, false, false},
        {"", false, false, false},
        {"zzz", false, false, false},
    };
    for (const auto& c : cases) {
        auto command = manifest::find_command(c.name);
        ASSERT_EQ(command != nullptr, c.found) << c.name;
        EXPECT_EQ(manifest::travels_on_stream(c.name), c.stream) << c.name;
        if (command) {
            EXPECT_EQ(command->built, c.built) << c.name;
        }
    }
}

// "terminal-" passes because the star may stand for nothing, while "xterminal-1" fails because the
// prefix must open the label.
TEST(Manifest, PermissionsFollowTheWindowPatterns) {
    struct Case {
        const char* label;
        bool allowed;
    } cases[] = {
        {"main", true},   {"terminal-", true}, {"terminal-0b5c-4e", true},
        {"main2", false}, {"Main", false},     {"other", false},
        {"", false},      {"terminal", false}, {"xterminal-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest::permitted(c.label), c.allowed) << c.label;
}

TEST(Manifest, PolicyCarriesAHashForEveryScript) {
    auto policy = manifest::content_security_policy();
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    // The fixed policy text holds no hash, so this passes only when the linked list has at least
    // one.
    EXPECT_NE(policy.find("'sha256-"), std::string::npos);
}

TEST(Manifest, AssetsAreTheWebBuildUnderRequestPaths) {
    auto assets = manifest::embedded_assets();
    std::set<std::string_view> paths;
    for (const auto& asset : assets) {
        EXPECT_TRUE(asset.path.starts_with('/')) << asset.path;
        EXPECT_FALSE(asset.compressed.empty()) << asset.path;
        // insert reports false in second for a path already in the set, which makes a duplicate
        // fail here.
        EXPECT_TRUE(paths.insert(asset.path).second) << asset.path;
    }
    auto page = std::find_if(assets.begin(), assets.end(),
                             [](const auto& asset) { return asset.path == "/index.html"; });
    ASSERT_NE(page, assets.end());
    EXPECT_EQ(page->mime, "text/html; charset=utf-8");
}

TEST(Manifest, WindowIconIsA32PixelPng) {
    auto icon = manifest::window_icon();
    // The checks below read up to byte 23: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each of width and height.
    ASSERT_GE(icon.size(), 24u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.begin()));
    // The first chunk is the header: width and height, big-endian.
    auto word = [&](std::size_t at) {
        // Bytes 0, 0, 0, 0x20 give 32.
        return icon[at] << 24 | icon[at + 1] << 16 | icon[at + 2] << 8 | icon[at + 3];
    };
    EXPECT_EQ(std::string(icon.begin() + 12, icon.begin() + 16), "IHDR");
    EXPECT_EQ(word(16), 32);
    EXPECT_EQ(word(20), 32);
}

TEST(Manifest, VersionParsing) {
    EXPECT_TRUE(manifest::parse_version("0.2.8"));
    EXPECT_TRUE(manifest::parse_version("1.0.0-beta.1"));
    for (auto bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3.4", "a.b.c"})
        EXPECT_FALSE(manifest::parse_version(bad)) << bad;
}
