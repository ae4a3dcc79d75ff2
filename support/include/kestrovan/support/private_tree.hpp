// Keeps a folder tree out of other local users' reach: every folder 0700 and every other
// entry 0600. Below the top nothing is followed through a symbolic link. An entry that
// another user owns is never changed or walked into; it is reported, since its owner may
// have put anything there.
#pragma once

#include <filesystem>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

// How many folders deep below the top the walk goes; a deeper folder is reported.
inline constexpr int max_private_depth = 128;

struct TreeFault {
    enum class Kind {
        foreign_owner,   // `path` (or the link there) belongs to another user
        too_deep,        // `path` lies more than `max_private_depth` folders below the top
        missing_target,  // the top is the user's link to nothing
        io,
    };
    Kind kind = Kind::io;
    std::filesystem::path path;
    int error_number = 0;  // the errno behind any kind but `foreign_owner`
};

// Walks `top` and everything below it. The top is followed when it is the user's own link
// (data kept on another disk); another user's link is reported as theirs. A missing top is
// nothing to do. Folders are tightened before their entries are looked at, so that no one
// else can swap an entry during the walk. A regular file that others could open until now
// is replaced by a fresh copy (copied, flushed, renamed over it): whoever opened the old one
// then keeps only what it held, never what is written later.
Result<void, TreeFault> make_private(const std::filesystem::path& top);

}  // namespace kestrovan::support
