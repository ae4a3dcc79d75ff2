/*
 * Runs make_private over small trees in a scratch folder and compares modes, link targets and
 * reported faults before and after. The walked folder is top_, one level below the scratch root,
 * so that a test can leave it missing, replace it with a link or a file, or place things beside it
 * that the walk must not touch. Failures are checked by kind and, in most cases, by the path they
 * name. Tests that need an entry owned by someone else run only as root.
 */
#include "kestrovan/support/private_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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
        // Only the path is set here; each test decides what, if anything, stands there.
        top_ = root_ / "top";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The mode is set by chmod because the umask would cut bits from a mode given at creation.
    // Only the last folder of the path gets it; parents made on the way keep the default.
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
    // The set-group-ID bit has to go too: mode_of keeps the bits in 07777, so a leftover 02000
    // would make the comparison with 0700 fail.
    folder(top_ / "shared", 02775);
    put_file(top_ / "known-hosts.json", 0666);
    put_file(top_ / "WebKit" / "localstorage" / "page.localstorage", 0644);
    // The owner's write bit is added here: the result is exactly 0600 and not merely the old mode
    // with group and other bits removed.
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
    // Both targets lie outside the top with modes the walk would change, 0755 to 0700 and 0644 to
    // 0600, so following either link would show.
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

    // Removes the link itself and leaves the folder it names, which frees the name for a plain
    // file.
    fs::remove(top_);
    put_file(top_, 0644);
    auto walked = make_private(top_);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind, TreeFault::Kind::io);
    EXPECT_EQ(walked.error().error_number, ENOTDIR);
}

// A descriptor outlives a change of mode: one that another user opened while a file was
// open to everyone reads the old file only, never what is written after the walk.
TEST_F(PrivateTreeTest, ADescriptorOpenedBeforeTheWalkMissesLaterWrites) {
    // Folder and files start open to others, so the walk meets files that another user could
    // already hold open.
    folder(top_ / "vault", 0777);
    std::ofstream(top_ / "known-hosts.json") << "before";
    std::ofstream(top_ / "vault" / "credentials.vault") << "before";
    ASSERT_EQ(::chmod((top_ / "known-hosts.json").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((top_ / "vault" / "credentials.vault").c_str(), 0660), 0);
    put_file(top_ / "private", 0600);
    // The inode number is kept to tell later whether this file, private from the start, was left
    // in place or replaced by a copy.
    struct stat kept {};
    ASSERT_EQ(::stat((top_ / "private").c_str(), &kept), 0);
    const char* names[] = {"known-hosts.json", "vault/credentials.vault"};
    int early[2];
    for (int i = 0; i < 2; ++i) {
        // These descriptors stay tied to the files that have the names now, whatever the names
        // refer to after the walk.
        early[i] = ::open((top_ / names[i]).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(early[i], 0) << names[i];
    }

    ASSERT_TRUE(make_private(top_));

    for (int i = 0; i < 2; ++i) {
        const fs::path file = top_ / names[i];
        EXPECT_EQ(mode_of(file), 0600u) << names[i];
        {
            std::ifstream in(file);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before") << names[i];
        }
        // Opened by name, so the text goes to the file that stands there after the walk.
        std::ofstream(file, std::ios::app) << " and the secret written later";
        char buffer[128] = {};
        // Reads from offset 0 through the early descriptor. Had the walk only changed the mode,
        // this would return "before and the secret written later"; "before" alone shows that the
        // name now leads to another file.
        ssize_t got = ::pread(early[i], buffer, sizeof buffer - 1, 0);
        ::close(early[i]);
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "before")
            << names[i];
    }
    // A file no one else could open stays the file it was, and no copy is left over.
    struct stat now {};
    ASSERT_EQ(::stat((top_ / "private").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, kept.st_ino);
    for (const auto& entry : fs::recursive_directory_iterator(top_))
        EXPECT_EQ(entry.path().filename().string().rfind(".private-", 0), std::string::npos)
            << entry.path();
}

// How deep the walk goes is a stated limit, not a link loop.
TEST_F(PrivateTreeTest, AFolderDeeperThanTheLimitIsReported) {
    fs::path deepest = top_;
    // Builds exactly max_private_depth folders below the top, which must still pass. With a limit
    // of 2 that would be top/d/d, and the folder added later, top/d/d/d, would be the one
    // reported.
    for (int level = 0; level < max_private_depth; ++level) deepest /= "d";
    fs::create_directories(deepest);
    ASSERT_TRUE(make_private(top_));

    fs::create_directory(deepest / "d");
    auto walked = make_private(top_);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind, TreeFault::Kind::too_deep);
    EXPECT_EQ(walked.error().path, deepest / "d");
}

TEST_F(PrivateTreeTest, ALinkToNothingInTheTopsPlaceIsReported) {
    // A dangling link differs from a missing top: the missing one counts as success with nothing
    // to do, while this one is a fault naming the link and not its target.
    fs::create_directory_symlink(root_ / "unmounted", top_);
    auto walked = make_private(top_);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind, TreeFault::Kind::missing_target);
    EXPECT_EQ(walked.error().path, top_);
}

// Someone else's link in the top's place is not followed, even to a folder of ours.
TEST_F(PrivateTreeTest, AnotherUsersLinkInTheTopsPlaceIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    folder(root_ / "ours", 0755);
    fs::create_directory_symlink(root_ / "ours", top_);
    // lchown changes the owner of the link alone; the folder behind it stays ours, so the fault
    // can only come from the link's owner.
    ASSERT_EQ(::lchown(top_.c_str(), other_user, other_user), 0);

    auto walked = make_private(top_);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind, TreeFault::Kind::foreign_owner);
    EXPECT_EQ(walked.error().path, top_);
    EXPECT_EQ(mode_of(root_ / "ours"), 0755u);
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
        // The last case left an entry of the other user behind, which would be reported in place
        // of the one under test.
        fs::remove_all(top_);
        folder(top_, 0777);
        const fs::path foreign = c.foreign.empty() ? top_ : top_ / c.foreign;
        c.make(foreign);
        // For the link case this must not follow: chown would give /etc/passwd itself to the other
        // user.
        ASSERT_EQ(::lchown(foreign.c_str(), other_user, other_user), 0) << c.name;
        // Taken after the change of owner, so that any difference found later comes from the walk.
        const mode_t before = mode_of(foreign);

        auto walked = make_private(top_);
        ASSERT_FALSE(walked) << c.name;
        EXPECT_EQ(walked.error().kind, TreeFault::Kind::foreign_owner) << c.name;
        EXPECT_EQ(walked.error().path, foreign) << c.name;
        EXPECT_EQ(mode_of(foreign), before) << c.name;
        // A foreign folder is not walked into.
        if (fs::is_directory(fs::symlink_status(foreign)) && fs::exists(foreign / "inside")) {
            // The inner file still belongs to the test's user, so a walk that entered the folder
            // would have made it 0600.
            EXPECT_EQ(mode_of(foreign / "inside"), 0644u) << c.name;
        }
    }
}

}  // namespace

}  // namespace private_tree_test
