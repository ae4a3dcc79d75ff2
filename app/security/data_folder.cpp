/*
 * Finds a folder that exists on disk and shows one through the desktop's opener, run as a child
 * process that is waited for.
 */
#include "security/data_folder.hpp"
#include "kestrovan/manifest/contract.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace kestrovan::security {

std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder) {
    auto at = folder;
    while (true) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return at;
        // A relative "a/b" goes to "a", then to the empty path, which has no relative part and
        // ends the search without a result; "/" ends it the same way.
        if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
        at = at.parent_path();
    }
}

support::Status reveal_in_file_manager(const std::filesystem::path& folder) {
    // The folder goes over as one argument; no shell is involved.
    std::string program = "xdg-open";
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return support::fail(manifest::rejections::kVaultUnavailable);
    int status = 0;
    // A signal can interrupt the wait, so EINTR tries again and the child is still reaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return support::fail(manifest::rejections::kVaultUnavailable);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return support::fail(manifest::rejections::kVaultUnavailable);
    return {};
}

}  // namespace kestrovan::security
