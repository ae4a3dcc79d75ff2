/*
 * Replaces a file by filling a temporary file beside it, flushing and closing it, then renaming it
 * over the target, so a reader sees either the old bytes or the new ones. Create, write, flush,
 * close, rename and folder sync each ask an installable probe first, which lets a caller make a
 * chosen step fail. Reading goes the other way, from a descriptor into memory up to a byte limit.
 * The probe and the step hook share one mutex, held only while their pointers are swapped or
 * copied.
 */
#include "kestrovan/support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "kestrovan/support/uuid.hpp"

namespace kestrovan::support {
namespace {

using test_seams::AtomicStep;

std::mutex probe_mutex;
std::shared_ptr<std::function<bool(AtomicStep)>> probe;

// Copies the pointer under the lock and calls the function after releasing it. A probe may
// therefore install another probe without deadlock, and a function replaced during its call lives
// until the call returns. With no probe set every step is allowed.
bool step_allowed(AtomicStep step) {
    std::shared_ptr<std::function<bool(AtomicStep)>> current;
    {
        std::lock_guard lock(probe_mutex);
        current = probe;
    }
    return !current || (*current)(step);
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when close reported an error.
    bool close() {
        if (fd_ < 0) return true;
        int result = ::close(fd_);
        // Cleared even when close failed: the number may already belong to a file another thread
        // opened, so neither the destructor nor a second call may close it again.
        fd_ = -1;
        return result == 0;
    }

  private:
    int fd_;
};

// A write may take fewer bytes than asked, so each round goes on from what is done: of 10 bytes,
// if 4 are taken, the next call starts at offset 4 with 6 left. A signal repeats the same call.
// Empty input succeeds without a write.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself last through a crash. The target is already replaced at this point, so a
// failure here is not reported.
void sync_folder(const std::filesystem::path& folder) {
    if (!step_allowed(AtomicStep::sync_folder)) return;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)sync_retrying(dir.get());
}

}  // namespace

int sync_retrying(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

namespace test_seams {

namespace {
std::shared_ptr<std::function<void(std::string_view)>> step_hook;
}  // namespace

void set_step_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(probe_mutex);
    step_hook =
        hook ? std::make_shared<std::function<void(std::string_view)>>(std::move(hook)) : nullptr;
}

// Same pattern as step_allowed: the hook runs outside the lock, on the thread that reached the
// step.
void reach(std::string_view step) {
    std::shared_ptr<std::function<void(std::string_view)>> current;
    {
        std::lock_guard lock(probe_mutex);
        current = step_hook;
    }
    if (current) (*current)(step);
}
void set_atomic_write_probe(std::function<bool(AtomicStep)> next) {
    std::lock_guard lock(probe_mutex);
    probe = next ? std::make_shared<std::function<bool(AtomicStep)>>(std::move(next)) : nullptr;
}
}  // namespace test_seams

Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    const AtomicWriteOptions& options) {
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "a.txt" is refused because its parent path is empty; "dir/" is refused
    // because it has no file name.
    if (folder.empty() || !target.has_filename()) return fail("the target has no parent folder");
    std::string name(options.temp_prefix);
    name += new_uuid_v4();
    name += options.temp_suffix;
    // In the target's own folder, because rename cannot move a file across file systems.
    std::filesystem::path temporary = folder / name;

    if (!step_allowed(AtomicStep::create)) return fail("cannot create the temporary file");
    // O_EXCL refuses a name that already exists, so no other file is overwritten. The mode goes
    // along with the rename: the target ends up with at most owner read and write, whatever it had
    // before.
    Fd file(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fail("cannot create the temporary file");

    // Common way out for failures once the temporary file exists: closes it, removes it and leaves
    // the target as it was. Closing twice is harmless, since Fd forgets its number the first time.
    auto abandon = [&](const char* why) -> Status {
        file.close();
        ::unlink(temporary.c_str());
        return fail(why);
    };
    if (!step_allowed(AtomicStep::write) || !write_all(file.get(), bytes)) {
        return abandon("cannot write the temporary file");
    }
    // The flush must come before the rename, or a crash could leave the new name pointing at data
    // that never reached the disk.
    if (!step_allowed(AtomicStep::sync) || sync_retrying(file.get()) != 0) {
        return abandon("cannot flush the temporary file");
    }
    if (!step_allowed(AtomicStep::close) || !file.close()) {
        return abandon("cannot close the temporary file");
    }
    // Asked after the slow write and flush, right before the rename, so the caller's check of the
    // target is as recent as possible.
    if (options.before_rename && !options.before_rename()) {
        return abandon("the target changed meanwhile");
    }
    if (!step_allowed(AtomicStep::rename) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        return abandon("cannot move the temporary file into place");
    }
    if (options.sync_folder) sync_folder(folder);
    return {};
}

Result<SecretBytes, ReadError> read_bounded(const std::filesystem::path& path,
                                            std::size_t max_bytes) {
    // Opening never waits: a FIFO or a device named like the file is refused below, not
    // read; a symbolic link is not followed.
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        // Kept before anything else can change errno. With O_NOFOLLOW, a link as the last part of
        // the path fails with ELOOP.
        int error = errno;
        if (error == ELOOP) return fail(ReadError{ReadErrorKind::symlink, error});
        return fail(
            ReadError{error == ENOENT ? ReadErrorKind::not_found : ReadErrorKind::io, error});
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(ReadError{ReadErrorKind::io, errno});
    if (!S_ISREG(info.st_mode))
        return fail(ReadError{ReadErrorKind::io, S_ISDIR(info.st_mode) ? EISDIR : EINVAL});

    SecretBytes content;
    const std::size_t limit = max_bytes + 1;  // one byte more tells a too-long file
    // The size is only a hint for the reservation; the file may grow or shrink after fstat, so the
    // loop below goes by what read returns.
    if (info.st_size > 0)
        content.reserve(std::min(static_cast<std::size_t>(info.st_size) + 1, limit));
    std::uint8_t chunk[16384];
    while (content.size() < limit) {
        std::size_t want = std::min(sizeof chunk, limit - content.size());
        ssize_t got = ::read(file.get(), chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            wipe(chunk, sizeof chunk);
            return fail(ReadError{ReadErrorKind::io, error});
        }
        if (got == 0) break;
        content.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)));
    }
    wipe(chunk, sizeof chunk);
    // With max_bytes 100 the loop stops at 101 bytes at the latest: 100 bytes pass, 101 mean the
    // file is too long, and nothing of it is returned.
    if (content.size() > max_bytes) return fail(ReadError{ReadErrorKind::too_large, 0});
    return content;
}

}  // namespace kestrovan::support
