// Crash-safe file replacement and bounded reads that never follow a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::support {

struct AtomicWriteOptions {
    bool sync_folder = true;
    // The temporary file is named prefix + random UUID + suffix, next to the target.
    std::string_view temp_prefix = ".";
    std::string_view temp_suffix = ".tmp";
    // Asked once the new content is flushed, just before the rename: false abandons the
    // write and leaves the target as it is ("the target changed meanwhile").
    std::function<bool()> before_rename = nullptr;
};

// Replaces `target` so that it holds either its old or its new content, never a mix:
// an exclusive 0600 temporary file is written, flushed, renamed over the target and,
// when asked, the folder is flushed. The temporary file is removed on any failure.
Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    const AtomicWriteOptions& options);
inline Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           bool sync_folder = true) {
    return write_atomic(target, bytes, AtomicWriteOptions{.sync_folder = sync_folder});
}

// fsync, repeated while a signal interrupts it; 0 or -1 with errno as fsync gives them.
int sync_retrying(int fd);

enum class ReadErrorKind { not_found, symlink, too_large, io };

struct ReadError {
    ReadErrorKind kind;
    int error_number = 0;  // errno of the failed call, for `io` and `not_found`
};

// Reads a whole regular file of at most `max_bytes` bytes into a wiped buffer.
// A symbolic link at `path` is refused, not followed.
Result<SecretBytes, ReadError> read_bounded(const std::filesystem::path& path,
                                            std::size_t max_bytes);

namespace test_seams {

// The steps of an atomic write, in order.
enum class AtomicStep { create, write, sync, close, rename, sync_folder };

// Test seam: called before each step of every atomic write in the process; returning
// false makes that step fail as if the system had refused it. Empty to remove.
void set_atomic_write_probe(std::function<bool(AtomicStep)> probe);

// Test seam: operations that change several files announce each named step before they
// take it, so that a test can end the process there. Empty to remove.
void set_step_hook(std::function<void(std::string_view step)> hook);
void reach(std::string_view step);

}  // namespace test_seams

}  // namespace kestrovan::support
