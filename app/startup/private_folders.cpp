/*
 * Makes the folders that hold the application's data private to the current user, or explains in a
 * sentence why that is not possible. The roots are checked first, because whoever controls a
 * parent can replace what lies in it; the data folders and the migration journal below them are
 * then tightened by the shared tree walk. Work stops at the first failure, and its sentence goes
 * back to the caller unchanged.
 */
#include "startup/private_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "kestrovan/support/private_tree.hpp"
#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::lifecycle {
namespace fs = std::filesystem;

namespace {

std::string io_sentence(const fs::path& path, int error_number) {
    return "Kestrovan cannot make " + path.string() +
           " private: " + std::generic_category().message(error_number) + ".";
}

std::string foreign_sentence(const fs::path& path) {
    return identity::message::foreign_owner(path);
}

// A data root: whoever can change it can swap the data folders. Ours loses any write
// permission of others; root's must not be open to everyone (a sticky one, like /tmp, keeps
// each user's entries apart). The user's own link is followed, another user's never.
support::Status check_parent(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return support::fail(io_sentence(folder, error.value()));
    struct stat own {};
    if (::lstat(folder.c_str(), &own) != 0) return support::fail(io_sentence(folder, errno));
    // This looks at the link itself, before open follows it. Any owner but the current user is
    // refused, even root.
    if (S_ISLNK(own.st_mode) && own.st_uid != ::geteuid())
        return support::fail(foreign_sentence(folder));
    // From here on, the owner, the mode and the chmod all concern the one folder that was opened,
    // even if the path comes to name another in the meantime.
    support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return support::fail(io_sentence(folder, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return support::fail(io_sentence(folder, errno));
    const mode_t mode = info.st_mode & 07777;
    if (info.st_uid == ::geteuid()) {
        // Clears the write bits of group and others and leaves the rest: 0775 becomes 0755, while
        // 0700 needs no call.
        if ((mode & 022) != 0 && ::fchmod(fd.get(), mode & ~mode_t{022}) != 0)
            return support::fail(io_sentence(folder, errno));
        return {};
    }
    if (info.st_uid != 0) return support::fail(foreign_sentence(folder));
    // For a folder of root's, 1777 passes thanks to the sticky bit, while 0777 is refused.
    if ((mode & 002) != 0 && (mode & S_ISVTX) == 0)
        return support::fail("Every user can change the folder " + folder.string() +
                             ". Kestrovan does not keep its data there.");
    return {};
}

// With create set, a missing top is made as 0700 from the start, and one that exists is accepted
// and left to the walk. Each kind of fault from the walk then becomes its own sentence.
support::Status make_private(const fs::path& top, bool create) {
    if (create && ::mkdir(top.c_str(), 0700) != 0 && errno != EEXIST)
        return support::fail(io_sentence(top, errno));
    auto made = support::make_private(top);
    if (made) return {};
    const auto& fault = made.error();
    switch (fault.kind) {
        case support::TreeFault::Kind::foreign_owner:
            return support::fail(foreign_sentence(fault.path));
        case support::TreeFault::Kind::too_deep:
            return support::fail(fault.path.string() + " lies more than " +
                                 std::to_string(support::max_private_depth) + " folders below " +
                                 top.string() +
                                 ", deeper than Kestrovan looks to make its data "
                                 "private. Move it away, then start Kestrovan again.");
        case support::TreeFault::Kind::missing_target:
            return support::fail(top.string() +
                                 " is a link to a folder that is not there. Kestrovan keeps its "
                                 "data where the link points: make that folder available or "
                                 "remove the link, then start Kestrovan again.");
        // Leaves the switch for the general sentence below, which names the entry that failed and
        // the system's reason.
        case support::TreeFault::Kind::io:
            break;
    }
    return support::fail(io_sentence(fault.path, fault.error_number));
}

}  // namespace

support::Status check_data_roots(const identity::Roots& roots) {
    for (const auto& parent : {roots.support, roots.web})
        if (auto checked = check_parent(parent); !checked) return checked;
    return {};
}

support::Status secure_data_folders(std::string_view identifier, const identity::Roots& roots) {
    // The migration runs between the first check and this one, so the roots are checked again just
    // before the folders are made in them.
    if (auto checked = check_data_roots(roots); !checked) return checked;
    for (const auto& folder : {roots.support / identifier, roots.web / identifier})
        if (auto made = make_private(folder, true); !made) return made;
    // The journal is tightened but not created: with create false, the mkdir is skipped.
    return make_private(roots.support / identity::kMarker, false);
}

}  // namespace kestrovan::lifecycle
