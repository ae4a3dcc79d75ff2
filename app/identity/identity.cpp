/*
 * Brings a user's data over to the new identifier through a journal folder, in steps that can be
 * cut off and taken up again by a later start. prepare finds the roots and prepare_in does the
 * work: it takes the locks, has stage_pairs build full copies through copy_tree and copy_folder,
 * then renames those copies into place. All progress is kept on disk, in the flag files "ready"
 * and "complete" and in which stage folders still stand. Copied data is flushed before "ready" is
 * written, and both renames are flushed before "complete", so the order of these steps must stay
 * as it is.
 */
#include "identity/identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/file_copy.hpp"
#include "kestrovan/support/private_tree.hpp"
#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::identity {
namespace fs = std::filesystem;
using support::sync_retrying;
using support::UniqueFd;
using support::test_seams::reach;

// The sentence in message::too_deep spells the number out, so a changed limit stops the build here
// until the text is changed with it.
static_assert(support::max_private_depth == 128, "message::too_deep names the limit");

namespace {

// The error number is a parameter because not every failure comes through errno: copy_contents
// returns its own. ENOENT for "open /x" reads "open /x: No such file or directory".
support::Status io_error(const std::string& what, int error_number) {
    return support::fail(what + ": " + std::generic_category().message(error_number));
}

// Follows links and takes every failure of stat as absent. The function exists is stricter: it
// reports errors other than ENOENT and checks the owner.
bool metadata_present(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Flushing a file does not make its name last; a new or renamed entry is only sure to survive a
// crash once the folder holding it is flushed.
support::Status sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return io_error("open " + folder.string(), errno);
    if (sync_retrying(fd.get()) != 0) return io_error("flush " + folder.string(), errno);
    return {};
}

// Folders that are already there are no error, so this can run again on every start.
support::Status make_folders(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return support::fail(path.string() + ": " + error.message());
    return {};
}

// An empty flag file, flushed, then its folder flushed.
support::Status write_flag(const fs::path& path) {
    // There is no O_EXCL, so a flag left by a start that was cut off before the flush is simply
    // written again.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return io_error("create " + path.string(), errno);
    if (sync_retrying(fd.get()) != 0) return io_error("flush " + path.string(), errno);
    fd.reset();
    return sync_folder(path.parent_path());
}

// Takes the lock or fails at once; it never waits for another holder. The lock lasts as long as
// the returned descriptor is open, so the caller has to keep it for the whole of the protected
// work. With `create` false a missing file is an error.
support::Result<UniqueFd> lock_file(const fs::path& path, bool create) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    if (!fd) return support::fail(io_error("open " + path.string(), errno).error());
    int result;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return support::fail(io_error("lock " + path.string(), errno).error());
    return fd;
}

// On Linux the previous application runs exactly while it holds its vault lock.
bool previous_running(const fs::path& vault_lock) {
    // Never waits for a writer of a FIFO planted under that name.
    UniqueFd fd(::open(vault_lock.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A lock file that is missing or cannot be opened counts as not running.
    if (!fd) return false;
    int result;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    // Only EWOULDBLOCK proves another holder. If the lock was gained here, it is let go when fd
    // closes on return; prepare_in takes it anew before copying.
    return result != 0 && errno == EWOULDBLOCK;
}

support::Status foreign(const fs::path& path) {
    return support::fail(message::foreign_owner(path));
}

// Only what the user owns is copied: another user could have planted it (a known host that
// trusts their server) in a folder that was open to everyone.
support::Status check_opened(int fd, const fs::path& path, struct stat& info) {
    // Asks the open descriptor and not the path, so owner and type belong to the very file that
    // will be read. `info` is overwritten, and callers must decide by the new values.
    if (::fstat(fd, &info) != 0) return io_error("inspect " + path.string(), errno);
    if (info.st_uid != ::geteuid()) return foreign(path);
    return {};
}

// O_EXCL and O_NOFOLLOW make the call fail if the name is already taken, be it by a file or a
// link, so nothing existing is written over.
support::Status copy_file(int source, const fs::path& source_path, int destination_folder,
                          const char* name, const fs::path& destination_path) {
    UniqueFd out(::openat(destination_folder, name,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return io_error("create " + destination_path.string(), errno);
    // The umask can take bits away from the mode given to openat; this sets exactly 0600.
    if (::fchmod(out.get(), 0600) != 0)
        return io_error("chmod " + destination_path.string(), errno);
    if (int error = support::copy_contents(source, out.get()); error != 0)
        return io_error("copy " + source_path.string(), error);
    if (sync_retrying(out.get()) != 0) return io_error("flush " + destination_path.string(), errno);
    return {};
}

// closedir also closes the descriptor that fdopendir took over, so that descriptor must not be
// closed a second time.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Both folders are open; `destination` is new and ours. Every entry is opened relative to
// its folder without following a link, so nothing can be swapped in under the walk.
support::Status copy_folder(int source, const fs::path& source_path, int destination,
                            const fs::path& destination_path, int depth) {
    // copy_tree starts at depth 0, so a folder at depth 128 is still copied and one at 129 is
    // refused. The limit also bounds the recursion and the descriptors each level keeps open.
    if (depth > support::max_private_depth) return support::fail(message::too_deep);
    // The directory stream owns and closes its descriptor, while `source` belongs to the caller
    // and is still needed for the lookups below; hence a duplicate.
    int listed = ::dup(source);
    if (listed < 0) return io_error("read " + source_path.string(), errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listed));
    // When fdopendir fails the duplicate is still ours to close. errno is saved first because
    // close may change it.
    if (!dir) {
        int error = errno;
        ::close(listed);
        return io_error("read " + source_path.string(), error);
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return io_error("read " + source_path.string(), errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const fs::path from = source_path / name;
        const fs::path to = destination_path / name;
        struct stat info {};
        // Owner and type are looked up before the open, so an entry seen here as a device or a
        // FIFO is refused without being opened.
        if (::fstatat(source, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return io_error("inspect " + from.string(), errno);
        if (info.st_uid != ::geteuid()) return foreign(from);
        if (S_ISLNK(info.st_mode)) return support::fail(message::symlink);
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            return support::fail(message::unsupported);
        // The entry may have changed since the lookup: O_NOFOLLOW then fails on a link, and
        // O_NONBLOCK keeps a FIFO from hanging the start.
        UniqueFd in(::openat(source, entry->d_name,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!in) return io_error("open " + from.string(), errno);
        // Refills `info` from what was really opened; the choice between file and folder below
        // goes by that, not by the earlier lookup.
        if (auto checked = check_opened(in.get(), from, info); !checked) return checked;
        if (S_ISREG(info.st_mode)) {
            if (auto copied = copy_file(in.get(), from, destination, entry->d_name, to); !copied)
                return copied;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) return support::fail(message::unsupported);
        if (::mkdirat(destination, entry->d_name, 0700) != 0)
            return io_error("create " + to.string(), errno);
        UniqueFd out(
            ::openat(destination, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out) return io_error("open " + to.string(), errno);
        if (auto copied = copy_folder(in.get(), from, out.get(), to, depth + 1); !copied)
            return copied;
    }
    // Runs after all entries are made, and each subfolder has flushed itself by then, so the tree
    // reaches the disk from the bottom up.
    if (sync_retrying(destination) != 0)
        return io_error("flush " + destination_path.string(), errno);
    return {};
}

// Copies each source into its stage folder in the journal, rebuilding a leftover one.
support::Status stage_pairs(const fs::path& marker, const fs::path (&sources)[2],
                            const fs::path (&destinations)[2]) {
    // Pair 0 is the data folder and pair 1 the web-view folder. prepare_in uses the same numbers
    // to find the stages again.
    for (int pair = 0; pair < 2; ++pair) {
        const fs::path stage = marker / ("stage-" + std::to_string(pair));
        auto destination = identity::exists(destinations[pair]);
        if (!destination) return support::fail(destination.error());
        if (*destination) return support::fail(message::destination_exists);
        auto leftover = identity::exists(stage);
        if (!leftover) return support::fail(leftover.error());
        // This runs only while "ready" is missing, so a stage found here may be half copied and
        // cannot be continued.
        if (*leftover) {
            std::error_code error;
            fs::remove_all(stage, error);
            if (error) return support::fail(stage.string() + ": " + error.message());
        }
        reach("migration-stage");
        auto source = identity::exists(sources[pair]);
        if (!source) return support::fail(source.error());
        // A source that does not exist still gets an empty stage. Promotion relies on this: a pair
        // with neither stage nor destination means a broken journal, not a missing source.
        if (*source) {
            if (auto copied = copy_tree(sources[pair], stage); !copied) return copied;
        } else if (::mkdir(stage.c_str(), 0700) != 0) {
            return io_error("create " + stage.string(), errno);
        }
    }
    return {};
}

}  // namespace

// A relative value is passed over like an empty one: XDG_DATA_HOME "data" with HOME "/home/u"
// gives "/home/u/.local/share" and "/home/u/.local/share/WebKit".
support::Result<Roots> roots_from_environment() {
    fs::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        data = xdg;
    } else if (home && *home && fs::path(home).is_absolute()) {
        data = fs::path(home) / ".local" / "share";
    } else {
        return support::fail(message::no_home);
    }
    return Roots{data, data / "WebKit"};
}

std::string message::foreign_owner(const fs::path& path) {
    return path.string() +
           " belongs to another user, who may have changed what is in it. Kestrovan does not "
           "use it: move it away or make it yours, then start Kestrovan again.";
}

// Only ENOENT means absent. Other failures, such as a folder that may not be searched, are errors,
// so existing data is not mistaken for none.
support::Result<bool> exists(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        return support::fail(io_error("inspect " + path.string(), errno).error());
    }
    if (info.st_uid != ::geteuid()) return support::fail(message::foreign_owner(path));
    return true;
}

support::Status copy_tree(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) return io_error("inspect " + source.string(), errno);
    // Checks the owner of the link itself; the owner of what it names is checked by check_opened
    // after the open.
    if (info.st_uid != ::geteuid()) return foreign(source);
    // The user's own link is followed to what it names; nothing is opened before its type is
    // known (a device may act on being opened).
    if (S_ISLNK(info.st_mode) && ::stat(source.c_str(), &info) != 0)
        return io_error("inspect " + source.string(), errno);
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return support::fail(message::unsupported);
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) return io_error("open " + source.string(), errno);
    if (auto checked = check_opened(in.get(), source, info); !checked) return checked;
    const fs::path folder = destination.parent_path();
    const std::string name = destination.filename().string();
    UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return io_error("open " + folder.string(), errno);
    if (S_ISREG(info.st_mode))
        return copy_file(in.get(), source, parent.get(), name.c_str(), destination);
    if (!S_ISDIR(info.st_mode)) return support::fail(message::unsupported);
    // Fails if the name already exists, which enforces that the destination is new.
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0)
        return io_error("create " + destination.string(), errno);
    UniqueFd out(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out) return io_error("open " + destination.string(), errno);
    return copy_folder(in.get(), source, out.get(), destination, 0);
}

support::Status prepare(std::string_view identifier) {
    // Tested before the environment is read, so another identifier does not fail for want of a
    // home directory.
    if (identifier != kCurrent) return {};
    auto roots = roots_from_environment();
    if (!roots) return support::fail(roots.error());
    return prepare_in(identifier, *roots);
}

support::Status prepare_in(std::string_view identifier, const Roots& roots) {
    if (identifier != kCurrent) return {};
    const fs::path previous_lock = roots.support / kPrevious / "vault" / "vault.lock";
    // Comes before anything is created, so a refusal leaves the disk as it was.
    if (previous_running(previous_lock)) return support::fail(message::previous_running);
    if (auto made = make_folders(roots.support); !made) return made;

    const fs::path marker = roots.support / kMarker;
    const fs::path sources[] = {roots.support / kPrevious, roots.web / kPrevious};
    const fs::path destinations[] = {roots.support / kCurrent, roots.web / kCurrent};
    auto marker_present = identity::exists(marker);
    if (!marker_present) return support::fail(marker_present.error());
    // Without a journal, existing current data or no previous data at all ends the matter and no
    // journal is made. With a journal these tests are skipped, since an interrupted start may
    // already have moved the first copy into place.
    if (!*marker_present) {
        auto current = identity::exists(destinations[0]);
        if (!current) return support::fail(current.error());
        if (*current) return {};
        auto first = identity::exists(sources[0]);
        if (!first) return support::fail(first.error());
        bool any = *first;
        if (!any) {
            auto second = identity::exists(sources[1]);
            if (!second) return support::fail(second.error());
            any = *second;
        }
        if (!any) return {};
        if (::mkdir(marker.c_str(), 0700) != 0) return io_error("create " + marker.string(), errno);
    }

    // Held until return, so two starts cannot migrate at once; the second fails here. "complete"
    // is read only under the lock, as another start may have just finished.
    auto held = lock_file(marker / "migration.lock", true);
    if (!held) return support::fail(held.error());
    if (metadata_present(marker / "complete")) return {};
    // Declared outside the block so that the lock lasts to the end of the function and the
    // previous application cannot take its vault while it is copied.
    support::Result<UniqueFd> previous_vault = UniqueFd();
    if (metadata_present(previous_lock)) {
        previous_vault = lock_file(previous_lock, false);
        if (!previous_vault) return support::fail(previous_vault.error());
    }

    if (!metadata_present(marker / "ready")) {
        if (auto staged = stage_pairs(marker, sources, destinations); !staged) {
            // A refused staging keeps no copy of either source.
            std::error_code ignored;
            // Failures here are ignored: the staging error is what the user needs, and the next
            // start clears leftovers itself.
            for (const char* built : {"stage-0", "stage-1"})
                fs::remove_all(marker / built, ignored);
            return staged;
        }
        reach("migration-ready");
        // From here on the stages count as whole: later starts skip staging and no longer read the
        // sources.
        if (auto flagged = write_flag(marker / "ready"); !flagged) return flagged;
    }

    // What stands on disk decides for each pair. Stage alone: move it. Destination alone: an
    // earlier start already moved it. Both: conflict. Neither: the journal is incomplete. After a
    // crash between the two moves, pair 0 is passed over and pair 1 is moved.
    for (int pair = 0; pair < 2; ++pair) {
        const fs::path stage = marker / ("stage-" + std::to_string(pair));
        auto staged = identity::exists(stage);
        if (!staged) return support::fail(staged.error());
        auto destination = identity::exists(destinations[pair]);
        if (!destination) return support::fail(destination.error());
        if (*staged) {
            if (*destination) return support::fail(message::destination_conflict);
            if (auto made = make_folders(destinations[pair].parent_path()); !made) return made;
            reach("migration-promote");
            if (::rename(stage.c_str(), destinations[pair].c_str()) != 0) {
                return io_error("move " + stage.string(), errno);
            }
            // The folder that gained the name is flushed before the one that lost it, so the copy
            // is not gone from the journal before its new place is on disk.
            if (auto synced = sync_folder(destinations[pair].parent_path()); !synced) return synced;
            if (auto synced = sync_folder(marker); !synced) return synced;
        } else if (!*destination) {
            return support::fail(message::incomplete);
        }
    }
    reach("migration-complete");
    // Written last. The journal folder stays, and later starts stop at this flag.
    return write_flag(marker / "complete");
}

}  // namespace kestrovan::identity
