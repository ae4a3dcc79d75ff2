#include "startup/private_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    return path.string() +
           " belongs to another user, who may have changed what is in it. Kestrovan does not "
           "use it: move it away or make it yours, then start Kestrovan again.";
}

// A folder above the data folders: whoever can change it can swap them. Ours loses any
// write permission of others; root's must not be open to everyone (a sticky one, like /tmp,
// keeps each user's entries apart).
support::Status check_parent(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return support::fail(io_sentence(folder, error.value()));
    support::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return support::fail(io_sentence(folder, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return support::fail(io_sentence(folder, errno));
    const mode_t mode = info.st_mode & 07777;
    if (info.st_uid == ::geteuid()) {
        if ((mode & 022) != 0 && ::fchmod(fd.get(), mode & ~mode_t{022}) != 0)
            return support::fail(io_sentence(folder, errno));
        return {};
    }
    if (info.st_uid != 0) return support::fail(foreign_sentence(folder));
    if ((mode & 002) != 0 && (mode & S_ISVTX) == 0)
        return support::fail("Every user can change the folder " + folder.string() +
                             ". Kestrovan does not keep its data there.");
    return {};
}

support::Status make_private(const fs::path& top, bool create) {
    if (create && ::mkdir(top.c_str(), 0700) != 0 && errno != EEXIST)
        return support::fail(io_sentence(top, errno));
    auto made = support::make_private(top);
    if (made) return {};
    const auto& fault = made.error();
    if (fault.kind == support::TreeFault::Kind::foreign_owner)
        return support::fail(foreign_sentence(fault.path));
    return support::fail(io_sentence(fault.path, fault.error_number));
}

}  // namespace

support::Status secure_data_folders(std::string_view identifier, const identity::Roots& roots) {
    for (const auto& parent : {roots.support, roots.web})
        if (auto checked = check_parent(parent); !checked) return checked;
    for (const auto& folder : {roots.support / identifier, roots.web / identifier})
        if (auto made = make_private(folder, true); !made) return made;
    return make_private(roots.support / identity::kMarker, false);
}

}  // namespace kestrovan::lifecycle
