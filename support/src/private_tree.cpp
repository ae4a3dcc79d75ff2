#include "kestrovan/support/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::support {
namespace fs = std::filesystem;

namespace {

using Walk = Result<void, TreeFault>;

constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;
// Far deeper than anything the application makes; a deeper tree is not walked to its end.
constexpr int max_depth = 128;

Failure<TreeFault> io_fault(const fs::path& path, int error_number) {
    return fail(TreeFault{TreeFault::Kind::io, path, error_number});
}

Failure<TreeFault> foreign(const fs::path& path) {
    return fail(TreeFault{TreeFault::Kind::foreign_owner, path, 0});
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// `folder` is open, ours and already 0700.
Walk walk_entries(int folder, const fs::path& path, int depth) {
    if (depth > max_depth) return io_fault(path, ELOOP);
    int listed = ::dup(folder);
    if (listed < 0) return io_fault(path, errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed));
    if (!dir) {
        int error = errno;
        ::close(listed);
        return io_fault(path, error);
    }
    const uid_t self = ::geteuid();
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return io_fault(path, errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const fs::path child = path / name;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return io_fault(child, errno);
        }
        if (info.st_uid != self) return foreign(child);
        // A link of our own is left as it is; what it points to is not ours to change.
        if (S_ISLNK(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode)) {
            UniqueFd sub(
                ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) return io_fault(child, errno);
            struct stat opened {};
            if (::fstat(sub.get(), &opened) != 0) return io_fault(child, errno);
            if (opened.st_uid != self) return foreign(child);
            if ((opened.st_mode & 07777) != folder_mode && ::fchmod(sub.get(), folder_mode) != 0)
                return io_fault(child, errno);
            if (auto walked = walk_entries(sub.get(), child, depth + 1); !walked) return walked;
            continue;
        }
        // Only we (and root) can change this folder's entries now, so the entry looked at
        // above is the one changed here; opening it instead could wait on a FIFO or fail on
        // a file without read permission.
        if ((info.st_mode & 07777) != file_mode &&
            ::fchmodat(folder, entry->d_name, file_mode, 0) != 0 && errno != ENOENT)
            return io_fault(child, errno);
    }
    return {};
}

}  // namespace

Result<void, TreeFault> make_private(const fs::path& top) {
    UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT) return {};
        return io_fault(top, errno);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return io_fault(top, errno);
    if (info.st_uid != ::geteuid()) return foreign(top);
    if ((info.st_mode & 07777) != folder_mode && ::fchmod(folder.get(), folder_mode) != 0)
        return io_fault(top, errno);
    return walk_entries(folder.get(), top, 0);
}

}  // namespace kestrovan::support
