/*
 * Starts a program with its output on a pipe and times the bytes that follow a marker. Output up
 * to the marker is collected and searched, so the marker may be split over reads; after that,
 * bytes are merely counted. The clock runs from the read that completed the marker to the last
 * read, which leaves the program's start-up out of the result.
 */
#include "command_stream.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kestrovan_ssh::bench {

namespace {

// Closes the descriptor it holds.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

StreamTiming time_command_output(const std::vector<std::string>& argv, const std::string& marker,
                                 std::uint64_t expected) {
    StreamTiming timing;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        timing.error = "pipe failed";
        return timing;
    }
    Fd reader{ends[0]};
    Fd writer{ends[1]};
    // A larger pipe spares both sides most of the wake-ups, as writing to /dev/null would.
    (void)fcntl(reader.fd, F_SETPIPE_SZ, 1 << 20);
    std::vector<char*> args;
    // The pointers borrow argv's strings, and the list is built before fork() so the child need
    // not allocate.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(writer.fd, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    ::close(writer.fd);
    // With the parent's write end closed, read() can report the end of output; -1 keeps the
    // destructor from closing that number again.
    writer.fd = -1;
    if (pid < 0) {
        timing.error = "fork failed";
        return timing;
    }

    std::vector<char> buffer(1 << 20);
    std::string head;  // output up to the marker
    bool marked = false;
    auto start = std::chrono::steady_clock::now();
    auto end = start;
    for (;;) {
        ssize_t n = ::read(reader.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto now = std::chrono::steady_clock::now();
        if (!marked) {
            head.append(buffer.data(), static_cast<std::size_t>(n));
            auto at = head.find(marker);
            if (at == std::string::npos) continue;
            marked = true;
            start = now;
            // Bytes behind the marker in this read count too: 100 collected bytes with a 10-byte
            // marker at 40 give 50.
            timing.bytes = head.size() - (at + marker.size());
            head.clear();
        } else {
            timing.bytes += static_cast<std::uint64_t>(n);
        }
        end = now;
        if (timing.bytes >= expected) break;
    }
    ::close(reader.fd);
    // The read end is closed before waiting, since a program still writing would otherwise block
    // on a full pipe and waitpid() would never return.
    reader.fd = -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal, such as SIGPIPE after the early close, gives -1; a failed exec
    // gives 127.
    timing.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    timing.seconds = std::chrono::duration<double>(end - start).count();
    if (!marked)
        timing.error =
            "no marker in the output (exit status " + std::to_string(timing.status) + ")";
    else if (timing.bytes < expected)
        timing.error = "output ended after " + std::to_string(timing.bytes) + " bytes";
    return timing;
}

}  // namespace kestrovan_ssh::bench
