// Update packages: a POSIX ustar archive of the application folder's contents (regular
// files and folders only, with the folder's marker and version file), and its installation
// beside the running folder with an atomic swap, only over a folder whose marker names it
// ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/support/result.hpp"
#include "updates/version.hpp"

namespace kestrovan::updates::package {

struct Entry {
    std::string path;  // relative, "/"-separated, no "." or ".." parts
    bool folder = false;
    bool executable = false;
    std::span<const std::uint8_t> bytes;  // into the archive
};

// The marker of an application folder, at its top. Its first line is kContentsHeader, the
// second "program " and the program's name; every further line names one entry of the
// folder, relative and "/"-separated, a folder with a trailing "/". It lists every file and
// folder but itself.
inline constexpr const char* kContentsName = "kestrovan.contents";
inline constexpr const char* kContentsHeader = "kestrovan application folder 1";

struct Contents {
    std::string program;
    std::set<std::string> files;
    std::set<std::string> folders;
};

// The version file beside the marker: the release's version and a line end. The marker
// lists it as one of the folder's files, so that earlier releases install it as any other.
inline constexpr const char* kVersionName = "kestrovan.version";

// Reads a marker's text; refuses anything not in the form above, and a program the marker
// does not list as a file.
support::Result<Contents> read_contents(std::string_view text);

// Whether `folder` is the application folder of `program`: its marker names that program,
// and the folder holds nothing but what the marker lists (no links, devices or strays).
support::Status check_folder(const std::filesystem::path& folder, const std::string& program);

// Reads the archive; refuses links, devices, absolute or climbing names, duplicates and
// anything after the end marker but zero blocks.
support::Result<std::vector<Entry>> read(std::span<const std::uint8_t> archive);

// The version the package's version file holds; refuses an archive the reader above
// refuses, a package without that file, and a file that is not one version on one line.
support::Result<SemVer> read_version(std::span<const std::uint8_t> archive);

// Swaps `archive` in for `folder`, only when `folder` is the application folder of
// `executable` (the running program's name) and the package is one of the same program:
// unpacked beside `folder`, exchanged with one rename, the old content then removed. On
// failure `folder` is untouched; a folder that is no application folder is refused before
// anything on disk changes.
support::Status install(std::span<const std::uint8_t> archive, const std::filesystem::path& folder,
                        const std::string& executable);

}  // namespace kestrovan::updates::package
