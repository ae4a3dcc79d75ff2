/*
 * Spawns a shell in a session of its own, so it can outlive the caller and run the executable
 * afterwards. Process id, path and arguments reach the script as positional parameters and are not
 * pasted into its text. The returned status tells only whether the shell started, not what the
 * script did later.
 */
#include "updates/relaunch.hpp"
#include "kestrovan/manifest/contract.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrovan::updates {

const char* const kRelaunchScript =
    "parent=$1\n"
    "shift\n"
    "attempts=0\n"
    "while /bin/kill -0 \"$parent\" 2>/dev/null; do\n"
    "    attempts=$((attempts + 1))\n"
    "    # A stuck shutdown must never create a second application instance.\n"
    "    if [ \"$attempts\" -ge 600 ]; then\n"
    "        exit 1\n"
    "    fi\n"
    "    /bin/sleep 0.1\n"
    "done\n"
    "exec \"$@\"\n";

support::Status spawn_relaunch(int parent, const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments) {
    // With -c, "sh" becomes $0, the process id $1 and the executable $2. The script's shift drops
    // the id, so "$@" is the executable and its arguments, spaces and quotes intact.
    std::vector<std::string> words = {
        "/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(parent), executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into `words`, which must neither grow nor go away before the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int stream : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                         stream ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int error = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return support::fail(manifest::rejections::kUpdateInstallFailed);
    // Left to run on its own: the process that would reap it is about to exit.
    return {};
}

}  // namespace kestrovan::updates
