// Scratch files with chosen permissions, and reading them back, for tests about who may
// read or change what.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace kestrovan::support::testing {

// The entry's permission bits, without following a final link.
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A one-byte file with exactly `mode`, its missing folders made.
inline void put_file(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace kestrovan::support::testing
