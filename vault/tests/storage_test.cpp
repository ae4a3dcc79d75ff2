/*
 * Tests the file layer beneath the vault: reading with a size limit, replacing a file through a
 * temporary and a rename, and turning errno values into error codes. Except for the errno table,
 * the tests work in a directory created beforehand, and they check its listing as well as the
 * results, since a refused write must leave nothing behind.
 */
#include <cerrno>

#include "vault_test_support.hpp"

namespace vault_test {
namespace {

using kestrovan::support::test_seams::AtomicStep;
using kestrovan::support::test_seams::set_atomic_write_probe;

TEST(VaultStorage, FileErrorsMapToTheirCodes) {
    // The last four rows share the fallback code. A used-up quota (EDQUOT) is among them and is
    // not reported as storage_full.
    std::pair<int, const char*> cases[] = {
        {ENOENT, code::file_missing},      {EPERM, code::permission_denied},
        {EACCES, code::permission_denied}, {ENOTDIR, code::invalid_path},
        {EISDIR, code::invalid_path},      {ENOSPC, code::storage_full},
        {EROFS, code::read_only},          {EDQUOT, code::unavailable},
        {EIO, code::unavailable},          {ENAMETOOLONG, code::unavailable},
    };
    for (auto [number, expected] : cases) EXPECT_EQ(file_error(number), expected) << number;
}

class VaultStorageTest : public VaultTest {
  protected:
    void SetUp() override {
        VaultTest::SetUp();
        // These tests open no vault, and write does not create missing parent directories, so the
        // directory must exist first.
        fs::create_directories(dir_);
    }
};

TEST_F(VaultStorageTest, ReadAcceptsTheLimitAndRefusesOneByteMore) {
    std::vector<std::uint8_t> big(max_file_size, 'x');
    ASSERT_TRUE(write(dir_ / "f", big));
    EXPECT_EQ(read(dir_ / "f", max_file_size).value().size(), max_file_size);
    big.push_back('x');
    // The oversized file is made with spit because write itself refuses anything above
    // max_file_size.
    spit(dir_ / "f", std::string_view(reinterpret_cast<const char*>(big.data()), big.size()));
    EXPECT_EQ(read(dir_ / "f", max_file_size).error(), code::file_too_large);
}

TEST_F(VaultStorageTest, ReadRefusesLinksAndReportsMissingFiles) {
    ASSERT_TRUE(write(dir_ / "f", bytes_of("abc")));
    fs::create_symlink(dir_ / "f", dir_ / "link");
    // The link's target is a readable file within the limit, so the refusal is due to the link
    // itself.
    EXPECT_EQ(read(dir_ / "link", 100).error(), code::unavailable);
    EXPECT_EQ(read(dir_ / "none", 100).error(), code::file_missing);
    EXPECT_EQ(read(dir_, 100).error(), code::invalid_path);
}

TEST_F(VaultStorageTest, WriteLimitIsCheckedBeforeTouchingTheDisk) {
    std::vector<std::uint8_t> big(max_file_size, 'x');
    EXPECT_TRUE(write(dir_ / "f", big));
    big.push_back('x');
    EXPECT_EQ(write(dir_ / "g", big).error(), code::too_large);
    // Neither "g" nor a temporary exists, so the size was checked before any file was created.
    EXPECT_EQ(entries(), (std::set<std::string>{"f"}));
}

TEST_F(VaultStorageTest, WriteUsesAPrivateTemporaryNamedAfterAUuid) {
    std::string seen;
    set_atomic_write_probe([&](AtomicStep step) {
        // Just before the rename "f" does not exist yet, so the temporary is the only entry the
        // loop can find.
        if (step == AtomicStep::rename) {
            for (const auto& entry : fs::directory_iterator(dir_)) seen = entry.path().filename();
        }
        return true;
    });
    ASSERT_TRUE(write(dir_ / "f", bytes_of("abc")));
    // The name is ".vault-" (7), a UUID (36) and ".tmp" (4), 47 characters in all, so the suffix
    // starts at 7 + 36 = 43.
    ASSERT_EQ(seen.size(), 7 + 36 + 4) << seen;
    EXPECT_EQ(seen.substr(0, 7), ".vault-");
    EXPECT_TRUE(kestrovan::support::is_uuid(seen.substr(7, 36)));
    EXPECT_EQ(seen.substr(43), ".tmp");
}

TEST_F(VaultStorageTest, AFailedWriteKeepsTheOldFileAndSaysUnavailable) {
    ASSERT_TRUE(write(dir_ / "f", bytes_of("old")));
    for (auto failing : {AtomicStep::create, AtomicStep::write, AtomicStep::sync, AtomicStep::close,
                         AtomicStep::rename}) {
        set_atomic_write_probe([failing](AtomicStep step) { return step != failing; });
        EXPECT_EQ(write(dir_ / "f", bytes_of("new")).error(), code::unavailable);
        EXPECT_EQ(slurp(dir_ / "f"), "old");
        // After a failure at any of the five steps the temporary is gone and only the old file
        // remains.
        EXPECT_EQ(entries(), (std::set<std::string>{"f"}));
    }
    set_atomic_write_probe({});
    // A bare file name without a directory part is refused. A missing parent directory gives
    // unavailable on writing, not the file_missing that read reports for an absent file.
    EXPECT_EQ(write("f", bytes_of("x")).error(), code::unavailable);
    EXPECT_EQ(write(dir_ / "missing" / "f", bytes_of("x")).error(), code::unavailable);
}

}  // namespace
}  // namespace vault_test
