// Keeps a folder tree out of other local users' reach: every folder 0700 and every other
// entry 0600. Below the top nothing is followed through a symbolic link. An entry that
// another user owns is never changed or walked into; it is reported, since its owner may
// have put anything there.
#pragma once

#include <filesystem>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

struct TreeFault {
    enum class Kind { foreign_owner, io };
    Kind kind = Kind::io;
    std::filesystem::path path;
    int error_number = 0;  // for `io`
};

// Walks `top` (followed when it is itself a link: only its owner counts) and everything
// below it. A missing top is nothing to do. Folders are tightened before their entries are
// looked at, so that no one else can swap an entry during the walk.
Result<void, TreeFault> make_private(const std::filesystem::path& top);

}  // namespace kestrovan::support
