// Update packages: a POSIX ustar archive of the application folder's contents (regular
// files and folders only), and its installation beside the running folder with an
// atomic swap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::updates::package {

struct Entry {
    std::string path;  // relative, "/"-separated, no "." or ".." parts
    bool folder = false;
    bool executable = false;
    std::span<const std::uint8_t> bytes;  // into the archive
};

// Reads the archive; refuses links, devices, absolute or climbing names, duplicates and
// anything after the end marker but zero blocks.
support::Result<std::vector<Entry>> read(std::span<const std::uint8_t> archive);

// Unpacks `archive` beside `folder` and swaps it into place; the package must hold a
// file named `executable` (the running program's name) at its top. The old content is
// removed after the swap; on failure `folder` is untouched.
support::Status install(std::span<const std::uint8_t> archive, const std::filesystem::path& folder,
                        const std::string& executable);

}  // namespace kestrovan::updates::package
