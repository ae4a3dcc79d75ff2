#include "kestrovan/support/private_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/file_copy.hpp"
#include "kestrovan/support/unique_fd.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::support {
namespace fs = std::filesystem;

namespace {

using Walk = Result<void, TreeFault>;

constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;
// Any permission for the group or others: such a file may be open elsewhere already.
constexpr mode_t open_to_others = 0077;

Failure<TreeFault> io_fault(const fs::path& path, int error_number) {
    return fail(TreeFault{TreeFault::Kind::io, path, error_number});
}

Failure<TreeFault> foreign(const fs::path& path) {
    return fail(TreeFault{TreeFault::Kind::foreign_owner, path, 0});
}

// `name` in `folder` (ours, 0700 already) is a regular file of ours that others could open
// until now. An open descriptor outlives any change of mode, so the data goes on in a fresh
// copy and the old file, still open elsewhere perhaps, keeps only what it held.
Walk replace_with_copy(int folder, const char* name, const fs::path& path) {
    // Closed first, so that no one opens it while it is copied.
    if (::fchmodat(folder, name, file_mode, 0) != 0) return io_fault(path, errno);
    UniqueFd old(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old) return io_fault(path, errno);
    struct stat info {};
    if (::fstat(old.get(), &info) != 0) return io_fault(path, errno);
    if (info.st_uid != ::geteuid()) return foreign(path);
    if (!S_ISREG(info.st_mode)) return io_fault(path, EAGAIN);

    const std::string temporary = ".private-" + new_uuid_v4() + ".tmp";
    UniqueFd fresh(::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (!fresh) return io_fault(path, errno);
    int error = copy_contents(old.get(), fresh.get());
    if (error == 0 && ::fchmod(fresh.get(), file_mode) != 0) error = errno;
    if (error == 0 && sync_retrying(fresh.get()) != 0) error = errno;
    if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return io_fault(path, error);
    }
    if (sync_retrying(folder) != 0) return io_fault(path.parent_path(), errno);
    return {};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// `folder` is open, ours and already 0700.
Walk walk_entries(int folder, const fs::path& path, int depth) {
    if (depth > max_private_depth) return fail(TreeFault{TreeFault::Kind::too_deep, path, ELOOP});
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
        if (S_ISREG(info.st_mode) && (info.st_mode & open_to_others) != 0) {
            if (auto replaced = replace_with_copy(folder, entry->d_name, child); !replaced)
                return replaced;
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
    struct stat own {};
    if (::lstat(top.c_str(), &own) != 0) {
        if (errno == ENOENT) return {};
        return io_fault(top, errno);
    }
    const bool link = S_ISLNK(own.st_mode);
    // As the kernel's protected_symlinks does in shared folders: only our own link is
    // followed, never one that someone else put in our data's place.
    if (link && own.st_uid != ::geteuid()) return foreign(top);
    UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOENT && link)
            return fail(TreeFault{TreeFault::Kind::missing_target, top, ENOENT});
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
