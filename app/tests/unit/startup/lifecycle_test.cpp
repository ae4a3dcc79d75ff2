/*
 * Exercises three start-up helpers: the removal of an old statistics folder, the check on which
 * addresses may be navigated to, and the text form of the build profile. Each statistics test
 * builds its own scratch data folder, calls remove_legacy_statistics on it, reads the result back
 * from disk and deletes the scratch folder last. The navigation and profile tests touch no files
 * and only compare returned values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/build_profile.hpp"
#include "startup/lifecycle.hpp"

namespace lifecycle_test {

namespace fs = std::filesystem;
using namespace kestrovan;

namespace {

fs::path temp_folder() {
    // The process id keeps parallel runs apart. The random part separates folders made within one
    // process, as the symbolic link test needs two at once.
    auto path = fs::temp_directory_path() / ("kestrovan-lifecycle-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(std::rand()));
    fs::create_directories(path);
    return path;
}

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

TEST(LegacyStatistics, RemovesTheFourFilesAndTheEmptyFolder) {
    auto data = temp_folder();
    fs::create_directories(data / "inventory");
    for (auto name : {"inventory.sqlite3", "inventory.sqlite3-wal", "inventory.sqlite3-shm",
                      "inventory.sqlite3-journal"})
        touch(data / "inventory" / name);
    lifecycle::remove_legacy_statistics(data);
    EXPECT_FALSE(fs::exists(data / "inventory"));
    fs::remove_all(data);
}

TEST(LegacyStatistics, KeepsAFolderWithOtherFiles) {
    auto data = temp_folder();
    fs::create_directories(data / "inventory");
    touch(data / "inventory" / "inventory.sqlite3");
    touch(data / "inventory" / "notes.txt");
    lifecycle::remove_legacy_statistics(data);
    EXPECT_FALSE(fs::exists(data / "inventory" / "inventory.sqlite3"));
    EXPECT_TRUE(fs::exists(data / "inventory" / "notes.txt"));
    fs::remove_all(data);
}

TEST(LegacyStatistics, LeavesASymbolicLinkAndItsTargetAlone) {
    auto data = temp_folder();
    auto elsewhere = temp_folder();
    touch(elsewhere / "inventory.sqlite3");
    // The link stands where the real folder would be. If the removal followed it, the database
    // file in the other folder would be deleted, so both link and target are checked.
    fs::create_directory_symlink(elsewhere, data / "inventory");
    lifecycle::remove_legacy_statistics(data);
    EXPECT_TRUE(fs::is_symlink(data / "inventory"));
    EXPECT_TRUE(fs::exists(elsewhere / "inventory.sqlite3"));
    fs::remove_all(data);
    fs::remove_all(elsewhere);
}

TEST(LegacyStatistics, MissingFolderOrPlainFileIsIgnored) {
    auto data = temp_folder();
    lifecycle::remove_legacy_statistics(data);
    touch(data / "inventory");
    lifecycle::remove_legacy_statistics(data);
    EXPECT_TRUE(fs::is_regular_file(data / "inventory"));
    // The third shape of absence: here the data folder itself does not exist, not just the
    // inventory folder in it.
    lifecycle::remove_legacy_statistics(data / "missing");
    fs::remove_all(data);
}

TEST(NavigationGuard, AllowsOnlyTheAssetOrigin) {
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"kestrovan://localhost/index.html", true},
        {"kestrovan://localhost/", true},
        {"kestrovan://localhost:8080/any/path?q=1#x", true},
        {"http://localhost/index.html", false},
        {"https://localhost/", false},
        {"kestrovan://example.com/index.html", false},
        {"kestrovan:///index.html", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"not a uri", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lifecycle::navigation_allowed(c.uri), c.allowed) << c.uri;
}

TEST(BuildProfile, IsExactlyTheDesignedRecord) {
    // The comparison is on the dumped text, so key order and spacing count as much as the values.
    EXPECT_EQ(build_profile::to_json({}).dump(),
              R"({"id":"linux-direct","selfUpdater":true,"codex":true,"wireguard":true})");
}

}  // namespace

}  // namespace lifecycle_test
