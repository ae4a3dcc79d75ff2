// Opening a file the user named for reading, without ever waiting on it: a FIFO, device or
// folder is refused before any read, since a read from one may never end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::support {

// The open file, or an empty one when the path cannot be opened or is no regular file.
inline UniqueFd open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; it does not change
    // how a regular file reads.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return file;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
    return file;
}

}  // namespace kestrovan::support
