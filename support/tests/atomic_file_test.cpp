/*
 * Exercises write_atomic and read_bounded on real files in a scratch folder that each test gets
 * new and loses afterwards. Replacement is checked through its visible results: the content under
 * the target name, its mode, and the number of entries in the folder, which shows whether a
 * temporary stayed behind. A probe set through test_seams stands in for disk failures by refusing
 * one chosen step. The read tests cover the size limit at its exact edge and the error kind given
 * for paths that are not plain files.
 */
#include "kestrovan/support/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace atomic_file_test {

using namespace kestrovan::support;
using test_seams::AtomicStep;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/atomic-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The probe is set outside the fixture object and would outlive the test; an empty one
        // keeps a refused step from reaching the next test.
        test_seams::set_atomic_write_probe({});
        fs::remove_all(dir_);
    }
    // The span borrows the text without copying it, so the text must live until the call that
    // takes the span returns.
    static std::span<const std::uint8_t> bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Directory iteration also yields names starting with a dot, so a leftover temporary such as
    // ".v-..." is counted.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesTheTargetWithPrivatePermissions) {
    fs::path target = dir_ / "file";
    ASSERT_TRUE(write_atomic(target, bytes("old")));
    ASSERT_TRUE(
        write_atomic(target, bytes("new content"), AtomicWriteOptions{.temp_prefix = ".v-"}));
    EXPECT_EQ(slurp(target), "new content");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, AFailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporary) {
    fs::path target = dir_ / "file";
    ASSERT_TRUE(write_atomic(target, bytes("old")));
    for (auto step : {AtomicStep::create, AtomicStep::write, AtomicStep::sync, AtomicStep::close,
                      AtomicStep::rename}) {
        // The probe answers false only at the step under test, so the steps before it really run
        // and their traces have to be cleaned up.
        test_seams::set_atomic_write_probe([step](AtomicStep at) { return at != step; });
        EXPECT_FALSE(write_atomic(target, bytes("new"))) << static_cast<int>(step);
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(entries(), 1u);
    }
    // The folder flush is best effort: the replacement itself has happened.
    test_seams::set_atomic_write_probe([](AtomicStep at) { return at != AtomicStep::sync_folder; });
    EXPECT_TRUE(write_atomic(target, bytes("new")));
    EXPECT_EQ(slurp(target), "new");
}

TEST_F(AtomicFileTest, ATargetWithoutFolderOrInAMissingFolderFails) {
    EXPECT_FALSE(write_atomic("relative-name", bytes("x")));
    EXPECT_FALSE(write_atomic(dir_ / "missing" / "file", bytes("x")));
}

TEST_F(AtomicFileTest, BoundedReadAcceptsTheLimitAndRefusesMore) {
    fs::path target = dir_ / "file";
    ASSERT_TRUE(write_atomic(target, bytes("12345")));
    auto exact = read_bounded(target, 5);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->view(), "12345");
    // The file holds 5 bytes: a limit of 5 was accepted above, and 4 is the first limit that must
    // refuse it.
    auto over = read_bounded(target, 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ReadErrorKind::too_large);
    // The same edge at zero: an empty file fits a limit of 0 and is a success, not an error.
    ASSERT_TRUE(write_atomic(target, bytes("")));
    EXPECT_TRUE(read_bounded(target, 0));
}

TEST_F(AtomicFileTest, BoundedReadReportsMissingSymlinksAndFolders) {
    fs::path target = dir_ / "file";
    ASSERT_TRUE(write_atomic(target, bytes("secret")));
    fs::create_symlink(target, dir_ / "link");
    // The limit of 100 is well above the 6 bytes stored, so the refusal can only come from the
    // link and not from the size.
    auto link = read_bounded(dir_ / "link", 100);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, ReadErrorKind::symlink);

    auto missing = read_bounded(dir_ / "nothing", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ReadErrorKind::not_found);

    auto folder = read_bounded(dir_, 100);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ReadErrorKind::io);
    EXPECT_EQ(folder.error().error_number, EISDIR);
}

// Neither a FIFO (whose open would wait for a writer) nor a device is read.
TEST_F(AtomicFileTest, BoundedReadRefusesWhatIsNotARegularFileWithoutWaiting) {
    fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/null"), fs::path("/dev/zero")}) {
        auto refused = read_bounded(path, 100);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().kind, ReadErrorKind::io) << path;
        EXPECT_EQ(refused.error().error_number, EINVAL) << path;
    }
}

}  // namespace

}  // namespace atomic_file_test
