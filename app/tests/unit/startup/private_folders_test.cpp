// The data folders made private at start, on scratch Linux data roots.
#include "startup/private_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/private_tree.hpp"
#include "kestrovan/support/testing/file_modes.hpp"

namespace private_folders_test {

namespace {

namespace fs = std::filesystem;
using namespace kestrovan;
using support::testing::mode_of;
using support::testing::put_file;

constexpr const char* kIdentifier = "com.orlenz.kestrovan";
// Owner given to files in the tests that run as root. It only has to differ from the user running
// them, which is 0 there.
constexpr uid_t kOtherUser = 65534;

// Gives each test a fresh scratch root with its own pair of data roots, so modes, owners and links
// set by one test never reach another. Nothing below the scratch root is created here: a test
// either makes the folders it wants found or leaves secure() to make them.
class PrivateFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = security_test::scratch_folder("kestrovan-private-folders");
        // The web root lies inside the support root, so a file put under the web root brings the
        // support root into being too.
        roots_ = {root_ / "share", root_ / "share" / "WebKit"};
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path data() const { return roots_.support / kIdentifier; }
    fs::path web() const { return roots_.web / kIdentifier; }
    support::Status secure() const { return lifecycle::secure_data_folders(kIdentifier, roots_); }

    fs::path root_;
    identity::Roots roots_;
};

TEST_F(PrivateFoldersTest, AFirstStartMakesBothFoldersPrivateBeforeAnythingIsInThem) {
    ASSERT_TRUE(secure());
    EXPECT_EQ(mode_of(data()), 0700u);
    EXPECT_EQ(mode_of(web()), 0700u);
    // Securing the folders must not create the marker folder as a side effect when none was there.
    EXPECT_FALSE(fs::exists(roots_.support / identity::kMarker));
}

TEST_F(PrivateFoldersTest, FoldersAndFilesFoundOpenAreClosed) {
    put_file(data() / "vault" / "credentials.vault", 0666);
    put_file(data() / "vault" / "automatic" / "checkpoint", 0644);
    put_file(data() / "known-hosts.json", 0666);
    put_file(web() / "localstorage" / "kestrovan_localhost_0.localstorage", 0644);
    put_file(roots_.support / identity::kMarker / "complete", 0644);
    // The folders are opened up only after the files are in place, since the folders have to exist
    // before their modes can be changed.
    for (const auto& folder : {data(), data() / "vault", data() / "vault" / "automatic", web(),
                               web() / "localstorage", roots_.support / identity::kMarker})
        ::chmod(folder.c_str(), 0777);
    ::chmod(roots_.support.c_str(), 0777);
    ::chmod(roots_.web.c_str(), 01775);

    ASSERT_TRUE(secure());

    // The empty string stands for the data folder itself, so the loop covers the top folder and
    // both levels below it.
    for (const char* folder : {"", "vault", "vault/automatic"})
        EXPECT_EQ(mode_of(data() / folder), 0700u) << folder;
    for (const char* file :
         {"vault/credentials.vault", "vault/automatic/checkpoint", "known-hosts.json"})
        EXPECT_EQ(mode_of(data() / file), 0600u) << file;
    EXPECT_EQ(mode_of(web()), 0700u);
    EXPECT_EQ(mode_of(web() / "localstorage"), 0700u);
    EXPECT_EQ(mode_of(web() / "localstorage" / "kestrovan_localhost_0.localstorage"), 0600u);
    EXPECT_EQ(mode_of(roots_.support / identity::kMarker), 0700u);
    EXPECT_EQ(mode_of(roots_.support / identity::kMarker / "complete"), 0600u);
    // The shared roots stay readable, but only their owner may change them.
    EXPECT_EQ(mode_of(roots_.support), 0755u);
    // Only the group's write bit goes: 01775 becomes 01755, with the sticky bit kept. The support
    // root loses write for group and others, 0777 to 0755.
    EXPECT_EQ(mode_of(roots_.web), 01755u);
}

// Data kept on another disk: a data folder may be the user's own link, and a link to
// nothing is named as such.
TEST_F(PrivateFoldersTest, ADataFolderMayBeTheUsersOwnLink) {
    const fs::path disk = root_ / "disk" / "kestrovan";
    fs::create_directories(disk);
    ::chmod(disk.c_str(), 0755);
    // Creating a link does not create its parent folder, so the support root has to be made first.
    fs::create_directories(roots_.support);
    fs::create_directory_symlink(disk, data());
    // The streamed part is evaluated only when the assertion fails, so the second call to secure()
    // serves just to fetch the message.
    ASSERT_TRUE(secure()) << secure().error();
    // The mode change lands on the link's target, 0755 to 0700, while the link itself stays in
    // place.
    EXPECT_EQ(mode_of(disk), 0700u);
    EXPECT_TRUE(fs::is_symlink(data()));

    // Removing the target leaves the link dangling, which must give an error and not a new folder
    // at the far end.
    fs::remove_all(root_ / "disk");
    auto secured = secure();
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error(), data().string() +
                                   " is a link to a folder that is not there. Kestrovan keeps "
                                   "its data where the link points: make that folder available "
                                   "or remove the link, then start Kestrovan again.");
}

TEST_F(PrivateFoldersTest, ATreeDeeperThanTheWalkGoesIsRefusedWithTheLimit) {
    fs::path deepest = web();
    // The bound is inclusive, so the loop adds one folder more than the limit: with a limit of 128
    // the deepest folder is 129 below the web folder. The expected message spells out 128, so a
    // change to the constant needs a change to that text.
    for (int level = 0; level <= support::max_private_depth; ++level) deepest /= "d";
    fs::create_directories(deepest);
    auto secured = secure();
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error(), deepest.string() + " lies more than 128 folders below " +
                                   web().string() +
                                   ", deeper than Kestrovan looks to make its data private. "
                                   "Move it away, then start Kestrovan again.");
}

// Another user's "WebKit" link in a data root open to everyone would take the page's
// storage wherever that user chose, a folder of ours included.
TEST_F(PrivateFoldersTest, AnotherUsersLinkInARootsPlaceIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const fs::path ours = root_ / "documents";
    fs::create_directories(ours);
    ::chmod(ours.c_str(), 0775);
    fs::create_directories(roots_.support);
    fs::create_directory_symlink(ours, roots_.web);
    // lchown changes the owner of the link itself. Plain chown would follow it and give away the
    // target folder, leaving the link with its first owner.
    ASSERT_EQ(::lchown(roots_.web.c_str(), kOtherUser, kOtherUser), 0);

    // The check of the roots alone and the full securing must both refuse, with the same message.
    auto checked = lifecycle::check_data_roots(roots_);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), identity::message::foreign_owner(roots_.web));
    auto secured = secure();
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error(), identity::message::foreign_owner(roots_.web));
    // An unchanged mode and an empty folder show that the link was not followed: otherwise the
    // identifier's folder would have been created inside.
    EXPECT_EQ(mode_of(ours), 0775u);
    EXPECT_TRUE(fs::is_empty(ours));

    // The user's own link there is the user's choice.
    ASSERT_EQ(::lchown(roots_.web.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_TRUE(secure()) << secure().error();
    // With the link's owner restored, the same call goes through it and creates the private folder
    // in the target.
    EXPECT_EQ(mode_of(ours / kIdentifier), 0700u);
}

TEST_F(PrivateFoldersTest, WhatAnotherUserOwnsIsRefusedWithASentence) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    struct Case {
        const char* name;
        bool in_web;  // else in the data folder
        const char* below;
    };
    const Case cases[] = {
        {"a planted known-hosts file", false, "known-hosts.json"},
        {"the vault file", false, "vault/credentials.vault"},
        {"the web view's folder", true, ""},
        {"a local-storage file", true, "localstorage/a.localstorage"},
    };
    for (const auto& c : cases) {
        // The change of owner from the previous case is still on disk, so the tree is built anew
        // to leave exactly one foreign item per case.
        fs::remove_all(root_);
        put_file(data() / "vault" / "credentials.vault", 0600);
        put_file(data() / "known-hosts.json", 0600);
        put_file(web() / "localstorage" / "a.localstorage", 0600);
        const fs::path base = c.in_web ? web() : data();
        // Joining a path with an empty string would add a trailing separator, and the expected
        // message would then no longer match the folder's name. The base is therefore used as it
        // is.
        const fs::path owned = *c.below ? base / c.below : base;
        ASSERT_EQ(::chown(owned.c_str(), kOtherUser, kOtherUser), 0) << c.name;

        auto secured = secure();
        ASSERT_FALSE(secured) << c.name;
        EXPECT_EQ(secured.error(),
                  owned.string() +
                      " belongs to another user, who may have changed what is in it. Kestrovan "
                      "does not use it: move it away or make it yours, then start Kestrovan "
                      "again.")
            << c.name;
    }

    // A data root another user owns could have anything swapped in under it.
    fs::remove_all(root_);
    fs::create_directories(roots_.support);
    ASSERT_EQ(::chown(roots_.support.c_str(), kOtherUser, kOtherUser), 0);
    auto secured = secure();
    ASSERT_FALSE(secured);
    // rfind with position 0 can only match at the start, so this is a prefix test: the message has
    // to name the root itself.
    EXPECT_EQ(secured.error().rfind(roots_.support.string() + " belongs to another user", 0), 0u)
        << secured.error();
    // The refusal has to come before anything is created under the foreign root.
    EXPECT_FALSE(fs::exists(data()));
}

}  // namespace

}  // namespace private_folders_test
