#include "kestrovan/support/private_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestrovan/support/testing/file_modes.hpp"

namespace private_tree_test {

using namespace kestrovan::support;
using kestrovan::support::testing::mode_of;
using kestrovan::support::testing::put_file;
namespace fs = std::filesystem;

namespace {

// An owner that is not the test's user (the "nogroup"/"nobody" ids every system has).
constexpr uid_t other_user = 65534;

class PrivateTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/private-tree-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        top_ = root_ / "top";
    }
    void TearDown() override { fs::remove_all(root_); }

    static void folder(const fs::path& path, mode_t mode) {
        fs::create_directories(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    fs::path root_;
    fs::path top_;
};

TEST_F(PrivateTreeTest, EveryFolderBecomes0700AndEveryFileOrFifo0600) {
    folder(top_, 0777);
    folder(top_ / "WebKit" / "localstorage", 0755);
    folder(top_ / "shared", 02775);
    put_file(top_ / "known-hosts.json", 0666);
    put_file(top_ / "WebKit" / "localstorage" / "page.localstorage", 0644);
    put_file(top_ / "read-only", 0400);
    put_file(top_ / "already", 0600);
    ASSERT_EQ(::mkfifo((top_ / "pipe").c_str(), 0644), 0);

    ASSERT_TRUE(make_private(top_));

    for (const char* name : {"", "WebKit", "WebKit/localstorage", "shared"})
        EXPECT_EQ(mode_of(top_ / name), 0700u) << name;
    for (const char* name : {"known-hosts.json", "WebKit/localstorage/page.localstorage",
                             "read-only", "already", "pipe"})
        EXPECT_EQ(mode_of(top_ / name), 0600u) << name;
}

TEST_F(PrivateTreeTest, LinksBelowTheTopAreNeverFollowed) {
    folder(top_, 0755);
    folder(root_ / "elsewhere", 0755);
    put_file(root_ / "elsewhere" / "file", 0644);
    fs::create_symlink(root_ / "elsewhere", top_ / "to-folder");
    fs::create_symlink(root_ / "elsewhere" / "file", top_ / "to-file");

    ASSERT_TRUE(make_private(top_));

    EXPECT_EQ(mode_of(root_ / "elsewhere"), 0755u);
    EXPECT_EQ(mode_of(root_ / "elsewhere" / "file"), 0644u);
    EXPECT_TRUE(fs::is_symlink(top_ / "to-folder"));
    EXPECT_TRUE(fs::is_symlink(top_ / "to-file"));
}

TEST_F(PrivateTreeTest, TheTopItselfMayBeALinkOrMissing) {
    EXPECT_TRUE(make_private(top_)) << "a missing top is nothing to do";
    EXPECT_FALSE(fs::exists(top_));

    folder(root_ / "real", 0755);
    fs::create_symlink(root_ / "real", top_);
    ASSERT_TRUE(make_private(top_));
    EXPECT_EQ(mode_of(root_ / "real"), 0700u);

    fs::remove(top_);
    put_file(top_, 0644);
    auto walked = make_private(top_);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind, TreeFault::Kind::io);
    EXPECT_EQ(walked.error().error_number, ENOTDIR);
}

TEST_F(PrivateTreeTest, AnEntryOfAnotherUserIsReportedAndLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    struct Case {
        const char* name;
        fs::path foreign;  // relative to the top; empty: the top itself
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"the top", "", [](const fs::path&) {}},
        {"a file", "known-hosts.json", [](const fs::path& p) { put_file(p, 0666); }},
        {"a folder", "vault",
         [](const fs::path& p) {
             folder(p, 0777);
             put_file(p / "inside", 0644);
         }},
        {"a link", "credentials.vault",
         [](const fs::path& p) { fs::create_symlink("/etc/passwd", p); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(top_);
        folder(top_, 0777);
        const fs::path foreign = c.foreign.empty() ? top_ : top_ / c.foreign;
        c.make(foreign);
        ASSERT_EQ(::lchown(foreign.c_str(), other_user, other_user), 0) << c.name;
        const mode_t before = mode_of(foreign);

        auto walked = make_private(top_);
        ASSERT_FALSE(walked) << c.name;
        EXPECT_EQ(walked.error().kind, TreeFault::Kind::foreign_owner) << c.name;
        EXPECT_EQ(walked.error().path, foreign) << c.name;
        EXPECT_EQ(mode_of(foreign), before) << c.name;
        // A foreign folder is not walked into.
        if (fs::is_directory(fs::symlink_status(foreign)) && fs::exists(foreign / "inside")) {
            EXPECT_EQ(mode_of(foreign / "inside"), 0644u) << c.name;
        }
    }
}

}  // namespace

}  // namespace private_tree_test
