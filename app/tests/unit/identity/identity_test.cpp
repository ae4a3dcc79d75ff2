// The data-folder migration between identities, on scratch Linux data roots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "fixtures/secret_service_harness.hpp"
#include "identity/identity.hpp"
#include "kestrovan/support/atomic_file.hpp"

namespace identity_test {

namespace {

namespace fs = std::filesystem;
using namespace kestrovan;
using identity::Roots;

// Turns a status into text, so that a failed comparison prints the message itself; success becomes
// "<ok>".
std::string error_of(const support::Status& status) {
    return status ? std::string("<ok>") : status.error();
}

class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = security_test::scratch_folder("kestrovan-identity");
        // The web root lies inside the support root, so removing roots_.support clears the data
        // folders, the web folders and the marker together.
        roots_ = {root_ / "share", root_ / "share" / "WebKit"};
    }
    void TearDown() override {
        // Clears the step hook, so that one set by a test cannot fire in the next.
        support::test_seams::set_step_hook({});
        fs::remove_all(root_);
    }
    fs::path previous() const { return roots_.support / identity::kPrevious; }
    fs::path current() const { return roots_.support / identity::kCurrent; }
    fs::path previous_web() const { return roots_.web / identity::kPrevious; }
    fs::path current_web() const { return roots_.web / identity::kCurrent; }
    fs::path marker() const { return roots_.support / identity::kMarker; }
    // An ofstream does not create folders, so the parents are made first. The temporary stream
    // closes at the end of its statement, and the text can be read back right after.
    static void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A file that cannot be opened reads as an empty string, so a missing copy shows up as a
    // failed comparison.
    static std::string get(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The vault file is deliberately readable by everyone (0644): finding 0600 on the copy then
    // proves that the migration sets the mode itself instead of carrying it over.
    void previous_data() {
        put(previous() / "vault" / "credentials.vault", "vault");
        ::chmod((previous() / "vault" / "credentials.vault").c_str(), 0644);
        put(previous_web() / "localstorage" / "page.db", "page");
    }
    support::Status prepare() { return identity::prepare_in(identity::kCurrent, roots_); }

    fs::path root_;
    Roots roots_;
};

TEST_F(IdentityTest, CopiesBothFoldersOnceWithPrivateModes) {
    // For an identity other than the current one, prepare succeeds and does nothing, not even
    // creating the support folder.
    EXPECT_TRUE(identity::prepare_in("com.example.other", roots_));
    EXPECT_FALSE(fs::exists(roots_.support));
    previous_data();
    // The prepare() after << runs only when the first call failed, because gtest evaluates the
    // streamed message only on failure.
    ASSERT_TRUE(prepare()) << error_of(prepare());
    EXPECT_EQ(get(current() / "vault" / "credentials.vault"), "vault");
    EXPECT_EQ(get(current_web() / "localstorage" / "page.db"), "page");
    EXPECT_EQ(fs::status(current() / "vault" / "credentials.vault").permissions() & fs::perms::all,
              fs::perms(0600));
    EXPECT_EQ(fs::status(current() / "vault").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_TRUE(fs::exists(marker() / "complete"));
    // The previous data is copied, not moved, so it is still there afterwards.
    EXPECT_TRUE(fs::exists(previous() / "vault" / "credentials.vault"));
    // A later change of the previous data is never copied again.
    put(previous() / "later", "x");
    ASSERT_TRUE(prepare());
    EXPECT_FALSE(fs::exists(current() / "later"));
}

TEST_F(IdentityTest, NothingToMigrateLeavesNoJournal) {
    ASSERT_TRUE(prepare());
    EXPECT_TRUE(fs::exists(roots_.support));
    EXPECT_FALSE(fs::exists(marker()));
    // Once a current data folder exists, previous data that turns up later is left alone: prepare
    // succeeds without a journal and without adding a vault.
    put(current() / "x", "mine");
    previous_data();
    ASSERT_TRUE(prepare());
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(current() / "vault"));
}

TEST_F(IdentityTest, RefusalsWithTheirMessages) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    // Each arrange runs on top of fresh previous data. The last case has a current web folder but
    // no current data folder; that is refused, whereas an existing data folder alone means there
    // is nothing to do.
    const Case cases[] = {
        {"link inside a previous folder",
         [&] { fs::create_symlink("/etc/hostname", previous() / "link"); },
         identity::message::symlink},
        {"link inside a copied folder",
         [&] { fs::create_directory_symlink(root_, previous() / "vault" / "link"); },
         identity::message::symlink},
        {"fifo inside", [&] { ::mkfifo((previous() / "fifo").c_str(), 0600); },
         identity::message::unsupported},
        {"fifo as the previous vault lock",
         [&] { ::mkfifo((previous() / "vault" / "vault.lock").c_str(), 0600); },
         identity::message::unsupported},
        {"current web folder exists", [&] { fs::create_directories(current_web()); },
         identity::message::destination_exists},
    };
    for (const auto& c : cases) {
        fs::remove_all(roots_.support);
        previous_data();
        c.arrange();
        EXPECT_EQ(error_of(prepare()), c.message) << c.name;
        // The second call must give the same message: a refusal may leave nothing behind that lets
        // the next start through or changes its answer.
        EXPECT_EQ(error_of(prepare()), c.message) << c.name << " (again)";
        EXPECT_FALSE(fs::exists(current())) << c.name;
    }
}

// Data kept on another disk: the user's own link in a data folder's place is gone through.
TEST_F(IdentityTest, TheUsersOwnLinkInAFoldersPlaceIsFollowed) {
    // A current data folder that is a link: the current identity has its data already.
    put(root_ / "disk" / "current" / "known-hosts.json", "mine");
    fs::create_directories(roots_.support);
    fs::create_directory_symlink(root_ / "disk" / "current", current());
    EXPECT_EQ(error_of(prepare()), "<ok>");
    EXPECT_EQ(error_of(prepare()), "<ok>") << "again";
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(get(current() / "known-hosts.json"), "mine");

    // A previous folder that is a link is copied from where it points.
    fs::remove_all(roots_.support);
    // The disk folder lies beside the support root, so clearing that root removed only the link to
    // it. This target has to be filled before prepare reads through the new link.
    put(root_ / "disk" / "previous" / "vault" / "credentials.vault", "vault");
    fs::create_directories(roots_.support);
    fs::create_directory_symlink(root_ / "disk" / "previous", previous());
    ASSERT_EQ(error_of(prepare()), "<ok>");
    // The result is a real folder with its own copy, while the user's link stays as it was.
    EXPECT_FALSE(fs::is_symlink(current()));
    EXPECT_EQ(get(current() / "vault" / "credentials.vault"), "vault");
    EXPECT_TRUE(fs::is_symlink(previous()));
}

// Another user's entries in the previous folders (planted in a data root open to everyone)
// are never copied: a planted known host would trust that user's server.
TEST_F(IdentityTest, NothingAnotherUserOwnsIsMigrated) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t other_user = 65534;
    struct Case {
        const char* name;
        std::function<fs::path()> foreign;  // made here, then given to the other user
    };
    const Case cases[] = {
        {"the previous data folder", [&] { return previous(); }},
        {"a known-hosts file",
         [&] {
             put(previous() / "known-hosts.json", "{\"attacker\": true}");
             return previous() / "known-hosts.json";
         }},
        {"a folder of page storage",
         [&] {
             put(previous_web() / "localstorage" / "page.db", "planted");
             return previous_web() / "localstorage";
         }},
        {"the previous web folder", [&] { return previous_web(); }},
        {"a link in the previous folder's place",
         [&] {
             // Only the link is given away here; the folder it points to keeps its owner.
             // Ownership of the link alone must be enough for a refusal.
             fs::rename(previous(), root_ / "elsewhere");
             fs::create_directory_symlink(root_ / "elsewhere", previous());
             return previous();
         }},
    };
    for (const auto& c : cases) {
        // The whole root is cleared, not just the support folder, because a case may move data
        // outside it.
        fs::remove_all(root_);
        fs::create_directories(root_);
        previous_data();
        const fs::path foreign = c.foreign();
        // lchown changes a link itself. With chown, the link case would give away the target
        // folder and leave the link with its old owner.
        ASSERT_EQ(::lchown(foreign.c_str(), other_user, other_user), 0) << c.name;

        // The message names the exact entry with the wrong owner, for example the localstorage
        // folder and not the page.db inside it.
        EXPECT_EQ(error_of(prepare()), identity::message::foreign_owner(foreign)) << c.name;
        EXPECT_FALSE(fs::exists(current())) << c.name;
        EXPECT_FALSE(fs::exists(current_web())) << c.name;
        // One foreign entry in either tree stops both: neither stage may remain, even for the
        // folder whose entries are all the user's own.
        EXPECT_FALSE(fs::exists(marker() / "stage-0")) << c.name;
        EXPECT_FALSE(fs::exists(marker() / "stage-1")) << c.name;
    }
}

// The journal says ready throughout, and the outcome depends on which folders are there. With
// stage-0 and both destinations gone, data is missing: incomplete. With both destinations present
// and stage-1 still waiting, it is unclear which copy counts: conflict. With both destinations and
// no stage left, the promotion had finished and prepare succeeds.
TEST_F(IdentityTest, JournalStatesOfAnInterruptedPromotion) {
    previous_data();
    fs::create_directories(marker() / "stage-1");
    put(marker() / "ready", "");
    EXPECT_EQ(error_of(prepare()), identity::message::incomplete);
    fs::create_directories(current());
    fs::create_directories(current_web());
    EXPECT_EQ(error_of(prepare()), identity::message::destination_conflict);
    fs::remove_all(marker() / "stage-1");
    EXPECT_TRUE(prepare());
}

TEST_F(IdentityTest, ThePreviousAppRunningOrASecondStartRefuses) {
    previous_data();
    put(previous() / "vault" / "vault.lock", "");
    // The parent keeps this lock while the child tries to migrate, playing the previous
    // application that still has its vault open.
    int held = ::open((previous() / "vault" / "vault.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    pid_t child = ::fork();
    // The child reports through its exit code, since a gtest failure recorded there would never
    // reach the parent. _exit also keeps it from running the parent's exit handlers.
    if (child == 0) _exit(error_of(prepare()) == identity::message::previous_running ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(held);
    EXPECT_FALSE(fs::exists(current()));
}

TEST_F(IdentityTest, AnEmptyHomeIsRefusedNotTakenAsTheCurrentFolder) {
    const char* saved_home = std::getenv("HOME");
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    // Both values are copied before the environment changes, as the pointers from getenv may not
    // outlive it.
    std::string home = saved_home ? saved_home : "";
    std::string xdg = saved_xdg ? saved_xdg : "";
    ::unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset, HOME alone decides. An empty or relative value is refused just
    // like a missing one.
    for (const char* value : {"", "relative/home"}) {
        ::setenv("HOME", value, 1);
        EXPECT_EQ(error_of(identity::prepare(identity::kCurrent)), identity::message::no_home);
    }
    ::unsetenv("HOME");
    EXPECT_EQ(error_of(identity::prepare(identity::kCurrent)), identity::message::no_home);
    // Both variables are unset by now, so one that was absent at the start needs no restoring.
    if (saved_home) ::setenv("HOME", home.c_str(), 1);
    if (saved_xdg) ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

// Killed before each step, the next start completes the copy.
TEST_F(IdentityTest, AKillAtEveryStepIsCompletedByTheNextStart) {
    using support::test_seams::AtomicStep;
    for (const char* step :
         {"migration-stage", "migration-ready", "migration-promote", "migration-complete"}) {
        // Occurrence 0 kills at the first time a step is reached, occurrence 1 at the second. If a
        // step comes only once, the child of round 1 finishes normally, which is why only
        // WIFEXITED is checked below and not the exit code.
        for (int occurrence = 0; occurrence < 2; ++occurrence) {
            fs::remove_all(roots_.support);
            previous_data();
            pid_t child = ::fork();
            if (child == 0) {
                int seen = 0;
                support::test_seams::set_step_hook([&](std::string_view at) {
                    // seen grows only on the chosen step. For occurrence 1 the first match
                    // compares 0 with 1 and goes on, the second compares 1 with 1 and exits
                    // without any cleanup, like a kill.
                    if (at == step && seen++ == occurrence) _exit(9);
                });
                _exit(prepare() ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_TRUE(prepare()) << step << " " << occurrence << ": " << error_of(prepare());
            EXPECT_EQ(get(current() / "vault" / "credentials.vault"), "vault") << step;
            EXPECT_EQ(get(current_web() / "localstorage" / "page.db"), "page") << step;
            // No stage folder may survive the completed copy.
            EXPECT_FALSE(fs::exists(marker() / "stage-0")) << step;
            EXPECT_FALSE(fs::exists(marker() / "stage-1")) << step;
        }
    }
}

}  // namespace

}  // namespace identity_test
